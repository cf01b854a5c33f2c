// Message digests (SHA-1, SHA-256, MD5) over libcrypto, in one shot, incrementally, or over a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vtx::digest {

enum class Algorithm { sha1, sha256, md5 };

// Length in bytes of a digest of the algorithm (20, 32, 16).
[[nodiscard]] std::size_t digest_size(Algorithm algorithm) noexcept;

// Lower-case hexadecimal of any bytes.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

struct Digest {
    std::vector<std::uint8_t> bytes;

    // Lower-case hexadecimal, as pack indexes and version files write digests.
    [[nodiscard]] std::string hex() const { return to_hex(bytes); }
    friend bool operator==(const Digest&, const Digest&) = default;
};

// Incremental digest. libcrypto refusing one of these three algorithms means a broken installation
// (no default provider); the process then ends with a message instead of answering a wrong digest.
class Hasher {
  public:
    explicit Hasher(Algorithm algorithm);
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    ~Hasher();

    void update(std::span<const std::byte> bytes);
    void update(std::string_view bytes);

    // Ends this digest and starts a new one of the same algorithm.
    [[nodiscard]] Digest finish();
    [[nodiscard]] std::string finish_hex() { return finish().hex(); }

    [[nodiscard]] Algorithm algorithm() const noexcept { return algorithm_; }

  private:
    struct CtxFree {
        void operator()(void* ctx) const noexcept;
    };
    Algorithm algorithm_;
    std::unique_ptr<void, CtxFree> ctx_;
};

[[nodiscard]] Digest digest(Algorithm algorithm, std::span<const std::byte> bytes);
[[nodiscard]] Digest digest(Algorithm algorithm, std::string_view bytes);
[[nodiscard]] std::string sha1_hex(std::string_view bytes);
[[nodiscard]] std::string sha256_hex(std::string_view bytes);
[[nodiscard]] std::string md5_hex(std::string_view bytes);

// Digest of a file's whole content, read in 1 MiB blocks. The error text is the operating
// system's message ("No such file or directory").
[[nodiscard]] Result<Digest> hash_file(const std::filesystem::path& path, Algorithm algorithm);

}  // namespace vtx::digest
