#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace vtx::base64 {
namespace {

TEST(Base64, RoundTripsTheStandardVectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8="},
        {std::string_view("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(encode(plain), encoded);
        auto back = decode(encoded);
        ASSERT_TRUE(back) << encoded << ": " << back.error().render();
        EXPECT_EQ(*back, plain);
    }
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(decode(encode(all)).value(), all);
    EXPECT_EQ(decode_url(encode_url(all)).value(), all);
}

TEST(Base64, DecodeRefusesMalformedText) {
    const std::string_view bad[] = {
        "Zg=",        // length not a multiple of four
        "Zg",         // padding missing
        "Z===",       // three padding characters
        "=Zg=",       // padding before data
        "Zg==Zg==",   // data after padding
        "Zm9v YmFy",  // white space
        "Zm9v\n",     // line break
        "Zm-v",       // URL-safe character in the standard alphabet
        "Zm9\xC3\xA9",
    };
    for (std::string_view text : bad) {
        auto r = decode(text);
        EXPECT_FALSE(r) << text;
    }
    EXPECT_EQ(decode("Zm9v*mFy").error().render(), "invalid base64 character at offset 4");
}

TEST(Base64, UrlSafeVariant) {
    EXPECT_EQ(encode_url(std::string_view("\xFB\xFF")), "-_8");
    EXPECT_EQ(encode_url(std::string_view("f")), "Zg");
    EXPECT_EQ(decode_url("-_8").value(), "\xFB\xFF");
    EXPECT_EQ(decode_url("-_8=").value(), "\xFB\xFF");
    EXPECT_EQ(decode_url("Zm9vYmFy").value(), "foobar");
    EXPECT_FALSE(decode_url("+_8"));
    EXPECT_FALSE(decode_url("Zm9vY"));  // one character left over cannot be a byte
    EXPECT_FALSE(decode_url("Zg="));    // padding present but incomplete
}

}  // namespace
}  // namespace vtx::base64
