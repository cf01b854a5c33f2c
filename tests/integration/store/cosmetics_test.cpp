// The cosmetics and nick-style commands through the dispatcher against the fake central service:
// what goes out, what comes back, and what is copied into the stored session.
#include <array>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "central/session.hpp"
#include "store/cosmetics.hpp"
#include "support/command_fixture.hpp"
#include "support/log_capture.hpp"

namespace vtx::test {
namespace {

using Fault = FakeCentral::Fault;

// Each test prepares the service, with set_fault for a canned answer or set_cosmetics for its
// account data, and then runs a command with call(). The outcome is read in up to three places:
// the reply, the recorded requests and the stored session. Faults with times = 1 are used up by
// one request, after which the path answers normally again.
class Cosmetics : public CommandTest {
  protected:
    // Goes through load_session, which may answer from memory. A test that wants to see what was
    // really written must call drop_cached_session first.
    central::AuthSession stored() {
        auto loaded = central::load_session();
        EXPECT_TRUE(loaded && *loaded);
        // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a
        // value, so both layers are tested again before they are dereferenced. A failed load
        // yields an empty session and a recorded failure.
        return loaded && *loaded ? **loaded : central::AuthSession{};
    }
    FakeCentral::Json body_of(const TestRequest& r) { return FakeCentral::Json::parse(r.body); }
};

TEST_F(Cosmetics, EachCommandSendsItsPathAndBody) {
    sign_in();
    // The service would refuse the odd kind; what matters here is what was sent.
    central_.set_fault("/api/player/nick-unlocks/purchase", Fault{.status = 200, .body = "{}", .times = 1});
    const std::string uuid = "00000000-0000-4000-8000-000000000001";
    // The table fixes how arguments become bodies. A missing itemId and an explicit null both go
    // out as item_id null. The style update sends its four members each time, with null for those
    // not given, turns nickFont into nick_font and drops unknown members such as "other". Bodies
    // are compared as text, so the member order counts.
    struct Case {
        std::string command;
        Json args;
        std::string method;
        std::string path;
        std::string body;  // the compact body, "" for none
    } cases[] = {
        {"cosmetics_catalog", {}, "GET", "/api/cosmetics/catalog", ""},
        {"cosmetics_equip",
         {{"kind", "frame"}},
         "POST",
         "/api/cosmetics/equip",
         R"({"item_id":null,"type":"frame"})"},
        {"cosmetics_equip",
         {{"kind", "banner"}, {"itemId", nullptr}},
         "POST",
         "/api/cosmetics/equip",
         R"({"item_id":null,"type":"banner"})"},
        {"player_cosmetics", {{"uuid", uuid}}, "GET", "/api/player/" + uuid + "/cosmetics", ""},
        {"player_nick_unlocks", {}, "GET", "/api/player/nick-unlocks", ""},
        // The kind and ids go as given: the service decides what is valid.
        {"player_purchase_nick_unlock",
         {{"kind", " font "}, {"itemId", "sakura"}},
         "POST",
         "/api/player/nick-unlocks/purchase",
         R"({"item_id":"sakura","kind":" font "})"},
        {"player_update_nick_color",
         {{"payload", Json::object()}},
         "PATCH",
         "/api/player/nick-color",
         R"({"nick_color":null,"nick_effect":null,"nick_font":null,"nick_prism_stops":null})"},
        {"player_update_nick_color",
         {{"payload", {{"nickPrismStops", {"#ff0055", "#00ccff"}}, {"nickFont", "8bit"}, {"other", 1}}}},
         "PATCH",
         "/api/player/nick-color",
         R"({"nick_color":null,"nick_effect":null,"nick_font":"8bit","nick_prism_stops":["#ff0055","#00ccff"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.body);
        // Empties the log so that the single request expected below can only be this command's
        // own.
        central_.clear_requests();
        const Reply reply = call(c.command, c.args);
        ASSERT_TRUE(reply.ok) << reply.value.dump();
        const auto sent = central_.requests();
        // Exactly one request also means that no token renewal or repeated sending slipped in.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].path, c.path);
        EXPECT_EQ(sent[0].body, c.body);
        // The public read carries no token although a session is stored.
        EXPECT_EQ(sent[0].header("Authorization").has_value(), c.command != "player_cosmetics");
    }
}

TEST_F(Cosmetics, AnswersPassThroughUnchanged) {
    sign_in();
    // Makes frame_neon the owned item of the account, which is what separates the accepted equip
    // below from the refused one.
    central_.set_cosmetics({{"accounts", {{"ana@vantorix.test", {{"owned", {"frame_neon"}}}}}}});
    const Reply catalog = call("cosmetics_catalog");
    ASSERT_TRUE(catalog.ok) << catalog.value.dump();
    ASSERT_TRUE(catalog.value["items"].is_array());
    // The index relies on the order of the fake catalog: an item inserted before the third place
    // breaks this check without any change in the command.
    EXPECT_EQ(catalog.value["items"][2]["id"], "frame_neon");
    EXPECT_EQ(catalog.value["items"][2]["owned"], true);

    const Reply equipped = call("cosmetics_equip", {{"kind", "frame"}, {"itemId", "frame_neon"}});
    ASSERT_TRUE(equipped.ok) << equipped.value.dump();
    // Read from the service's own state, so it proves that the equip took effect there and not
    // merely that the reply looked right.
    EXPECT_EQ(central_.equipped_cosmetics("ana@vantorix.test"), Json({{"frame", "frame_neon"}}));
    // The service's refusal is the text.
    const Reply refused = call("cosmetics_equip", {{"kind", "frame"}, {"itemId", "frame_ruby"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Você não possui este cosmético.");
}

TEST_F(Cosmetics, WithoutSessionEachCommandHasItsOwnTextAndSendsNothing) {
    // player_cosmetics is left out of this table because it needs no session; it is tried after
    // the loop.
    struct Case {
        std::string command;
        Json args;
        std::string text;
    } cases[] = {
        {"cosmetics_catalog", {}, "Faça login para ver o catálogo de cosméticos."},
        {"cosmetics_equip",
         {{"kind", "frame"}, {"itemId", "frame_neon"}},
         "Faça login para equipar cosméticos."},
        {"player_nick_unlocks", {}, "Faça login para ver desbloqueios de nick."},
        {"player_purchase_nick_unlock", {{"kind", "color"}}, "Faça login para desbloquear estilos de nick."},
        {"player_update_nick_color", {{"payload", Json::object()}}, "Faça login para alterar a cor do nick."},
    };
    for (const Case& c : cases) {
        const Reply reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command;
        EXPECT_EQ(reply.value, c.text);
    }
    // The log is not cleared between the cases, so this one check covers all five commands.
    EXPECT_TRUE(central_.requests().empty());

    // The public read works signed out; a uuid holding "/" or "?" stays inside its segment.
    const Reply mine = call("player_cosmetics", {{"uuid", "00000000-0000-4000-8000-000000000001"}});
    ASSERT_TRUE(mine.ok) << mine.value.dump();
    EXPECT_TRUE(mine.value.contains("frame"));
    const Reply odd = call("player_cosmetics", {{"uuid", "a/b?c"}});
    EXPECT_FALSE(odd.ok);
    ASSERT_EQ(central_.requests().size(), 2u);
    // Unescaped, the "/" would add a path segment and the "?" would start a query, so "a/b?c" has
    // to go out as "a%2Fb%3Fc". The service refuses that id, but the request was sent, which makes
    // it the second in the log.
    EXPECT_EQ(central_.requests()[1].target, "/api/player/a%2Fb%3Fc/cosmetics");

    // A missing payload is the argument error, before anything is sent.
    const Reply missing = call("player_update_nick_color");
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.value.get<std::string>().starts_with("invalid args `payload`")) << missing.value;
    // Still the two public reads: the call with the missing payload added nothing.
    EXPECT_EQ(central_.requests().size(), 2u);
}

TEST_F(Cosmetics, FailedAnswersGiveTheServiceText) {
    sign_in();
    // The status is a success, but the body is not JSON. Unlike the presence report, these
    // commands hand the body to the caller, so an unreadable one is an error. Only the start of
    // the text is compared, since the parser's own message follows it.
    central_.set_fault("/api/cosmetics/catalog",
                       Fault{.status = 200, .body = "<html>", .content_type = "text/html", .times = 1});
    const Reply html = call("cosmetics_catalog");
    EXPECT_FALSE(html.ok);
    EXPECT_TRUE(html.value.get<std::string>().starts_with("JSON invalido: ")) << html.value;

    central_.set_fault("/api/player/nick-unlocks",
                       Fault{.status = 500, .body = R"({"detail":"Internal Server Error"})", .times = 1});
    // The detail of this 500 answer is not passed on; the user gets the general server text
    // instead.
    EXPECT_EQ(call("player_nick_unlocks").value, "Erro no servidor. Tente novamente.");

    // In the state after this reset the account cannot pay for the font, so the refusal comes from
    // the service's own rules and not from a canned fault.
    central_.set_cosmetics({{"reset", true}});
    const Reply poor = call("player_purchase_nick_unlock", {{"kind", "font"}, {"itemId", "sakura"}});
    EXPECT_FALSE(poor.ok);
    EXPECT_EQ(poor.value, "Cash insuficiente para este desbloqueio.");
}

// What the purchase and the style answers leave in the stored player, and whether they save it.
TEST_F(Cosmetics, AnswersAreCopiedIntoTheStoredSession) {
    const std::array<std::string_view, 1> targets = {central::kSessionTarget};
    // Cash is copied only from a whole number that fits: 120 and -5 are taken, while 120.5, "120",
    // a missing member and 18446744073709551615 (the largest unsigned 64-bit value) leave the 7
    // and save nothing. For the style it is presence that counts: a member in the answer replaces
    // the stored one, a missing member leaves it, and an answer with none of them is not saved.
    struct Case {
        std::string command;
        std::string answer;
        bool saved;
        std::function<void(const central::PlayerInfo&)> check;
    } cases[] = {
        {"player_purchase_nick_unlock", R"({"ok":true,"cash":120})", true,
         [](const central::PlayerInfo& p) { EXPECT_EQ(p.cash, 120); }},
        {"player_purchase_nick_unlock", R"({"cash":-5})", true,
         [](const central::PlayerInfo& p) { EXPECT_EQ(p.cash, -5); }},
        {"player_purchase_nick_unlock", R"({"cash":120.5})", false,
         [](const central::PlayerInfo& p) { EXPECT_EQ(p.cash, 7); }},
        {"player_purchase_nick_unlock", R"({"cash":"120"})", false,
         [](const central::PlayerInfo& p) { EXPECT_EQ(p.cash, 7); }},
        {"player_purchase_nick_unlock", R"({"ok":true})", false,
         [](const central::PlayerInfo& p) { EXPECT_EQ(p.cash, 7); }},
        {"player_purchase_nick_unlock", R"({"cash":18446744073709551615})", false,
         [](const central::PlayerInfo& p) { EXPECT_EQ(p.cash, 7); }},
        {"player_update_nick_color", R"({})", false,
         [](const central::PlayerInfo& p) { EXPECT_EQ(p.nick_font, "sakura"); }},
        {"player_update_nick_color", R"({"nick_font":null})", true,
         [](const central::PlayerInfo& p) {
             // An explicit null removes the stored value, unlike a member that is left out.
             EXPECT_EQ(p.nick_font, std::nullopt);
             EXPECT_EQ(p.nick_color, "#112233");  // a missing member stays
         }},
        {"player_update_nick_color", R"({"nick_prism_stops":"x","nick_effect":5})", true,
         [](const central::PlayerInfo& p) {
             // A value of the wrong type counts as null: "x" is no list and 5 is no text, so both
             // stored values are removed, and the session is still saved.
             EXPECT_EQ(p.nick_prism_stops, std::nullopt);
             EXPECT_EQ(p.nick_effect, std::nullopt);
             EXPECT_EQ(p.nick_font, "sakura");
         }},
        {"player_update_nick_color",
         R"({"nick_color":"#abcdef","nick_effect":"prism","nick_font":"8bit","nick_prism_stops":["#ff0055","#00ccff"]})",
         true,
         [](const central::PlayerInfo& p) {
             EXPECT_EQ(p.nick_color, "#abcdef");
             EXPECT_EQ(p.nick_effect, "prism");
             EXPECT_EQ(p.nick_font, "8bit");
             // The list is taken whole or not at all. In the next case the number 1 after a valid
             // colour makes the whole list go, rather than leaving a list of one.
             EXPECT_EQ(p.nick_prism_stops, (std::vector<std::string>{"#ff0055", "#00ccff"}));
         }},
        {"player_update_nick_color", R"({"nick_prism_stops":["#ff0055",1]})", true,
         [](const central::PlayerInfo& p) { EXPECT_EQ(p.nick_prism_stops, std::nullopt); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        central::AuthSession session = sign_in();
        // These starting values appear in none of the answers, so a kept value can be told from a
        // copied one.
        session.player.cash = 7;
        session.player.nick_color = "#112233";
        session.player.nick_effect = "neon";
        session.player.nick_font = "sakura";
        session.player.nick_prism_stops = std::vector<std::string>{"#000000"};
        // Saved through the session store, so that the command finds this player and not the one
        // the sign-in left.
        ASSERT_TRUE(central::save_session(session));

        const std::string path = c.command == "player_update_nick_color"
                                     ? "/api/player/nick-color"
                                     : "/api/player/nick-unlocks/purchase";
        central_.set_fault(path, Fault{.status = 200, .body = c.answer, .times = 1});
        const Json args = c.command == "player_update_nick_color" ? Json{{"payload", Json::object()}}
                                                                  : Json{{"kind", "color"}};
        // Must start after the save above: that save would write the same log line and make the
        // cases that expect no saving fail.
        LogCapture log(targets);
        const Reply reply = call(c.command, args);
        // The command succeeds even when nothing in the answer could be copied; an unusable cash
        // value is not an error for the caller.
        ASSERT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_EQ(reply.value, Json::parse(c.answer));  // the answer is handed over unchanged
        // The log line is how a save is noticed. The stored values alone could not tell a skipped
        // save from one that wrote the same player again.
        EXPECT_EQ(log.has("Sessao salva para jogador"), c.saved);
        central::drop_cached_session();  // what was written, not only the memory
        const central::AuthSession after = stored();
        // Copying into the player must leave the tokens of the same session as they were.
        EXPECT_EQ(after.access_token, session.access_token);
        c.check(after.player);
    }
}

// A style change whose call meets an expired token, while another command renews as well: the
// stored session ends with the renewed tokens and the new style, whichever task saved last.
TEST_F(Cosmetics, NickCopyAndTokenRenewalKeepBoth) {
    // How the two tasks interleave differs from run to run, so several rounds give a bad order
    // more chances to show.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const central::AuthSession before = sign_in();
        // Done before both calls start, so that each can meet the expired token and the renewal
        // falls among their saves.
        central_.expire_access_tokens();
        // The async policy forces a thread of its own. A deferred task would run only at get(),
        // one after the other, and the calls would never overlap.
        auto style = std::async(std::launch::async, [&] {
            return call("player_update_nick_color",
                        {{"payload", {{"nickColor", "#3b82f6"}, {"nickEffect", "neon"}}}});
        });
        auto other = std::async(std::launch::async, [&] { return call("player_nick_unlocks"); });
        const Reply styled = style.get();
        const Reply listed = other.get();
        ASSERT_TRUE(styled.ok) << styled.value.dump();
        ASSERT_TRUE(listed.ok) << listed.value.dump();

        central::drop_cached_session();
        const central::AuthSession after = stored();
        EXPECT_NE(after.access_token, before.access_token);
        EXPECT_NE(after.refresh_token, before.refresh_token);
        // Both halves are needed. A style copy saved from a session read before the renewal would
        // bring back the old tokens, and a renewal saved from a session read before the copy would
        // lose the colour.
        EXPECT_EQ(after.player.nick_color, "#3b82f6");
        EXPECT_EQ(after.player.nick_effect, "neon");
        // The stored tokens are the live ones: the next call needs no renewal.
        central_.clear_requests();
        ASSERT_TRUE(call("player_nick_unlocks").ok);
        // A stale stored token would show here as extra requests: the refused one, the renewal and
        // the repeated call.
        EXPECT_EQ(central_.requests().size(), 1u);
    }
}

}  // namespace
}  // namespace vtx::test
