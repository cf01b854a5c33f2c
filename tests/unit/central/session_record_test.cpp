// The session's JSON form: the strict reading rules of the stored session and the central
// service's records, and the one-line written form.
#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"
#include "central/door.hpp"
#include "central/session.hpp"

namespace {

using vtx::central::AuthApiResponse;
using vtx::central::AuthSession;
using vtx::central::PlayerInfo;
using vtx::central::read_auth_session;

// Other tests insert text at index 1, just behind the opening brace, so this text must stay a
// non-empty object that begins with `{` and no space.
constexpr std::string_view kMinimalPlayer =
    R"({"id":7,"uuid":"u-7","username":"Steve","email":"s@example.com","status":"active"})";

// `extra` lands between `token_type` and `player`, so a non-empty one must bring its own trailing
// comma, as in `"expires_at":-5,`. Nothing is escaped or checked, which lets the tests below build
// broken sessions on purpose.
std::string session_with_player(std::string_view player, std::string_view extra = "") {
    return std::string(R"({"access_token":"a","refresh_token":"r","expires_in":900,"token_type":"bearer",)") +
           std::string(extra) + R"("player":)" + std::string(player) + "}";
}

// The defaults are not all zero: a player starts at level 1 with 100 points to the next one. A
// missing `permissions` reads as an empty list, while a missing `badges` stays without a value, so
// the two can be told apart.
TEST(SessionRecord, PlayerDefaultsFillWhatTheServiceLeavesOut) {
    auto session = read_auth_session(session_with_player(kMinimalPlayer));
    ASSERT_TRUE(session) << session.error().render();
    const PlayerInfo& p = session->player;
    EXPECT_EQ(p.account_level, 1u);
    EXPECT_EQ(p.account_xp_next, 100u);
    EXPECT_EQ(p.account_xp, 0u);
    EXPECT_FALSE(p.totp_enabled);
    EXPECT_EQ(p.role, "");
    EXPECT_TRUE(p.permissions.empty());
    EXPECT_FALSE(p.badges.has_value());
    EXPECT_FALSE(session->yggdrasil.has_value());
    EXPECT_FALSE(session->expires_at.has_value());
}

TEST(SessionRecord, NullIsNoneOnlyWhereTheMemberMayBeNone) {
    struct Case {
        std::string_view player_members;  // added to the minimal player
        bool reads;
        std::string_view error_part;
    };
    // Null is not the same as absent: `permissions`, `role` and `totp_enabled` may be left out,
    // yet a null in them is refused. The last row is 2^32, one above the largest u32 (4294967295),
    // so it must fail instead of wrapping to 0.
    const Case cases[] = {
        {R"("badges":null,"google_id":null,"nick_prism_stops":null)", true, ""},
        {R"("permissions":null)", false, "invalid type: null, expected a sequence"},
        {R"("role":null)", false, "invalid type: null"},
        {R"("cash":null)", false, "invalid type: null"},
        {R"("totp_enabled":null)", false, "invalid type: null"},
        {R"("like_count":-1)", false, "expected u64"},
        {R"("account_level":4294967296)", false, "expected u32"},
    };
    for (const Case& c : cases) {
        std::string player(kMinimalPlayer);
        // Inserting behind the brace gives, for example, `{"role":null,"id":7,...`; the added
        // comma joins the new members to the minimal player's own.
        player.insert(1, std::string(c.player_members) + ",");
        auto session = read_auth_session(session_with_player(player));
        EXPECT_EQ(session.has_value(), c.reads) << c.player_members;
        if (!session) {
            EXPECT_NE(session.error().render().find(c.error_part), std::string::npos)
                << c.player_members << ": " << session.error().render();
        }
    }
}

TEST(SessionRecord, MalformedSessionsNameTheFaultAndItsPlace) {
    struct Case {
        std::string text;
        std::string_view error_part;
    };
    // The second row lacks `refresh_token` as well as the player's members, and the error names
    // `id`: the nested player is read, and fails, before the outer record is checked for what it
    // lacks.
    const Case cases[] = {
        {session_with_player(kMinimalPlayer, R"("access_token":"again",)"),
         "duplicate field `access_token` at line 1"},
        {R"({"access_token":"a","expires_in":1,"token_type":"t","player":{}})", "missing field `id`"},
        {session_with_player(kMinimalPlayer, R"("yggdrasil":{"access_token":"g","client_token":"c"},)"),
         "missing field `profile`"},
        {session_with_player(kMinimalPlayer) + " x", "trailing characters"},
    };
    for (const Case& c : cases) {
        auto session = read_auth_session(c.text);
        // Ends the test at the first text that reads, because the next line needs an error to
        // render.
        ASSERT_FALSE(session) << c.text;
        EXPECT_NE(session.error().render().find(c.error_part), std::string::npos)
            << "wanted " << c.error_part << " in: " << session.error().render();
    }
}

TEST(SessionRecord, WritesOneLineInDeclaredOrderWithNullForNone) {
    AuthSession s;
    s.access_token = "a";
    s.refresh_token = "r";
    s.expires_in = 900;
    s.token_type = "bearer";
    s.player.id = 7;
    s.player.uuid = "u";
    s.player.username = "Steve";
    s.player.email = "e";
    s.player.status = "active";
    s.player.permissions = {"chat"};
    // The whole text is compared, so a new, renamed or moved member of the session or the player
    // has to be changed here too. Members not set above show their defaults: 0, false, an empty
    // text, or null for those without a value.
    const std::string expected =
        R"({"access_token":"a","refresh_token":"r","expires_in":900,"token_type":"bearer","player":)"
        R"({"id":7,"uuid":"u","username":"Steve","email":"e","status":"active","totp_enabled":false,)"
        R"("google_id":null,"google_avatar":null,"cash":0,"cpf_cnpj_saved":false,"cpf_cnpj_last4":null,)"
        R"("role":"","permissions":["chat"],"badges":null,"nick_color":null,"nick_effect":null,)"
        R"("nick_font":null,"nick_prism_stops":null,"like_count":0,"account_level":1,"account_xp":0,)"
        R"("account_xp_next":100,"total_playtime_seconds":0},"yggdrasil":null,"expires_at":null})";
    EXPECT_EQ(vtx::central::write_auth_session(s), expected);

    // Reading the written text back turns each null into an empty optional again, and the
    // comparison shows that the round trip loses nothing.
    auto back = read_auth_session(expected);
    ASSERT_TRUE(back) << back.error().render();
    EXPECT_EQ(*back, s);
}

TEST(SessionRecord, GameProfileIsKeptExactlyAndPositionalFormReads) {
    const std::string text = session_with_player(
        kMinimalPlayer,
        R"("yggdrasil":["g","c",{"name":"Steve","id":"abc","properties":[{"k":1.5}]}],"expires_at":-5,)");
    // The `yggdrasil` array is read by position: access token, client token, profile. The profile
    // keeps its own member order (`name` before `id`) and the number 1.5 as it was given, and
    // `expires_at` is signed, so -5 is a valid value.
    auto session = read_auth_session(text);
    ASSERT_TRUE(session) << session.error().render();
    ASSERT_TRUE(session->yggdrasil);
    EXPECT_EQ(session->yggdrasil->client_token, "c");
    EXPECT_EQ(vtx::json::to_compact(session->yggdrasil->profile),
              R"({"name":"Steve","id":"abc","properties":[{"k":1.5}]})");
    EXPECT_EQ(session->expires_at, -5);
}

// Each lifetime is pasted in without quotes, so the reader meets a real JSON number and refuses it
// for its sign or its fraction, not for being a string.
TEST(SessionRecord, TokenAnswerRefusesANegativeOrFractionalLifetime) {
    for (std::string_view lifetime : {"-1", "1.5"}) {
        const std::string text = std::string(R"({"access_token":"a","refresh_token":"r","expires_in":)") +
                                 std::string(lifetime) + R"(,"token_type":"t","player":)" +
                                 std::string(kMinimalPlayer) + "}";
        EXPECT_FALSE(vtx::json::read<AuthApiResponse>(text)) << lifetime;
    }
}

}  // namespace
