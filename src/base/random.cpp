/*
 * Draws random bytes from libcrypto, with fill() as the one place that calls the generator, so the
 * functions that return a value give either a complete one or an Error. Letters and digits come
 * from 32-bit draws, by rejection and then a table lookup.
 */
#include "base/random.hpp"

#include <algorithm>
#include <climits>

#include <openssl/err.h>
#include <openssl/rand.h>

namespace vtx::random {
namespace {

constexpr std::uint32_t kAlnumLimit = 0xF8000000u;  // 62 << 26: the top six bits stay below 62

Error crypto_error() {
    // Takes the oldest error queued for this thread; the queue is cleared afterwards so that
    // leftovers cannot turn up in a later report.
    unsigned long code = ERR_get_error();
    char text[256] = "unknown error";
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return Error(std::string("secure random generator failed: ") + text);
}

}  // namespace

Result<void> fill(std::span<std::byte> out) {
    // RAND_bytes takes an int count; large requests go in chunks.
    while (!out.empty()) {
        std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
            return fail(crypto_error());
        }
        out = out.subspan(n);
    }
    return {};
}

Result<std::vector<std::byte>> random_bytes(std::size_t count) {
    std::vector<std::byte> out(count);
    if (auto r = fill(out); !r)
        return fail(r.error());
    return out;
}

Result<std::uint32_t> random_u32() {
    std::uint32_t value = 0;
    if (auto r = fill(std::as_writable_bytes(std::span(&value, 1))); !r)
        return fail(r.error());
    return value;
}

Result<std::string> alnum_nonce(std::size_t length) {
    std::string out;
    out.reserve(length);
    // Values are drawn in batches; each is still used once, in order, as the rejection rule asks.
    std::uint32_t batch[32];
    // Starts as used up, so the first pass fills the batch; a length of 0 draws nothing.
    std::size_t used = std::size(batch);
    while (out.size() < length) {
        if (used == std::size(batch)) {
            if (auto r = fill(std::as_writable_bytes(std::span(batch))); !r)
                return fail(r.error());
            used = 0;
        }
        std::uint32_t value = batch[used++];
        // Each index owns 2^26 values, which keeps the characters equally likely: 0x6C000000 >> 26
        // is 27, 'b'. 0xF8000000 would give 62, one past the alphabet.
        if (value < kAlnumLimit)
            out += kAlnumAlphabet[value >> 26];
    }
    return out;
}

std::optional<char> alnum_char(std::uint32_t value) noexcept {
    if (value >= kAlnumLimit)
        return std::nullopt;
    return kAlnumAlphabet[value >> 26];
}

Result<std::string> random_token(std::size_t length) {
    return alnum_nonce(length);
}

}  // namespace vtx::random
