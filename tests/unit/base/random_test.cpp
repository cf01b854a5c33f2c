/*
 * Checks the word-to-character mapping against exact values, and the generators by length,
 * alphabet and spread. The bounds on random output are loose, so a working source practically
 * never misses them.
 */
#include "base/random.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

namespace vtx::random {
namespace {

// The index is the value shifted right by 26: 0x64000000 gives 25, 'Z', and 0xD0000000 gives 52,
// '0'. Indexes 62 and 63 have no character and give nullopt; folding them back into the alphabet
// would favour some characters.
TEST(Random, AlnumCharTakesTheTopSixBitsBelowTheLimit) {
    const std::pair<std::uint32_t, std::optional<char>> cases[] = {
        {0x00000000u, 'A'},          {0x03FFFFFFu, 'A'},          {0x04000000u, 'B'}, {0x64000000u, 'Z'},
        {0x68000000u, 'a'},          {0xCC000000u, 'z'},          {0xD0000000u, '0'}, {0xF7FFFFFFu, '9'},
        {0xF8000000u, std::nullopt}, {0xFFFFFFFFu, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(alnum_char(value), expected) << std::hex << value;
    }
}

TEST(Random, NonceHasTheLengthAndAlphabetAndUsesEveryCharacter) {
    std::set<std::string> seen;
    std::map<char, int> counts;
    for (int i = 0; i < 300; ++i) {
        auto nonce = alnum_nonce(48);
        ASSERT_TRUE(nonce) << nonce.error().render();
        ASSERT_EQ(nonce->size(), 48u);
        for (char c : *nonce) {
            ASSERT_NE(kAlnumAlphabet.find(c), std::string_view::npos) << c;
            ++counts[c];
        }
        seen.insert(*nonce);
    }
    EXPECT_EQ(seen.size(), 300u);
    // 14,400 draws over 62 characters: each is expected about 232 times.
    EXPECT_EQ(counts.size(), 62u);
    // The spread around 232 is about 15, so a count of 100 or less points to a skewed draw and not
    // to chance.
    for (const auto& [c, n] : counts)
        EXPECT_GT(n, 100) << c;

    auto empty = alnum_nonce(0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

TEST(Random, BytesTokensAndWords) {
    auto bytes = random_bytes(4096);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 4096u);
    // Fails only if the whole buffer is zero, as it would be if nothing had filled it.
    EXPECT_NE(std::count(bytes->begin(), bytes->end(), std::byte{0}), 4096);
    EXPECT_NE(*bytes, *random_bytes(4096));
    EXPECT_TRUE(random_bytes(0).value().empty());

    auto token = random_token(32);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);
    EXPECT_TRUE(std::all_of(token->begin(), token->end(), [](char c) { return std::isalnum(c) != 0; }));

    std::set<std::uint32_t> words;
    for (int i = 0; i < 64; ++i)
        words.insert(random_u32().value());
    // Allows up to three repeats among the 64 words.
    EXPECT_GT(words.size(), 60u);
}

}  // namespace
}  // namespace vtx::random
