// Text helpers: UTF-8 checks and repair, UTF-16 decoding, Unicode trimming, query-value encoding.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vtx::text {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// One step of UTF-8 decoding at `at` (< size), after the well-formed byte table of the Unicode
// standard, so that ill-formed input splits the way other decoders split it.
struct Utf8Step {
    char32_t code_point = 0;  // meaningful when `valid`
    std::size_t length = 1;   // bytes taken: the whole character, or the maximal ill-formed subpart
    bool valid = false;
};
[[nodiscard]] Utf8Step decode_utf8(std::string_view bytes, std::size_t at) noexcept;

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// Each ill-formed sequence (maximal subpart) becomes one U+FFFD; valid text comes back unchanged.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// A path as text for messages and logs: its bytes, with ill-formed UTF-8 replaced as above.
[[nodiscard]] inline std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8(path.string());
}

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

// One path segment made of an outside value: url_encode, but a segment that is exactly "." or ".."
// goes out as "%2E" or "%2E%2E", since HTTP clients squash dot segments and would send the request
// (and its token) to another path.
[[nodiscard]] std::string url_path_segment(std::string_view text);

// "%XY" becomes its byte; a "%" without two hexadecimal digits stays as it is. In form and query
// values "+" stands for a space (`plus_as_space`).
[[nodiscard]] std::string percent_decode(std::string_view text, bool plus_as_space = false);

// The first value of `name` in a query string ("a=1&b=2"), both percent-decoded with "+" as a
// blank; an empty text for a name without "="; nothing when the name is absent.
[[nodiscard]] std::optional<std::string> query_param(std::string_view query, std::string_view name);

// Letter case of ASCII only, whatever the locale: the case rules of schemes, host and header
// names and hexadecimal digits.
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b) noexcept;
[[nodiscard]] bool ascii_istarts_with(std::string_view text, std::string_view prefix) noexcept;

}  // namespace vtx::text
