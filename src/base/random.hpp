// Secure random values from libcrypto's generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vtx::random {

// The 62 characters of alnum_nonce: upper-case letters, lower-case letters, digits, in that order.
inline constexpr std::string_view kAlnumAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Fills `out` with secure random bytes; fails when the generator cannot be seeded.
[[nodiscard]] Result<void> fill(std::span<std::byte> out);
[[nodiscard]] Result<std::vector<std::byte>> random_bytes(std::size_t count);
[[nodiscard]] Result<std::uint32_t> random_u32();

// `length` characters of kAlnumAlphabet, each equally likely: 32-bit values below 0xF8000000 are
// kept and their six top bits pick the character (values at or above are drawn again).
[[nodiscard]] Result<std::string> alnum_nonce(std::size_t length);

// The character that one drawn value stands for in alnum_nonce, or nullopt when it is drawn again.
[[nodiscard]] std::optional<char> alnum_char(std::uint32_t value) noexcept;

// A token of `length` letters and digits, safe in URLs, paths and headers without escaping.
[[nodiscard]] Result<std::string> random_token(std::size_t length);

}  // namespace vtx::random
