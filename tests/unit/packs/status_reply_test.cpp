#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packs/server_status.hpp"

namespace vtx {
namespace {

// Feeds the bytes one by one; past their end the read fails as a connection that closed would.
Result<std::uint32_t> varint_of(const std::vector<std::uint8_t>& bytes, std::size_t* used = nullptr) {
    std::size_t at = 0;
    auto next = [&]() -> Result<std::uint8_t> {
        if (at == bytes.size())
            return fail("fim dos dados");
        return bytes[at++];
    };
    auto value = packs::read_status_varint(next);
    if (used != nullptr)
        *used = at;
    return value;
}

TEST(ReadStatusVarint, GroupsOfSevenBitsLowestFirst) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint32_t value;
        std::size_t used;
    } cases[] = {
        {{0x00}, 0, 1},
        {{0x7F}, 127, 1},
        {{0x80, 0x01}, 128, 2},
        {{0xFF, 0x01}, 255, 2},
        {{0x80, 0x80, 0x40}, 1048576, 3},
        {{0x81, 0x80, 0x40}, 1048577, 3},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x07}, 0x7FFFFFFF, 5},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFF, 5},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF, 5},  // of the fifth byte only the low four bits count
        {{0x05, 0xAA}, 5, 1},                             // stops at the first byte without the high bit
    };
    for (const Case& c : cases) {
        std::size_t used = 0;
        auto value = varint_of(c.bytes, &used);
        ASSERT_TRUE(value) << value.error().render();
        EXPECT_EQ(*value, c.value);
        EXPECT_EQ(used, c.used);
    }
}

TEST(ReadStatusVarint, OverLongOrCutOff) {
    std::size_t used = 0;
    auto over_long = varint_of({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, &used);
    ASSERT_FALSE(over_long);
    EXPECT_EQ(over_long.error().render(), "VarInt do status excede 5 bytes");
    EXPECT_EQ(used, 5u);  // the sixth byte is never read

    auto cut = varint_of({0x80, 0x80});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().render(), "fim dos dados");
}

TEST(ReadStatusReply, PlayersAndWhitelist) {
    struct Case {
        const char* text;
        std::optional<packs::ReachedServer> reply;
    } cases[] = {
        {R"({"players": {"online": 3, "max": 50}})", packs::ReachedServer{7, 3, 50, false}},
        {R"({"players": {}})", packs::ReachedServer{7, 0, 0, false}},
        {R"({"players": null})", packs::ReachedServer{7, 0, 0, false}},
        {R"({"players": {"online": -1, "max": 2.5}})", packs::ReachedServer{7, 0, 0, false}},
        {R"({"players": {"online": "3", "max": true}})", packs::ReachedServer{7, 0, 0, false}},
        {R"({"players": {"online": 4294967297, "max": 18446744073709551615}})",
         packs::ReachedServer{7, 1, 0xFFFFFFFF, false}},  // the low 32 bits
        {R"({"players": {"online": 1, "max": 2}, "vtx": {"whitelist": true}})",
         packs::ReachedServer{7, 1, 2, true}},
        {R"({"players": {}, "vtx": {"whitelist": "true"}})", packs::ReachedServer{7, 0, 0, false}},
        {R"({"players": {}, "vtx": true, "whitelist": true})", packs::ReachedServer{7, 0, 0, false}},
        {R"({"description": "sem players"})", std::nullopt},
        {R"([{"players": {}}])", std::nullopt},
    };
    for (const Case& c : cases) {
        auto value = json::read<json::Value>(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(packs::read_status_reply(*value, 7), c.reply) << c.text;
    }
}

}  // namespace
}  // namespace vtx
