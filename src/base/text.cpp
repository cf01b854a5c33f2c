/*
 * Converts and compares text byte by byte, without using the locale. decode_utf8 is the one place
 * that judges UTF-8: validation and repair walk a text by the length it returns, which is at least
 * 1 even for bad input, so they always advance. The UTF-16 functions share one converter that
 * writes through append_utf8, as does the repair for its replacement character. Query lookup
 * splits the raw string first and decodes the pieces afterwards. The functions share no mutable
 * state.
 */
#include "base/text.hpp"

#include <array>
#include <cstdint>

namespace vtx::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Works on byte pairs, so the input needs no alignment. A byte order mark gets no special
// treatment and comes out as U+FEFF.
std::string utf16_to_utf8(const unsigned char* data, std::size_t size, bool big_endian) {
    const std::size_t units = size / 2;
    const auto unit = [&](std::size_t k) -> char32_t {
        unsigned a = data[2 * k], b = data[2 * k + 1];
        return big_endian ? (a << 8) | b : (b << 8) | a;
    };
    std::string out;
    // Only an estimate: one unit can need three bytes, and the string then grows.
    out.reserve(units * 3 / 2);
    for (std::size_t k = 0; k < units; ++k) {
        char32_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            char32_t next = unit(k + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Each half of a pair carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                ++k;
                continue;
            }
        }
        // A high surrogate without its partner is replaced alone, and the unit after it is decoded
        // in its own right.
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    return out;
}

const unsigned char* bytes_of(std::span<const std::byte> s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// UTF-8 forms of the White_Space characters outside ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_space(char c) noexcept {
    return (c >= '\t' && c <= '\r') || c == ' ';
}

// Length of the White_Space character that `text` begins (front) or ends (back) with, or 0.
std::size_t space_length(std::string_view text, bool front) noexcept {
    if (text.empty())
        return 0;
    if (is_ascii_space(front ? text.front() : text.back()))
        return 1;
    // Each entry starts with a UTF-8 lead byte, so in well-formed text a match at the end is a
    // whole character and not the tail of a longer one.
    for (std::string_view space : kWideSpaces) {
        if (front ? text.starts_with(space) : text.ends_with(space))
            return space.size();
    }
    return 0;
}

}  // namespace

// The caller must keep i below s.size(), since the first byte is read unchecked.
Utf8Step decode_utf8(std::string_view s, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return {b0, 1, true};

    std::size_t need;
    // Bounds for the next continuation byte. Some lead bytes narrow them for the second byte only,
    // and the loop widens them again afterwards.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;  // overlong
        if (b0 == 0xED)
            hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;  // overlong
        if (b0 == 0xF4)
            hi = 0x8F;  // past U+10FFFF
    } else {
        // A stray continuation byte or a byte that can start no character is taken alone.
        return {0, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size())
            return {0, k, false};
        unsigned char b = byte(i + k);
        // The offending byte is not consumed, as it may start a character itself: E2 82 41 returns
        // length 2, and the next step reads 41 as "A".
        if (b < lo || b > hi)
            return {0, k, false};
        lo = 0x80;
        hi = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

// Surrogates are not checked here, so callers must replace them beforehand. U+00E9 takes the
// second branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step d = decode_utf8(bytes, i);
        if (!d.valid)
            return false;
        i += d.length;
    }
    return true;
}

// E0 80 41 becomes two replacement characters and "A": 80 is out of range after E0, so each of the
// two bytes counts as its own bad sequence. A replacement takes three bytes, so the result can be
// longer than the input.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step d = decode_utf8(bytes, i);
        if (!d.valid) {
            append_utf8(out, kReplacement);
        } else {
            out.append(bytes.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

std::string utf16le_to_utf8(std::span<const std::byte> bytes) {
    return utf16_to_utf8(bytes_of(bytes), bytes.size(), false);
}
std::string utf16le_to_utf8(std::string_view bytes) {
    return utf16_to_utf8(bytes_of(bytes), bytes.size(), false);
}
std::string utf16be_to_utf8(std::span<const std::byte> bytes) {
    return utf16_to_utf8(bytes_of(bytes), bytes.size(), true);
}
std::string utf16be_to_utf8(std::string_view bytes) {
    return utf16_to_utf8(bytes_of(bytes), bytes.size(), true);
}

// Returns a view into the caller's text, which must outlive it. Text made only of blanks ends up
// empty, where space_length gives 0 and stops both loops.
std::string_view trim_unicode(std::string_view text) noexcept {
    while (std::size_t n = space_length(text, true))
        text.remove_prefix(n);
    while (std::size_t n = space_length(text, false))
        text.remove_suffix(n);
    return text;
}

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too.
        auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out += ch;
        } else {
            // "%" itself is encoded as "%25", so text that is already encoded gets encoded twice.
            // A space becomes "%20", not "+".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string url_path_segment(std::string_view text) {
    // url_encode leaves dots alone, so these two segments need their own cases. Longer ones such
    // as "..." pass through it unchanged.
    if (text == ".")
        return "%2E";
    if (text == "..")
        return "%2E%2E";
    return url_encode(text);
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Makes a single pass, so "%2541" gives "%41" and not "A". An encoded "%2B" stays a plus sign even
// with plus_as_space. The result may hold any byte, including zero.
std::string percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus_as_space) {
            out += ' ';
            continue;
        }
        // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0, while "%4"
        // is copied as it is.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // The last pair needs its own case: npos + 1 wraps to 0, and the same query would be
        // searched forever.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        // Decoding after the split keeps an encoded "&" or "=" inside its name or value. The value
        // runs from the first "=", so "k=a=b" gives "a=b" for "k".
        if (percent_decode(key, true) == name) {
            return eq == std::string_view::npos ? std::string{} : percent_decode(pair.substr(eq + 1), true);
        }
    }
    return std::nullopt;
}

namespace {
// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 characters stay intact.
constexpr char ascii_lower_char(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_lower_char(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i]))
            return false;
    }
    return true;
}

// An empty prefix matches every text.
bool ascii_istarts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace vtx::text
