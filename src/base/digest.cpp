/*
 * Computes SHA-1, SHA-256 and MD5 through libcrypto's EVP interface. The one-shot functions and
 * the file reader feed a Hasher, which owns one EVP context: its constructor starts the digest,
 * update adds bytes, and finish reads the result and restarts the context. A context call that
 * fails aborts the process, while a file that cannot be opened or read comes back as an error
 * Result.
 */
#include "base/digest.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "base/unique_fd.hpp"

namespace vtx::digest {
namespace {

constexpr std::size_t kFileBlock = 1 << 20;

// Each implementation is fetched once and kept for the life of the process: a digest started from
// the built-in handles (EVP_sha1() and the rest) looks its implementation up again on every start,
// which costs the many small files hashed at once (assets, pack files) a lookup each.
const EVP_MD* fetched(const char* name, const EVP_MD* built_in) noexcept {
    // A successful fetch returns a reference that is deliberately never freed, since the caller
    // keeps the pointer in a static.
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    return md != nullptr ? md : built_in;
}

// The function-local statics make the first use of each algorithm do the fetch, once even when
// several threads arrive together; later calls only read the pointer.
const EVP_MD* md_of(Algorithm algorithm) noexcept {
    switch (algorithm) {
        case Algorithm::sha1: {
            static const EVP_MD* const md = fetched("SHA1", EVP_sha1());
            return md;
        }
        case Algorithm::sha256: {
            static const EVP_MD* const md = fetched("SHA2-256", EVP_sha256());
            return md;
        }
        case Algorithm::md5: {
            static const EVP_MD* const md = fetched("MD5", EVP_md5());
            return md;
        }
    }
    return nullptr;
}

[[noreturn]] void crypto_broken(const char* what) {
    std::fprintf(stderr, "libcrypto: %s failed\n", what);
    std::abort();
}

EVP_MD_CTX* as_ctx(void* p) noexcept {
    return static_cast<EVP_MD_CTX*>(p);
}

}  // namespace

std::size_t digest_size(Algorithm algorithm) noexcept {
    switch (algorithm) {
        case Algorithm::sha1:
            return 20;
        case Algorithm::sha256:
            return 32;
        case Algorithm::md5:
            return 16;
    }
    return 0;
}

// Writes the high nibble first, so byte 0xA7 gives 'a' (index 10) and then '7'. Empty input gives
// an empty string.
std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

void Hasher::CtxFree::operator()(void* ctx) const noexcept {
    EVP_MD_CTX_free(as_ctx(ctx));
}

Hasher::Hasher(Algorithm algorithm) : algorithm_(algorithm), ctx_(EVP_MD_CTX_new()) {
    if (!ctx_)
        crypto_broken("EVP_MD_CTX_new");
    if (EVP_DigestInit_ex(as_ctx(ctx_.get()), md_of(algorithm_), nullptr) != 1)
        crypto_broken("EVP_DigestInit_ex");
}

// Moving transfers the context and leaves the source with a null one, so a moved-from Hasher may
// only be destroyed or assigned to.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(std::span<const std::byte> bytes) {
    if (bytes.empty())
        return;
    if (EVP_DigestUpdate(as_ctx(ctx_.get()), bytes.data(), bytes.size()) != 1)
        crypto_broken("EVP_DigestUpdate");
}

void Hasher::update(std::string_view bytes) {
    update(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

Digest Hasher::finish() {
    Digest d;
    // The buffer starts at the largest size libcrypto can write and is then cut to the length it
    // reports, 20 bytes for SHA-1.
    d.bytes.resize(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(as_ctx(ctx_.get()), d.bytes.data(), &len) != 1)
        crypto_broken("EVP_DigestFinal_ex");
    d.bytes.resize(len);
    // A finalised context takes no more data until it is initialised again; this is what lets the
    // same Hasher be reused after finish.
    if (EVP_DigestInit_ex(as_ctx(ctx_.get()), md_of(algorithm_), nullptr) != 1)
        crypto_broken("EVP_DigestInit_ex");
    return d;
}

Digest digest(Algorithm algorithm, std::span<const std::byte> bytes) {
    Hasher h(algorithm);
    h.update(bytes);
    return h.finish();
}

Digest digest(Algorithm algorithm, std::string_view bytes) {
    Hasher h(algorithm);
    h.update(bytes);
    return h.finish();
}

std::string sha1_hex(std::string_view bytes) {
    return digest(Algorithm::sha1, bytes).hex();
}
std::string sha256_hex(std::string_view bytes) {
    return digest(Algorithm::sha256, bytes).hex();
}
std::string md5_hex(std::string_view bytes) {
    return digest(Algorithm::md5, bytes).hex();
}

Result<Digest> hash_file(const std::filesystem::path& path, Algorithm algorithm) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return fail_os(errno);
    Hasher h(algorithm);
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(kFileBlock);
    for (;;) {
        ssize_t n = ::read(file.get(), buffer.get(), kFileBlock);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so nothing was consumed and
            // the read can simply be repeated.
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        if (n == 0)
            break;
        // Only the n bytes just read are hashed, because a read may fill less than the block.
        h.update(std::span<const std::byte>(buffer.get(), static_cast<std::size_t>(n)));
    }
    return h.finish();
}

}  // namespace vtx::digest
