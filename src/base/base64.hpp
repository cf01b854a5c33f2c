// Base64 in the standard alphabet (RFC 4648 section 4) and the URL-safe one (section 5).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vtx::base64 {

// Standard alphabet with "=" padding, no line breaks.
[[nodiscard]] std::string encode(std::span<const std::byte> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);

// Strict: only the standard alphabet, a length that is a multiple of four, and at most two "="
// at the very end. No white space is skipped. The error names the first offending offset.
[[nodiscard]] Result<std::string> decode(std::string_view text);

// "-" and "_" instead of "+" and "/", without padding.
[[nodiscard]] std::string encode_url(std::span<const std::byte> bytes);
[[nodiscard]] std::string encode_url(std::string_view bytes);

// URL-safe alphabet; the padding is optional but, when present, must be complete.
[[nodiscard]] Result<std::string> decode_url(std::string_view text);

}  // namespace vtx::base64
