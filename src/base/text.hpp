// Text helpers: UTF-8 checks and repair, UTF-16 decoding, Unicode trimming, query-value encoding.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vtx::text {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// Each ill-formed sequence (maximal subpart) becomes one U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// UTF-16 in the given byte order to UTF-8. A last odd byte is dropped, an unpaired surrogate becomes
// U+FFFD; never fails.
[[nodiscard]] std::string utf16le_to_utf8(std::span<const std::byte> bytes);
[[nodiscard]] std::string utf16le_to_utf8(std::string_view bytes);
[[nodiscard]] std::string utf16be_to_utf8(std::span<const std::byte> bytes);
[[nodiscard]] std::string utf16be_to_utf8(std::string_view bytes);

// Removes the characters of Unicode's White_Space property at both ends of UTF-8 text.
[[nodiscard]] std::string_view trim_unicode(std::string_view text) noexcept;

// Query-value encoding: ASCII letters, digits and "-", ".", "_", "~" stay; every other byte becomes
// "%" and two upper-case hexadecimal digits.
[[nodiscard]] std::string url_encode(std::string_view text);

// "%XY" becomes its byte; a "%" without two hexadecimal digits stays as it is. In form and query
// values "+" stands for a space (`plus_as_space`).
[[nodiscard]] std::string percent_decode(std::string_view text, bool plus_as_space = false);

}  // namespace vtx::text
