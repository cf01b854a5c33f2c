/*
 * Runs the text helpers over tables of input and expected output: UTF-8 checking and repair,
 * UTF-16 decoding, trimming, percent coding, query parameters and ASCII case. Malformed input
 * still gives a result: a broken UTF sequence becomes U+FFFD, and a broken percent escape stays as
 * it stands. Inputs with a NUL inside carry the sv suffix, which keeps their length.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace vtx::text {
namespace {

using namespace std::string_view_literals;

TEST(Text, Utf8ValidityAndLossyRepair) {
    struct Case {
        std::string_view bytes;
        bool valid;
        std::string_view lossy;
    };
    // The number of replacements follows how far a sequence could still have been valid. E2 82 can
    // begin a character, so before "x" the two bytes become one U+FFFD. In E0 80 AF the second
    // byte is already impossible after E0, so each of the three bytes gets its own.
    const Case cases[] = {
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", true, "a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},                   // U+10FFFF
        {"\x80", false, "\xEF\xBF\xBD"},                                  // lone continuation
        {"a\xC3", false, "a\xEF\xBF\xBD"},                                // cut at the end
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
        {"\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong, three bytes
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate U+D800
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xE2\x82x", false, "\xEF\xBF\xBDx"},  // a truncated sequence is one replacement
        {"\xF0\x9F\x98", false, "\xEF\xBF\xBD"},
        {"\xFF\xFE", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a\0b"sv, true, "a\0b"sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
        // The repaired text must pass the check itself, so callers can rely on it for input of
        // either kind.
        EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes)));
    }
}

TEST(Text, Utf16Decoding) {
    struct Case {
        std::string_view le;
        std::string_view utf8;
    };
    // 3D D8 00 DE holds the units D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 is 0x1F600. A high
    // surrogate without its partner costs one U+FFFD and the unit after it is decoded afresh, so
    // D83D D83D DE00 still yields the pair. Some literals are split because the letter A would
    // otherwise be read as another hex digit.
    const Case cases[] = {
        {""sv, ""},
        {"A\0"sv, "A"},
        {"h\0i\0"sv, "hi"},
        {"\xE7\x00"sv, "\xC3\xA7"},                  // U+00E7
        {"\xAC\x20"sv, "\xE2\x82\xAC"},              // U+20AC
        {"\x3D\xD8\x00\xDE"sv, "\xF0\x9F\x98\x80"},  // surrogate pair U+1F600
        {"\x3D\xD8"sv, "\xEF\xBF\xBD"},              // high surrogate at the end
        {"\x3D\xD8"
         "A\0"sv,
         "\xEF\xBF\xBD"
         "A"},  // high surrogate before a letter
        {"\x00\xDE"
         "A\0"sv,
         "\xEF\xBF\xBD"
         "A"},  // lone low surrogate
        {"\x3D\xD8\x3D\xD8\x00\xDE"sv, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"A\0B"sv, "A"},  // last odd byte dropped
        {"\0\0"sv, "\0"sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.le)));
        EXPECT_EQ(utf16le_to_utf8(c.le), c.utf8);
        std::string be(c.le);
        // Swaps whole pairs to get the big-endian form. An odd last byte stays where it is, so
        // "A\0B" becomes "\0AB" and the big-endian decoder must drop the same B.
        for (std::size_t i = 0; i + 1 < be.size(); i += 2)
            std::swap(be[i], be[i + 1]);
        EXPECT_EQ(utf16be_to_utf8(be), c.utf8);
        EXPECT_EQ(utf16le_to_utf8(std::as_bytes(std::span(c.le.data(), c.le.size()))), c.utf8);
    }
}

// White space has to be matched by whole characters, not single bytes. The last byte of é, A9,
// also ends U+2029, yet "café " must lose only its space; and E2 80 8A is trimmed while E2 80 8B
// stays.
TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"  ", ""},
        {" a b ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\xC2\xA0"
         "nbsp\xC2\xA0",
         "nbsp"},  // U+00A0
        {"\xC2\x85"
         "nel",
         "nel"},  // U+0085
        {"\xE3\x80\x80"
         "ideographic\xE3\x80\x80",
         "ideographic"},
        {"\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80"
         "x",
         "x"},
        {"\xE2\x80\x8B"
         "x\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "x\xE2\x80\x8B"},  // U+200B is not White_Space
        {"\xEF\xBB\xBF"
         "x",
         "\xEF\xBB\xBF"
         "x"},                             // nor is the BOM
        {"x\x1C", "x\x1C"},                // nor the ASCII separators
        {"a \xC2\xA0 b", "a \xC2\xA0 b"},  // inside stays
        {"\xE2\x80\x85", ""},              // U+2005 alone
        {"caf\xC3\xA9 ", "caf\xC3\xA9"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(trim_unicode(in), out) << ::testing::PrintToString(std::string(in));
    }
}

// The encoder works on bytes, so the two bytes of ç give two escapes. Hex digits are upper case,
// and a space becomes %20, not a plus sign.
TEST(Text, UrlEncodeKeepsUnreservedAndEscapesEveryOtherByte) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a b/\xC3\xA7", "a%20b%2F%C3%A7"},
        {"2.0.11", "2.0.11"},
        {"client", "client"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"", ""},
        {"a+b=c&d?e#f%", "a%2Bb%3Dc%26d%3Fe%23f%25"},
        {"\x00\x7F\xFF"sv, "%00%7F%FF"},
        {"!*'()", "%21%2A%27%28%29"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(url_encode(in), out);
}

}  // namespace
}  // namespace vtx::text

namespace vtx::text {
namespace {

// Hex digits of either case are accepted. A plus sign turns into a space only when the flag is
// set, and an escaped one survives even then: "a+b%2B" gives "a b+", so plus signs must not be
// replaced after decoding.
TEST(TextPercentDecode, Table) {
    struct Case {
        std::string_view in;
        bool plus;
        std::string_view out;
    } cases[] = {
        {"a%20b", false, "a b"},       {"%2Fjs%2fcore.js", false, "/js/core.js"},
        {"100%", false, "100%"},       {"%zz%4", false, "%zz%4"},
        {"a+b", false, "a+b"},         {"a+b%2B", true, "a b+"},
        {"%C3%A7", false, "\xC3\xA7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_decode(c.in, c.plus), c.out) << c.in;
}

// Names are compared whole and after decoding, so "my+key" answers to "my key" and "tokens" does
// not answer to "token". A name without "=" yields an empty value, which differs from nullopt for
// an absent name.
TEST(TextQueryParam, FirstValueDecoded) {
    struct Case {
        std::string_view query, name;
        std::optional<std::string> value;
    } cases[] = {
        {"token=a%2Bb&window=main", "token", "a+b"},
        {"a=1&a=2", "a", "1"},
        {"x&token", "token", ""},
        {"my+key=v+w", "my key", "v w"},
        {"tokens=1", "token", std::nullopt},
        {"", "token", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query;
}

TEST(TextAsciiCase, IgnoresOnlyAsciiLetterCase) {
    // The bytes C3 87 are Ç; lowering them as a letter would give C3 A7, so they must come out
    // unchanged.
    EXPECT_EQ(ascii_lower("HTTPS://Ab-9\xC3\x87"), "https://ab-9\xC3\x87");
    EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
    EXPECT_FALSE(ascii_iequals("abc", "abcd"));
    EXPECT_TRUE(ascii_istarts_with("HTTP://x", "http://"));
    EXPECT_FALSE(ascii_istarts_with("htt", "http://"));
}

}  // namespace
}  // namespace vtx::text
