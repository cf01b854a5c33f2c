// The battle-pass, quest and campaign commands through the dispatcher, against the fake central
// service: what goes out (bodies byte for byte, paths, nothing at all before a session check), what
// comes back, and the campaign's error objects.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_fixture.hpp"

namespace vtx {
namespace {

using test::FakeCentral;

// Each test loads the fake service with apply_progression, sends commands through call(), then
// compares the reply and the recorded requests. A reply carries `ok` and a `value`, which is the
// result on success and either a text or an error object on failure.
class Progression : public test::CommandTest {
  protected:
    // Copies the bodies of the requests recorded for `path`. Comparing the result with a
    // one-element vector checks the count as well as the text, so a request sent twice fails the
    // test too.
    std::vector<std::string> bodies(std::string_view path) const {
        std::vector<std::string> out;
        for (const auto& r : central_.requests_to(path))
            out.push_back(r.body);
        return out;
    }
    // apply_progression answers with something that tests false on success. The fatal assertion
    // only leaves this helper: a state that was not accepted marks the test as failed, but the
    // test body runs on.
    void set(const Json& progression) { ASSERT_FALSE(central_.apply_progression(progression)); }

    // Only the revision varies, since that is what the commands send as their expected revision.
    // The rest is the smallest pass that can be bought and claimed: one premium track, not yet
    // owned, at 300 cash, and one level needing 0 xp with an eligible, unclaimed card worth 25
    // cash.
    static Json season(std::int64_t revision) {
        return Json{{"season", {{"id", "s1"}, {"revision", revision}, {"name", "Temporada 1"}}},
                    {"availability", "active"},
                    {"tracks", Json::array({{{"id", "premium"}, {"owned", false}, {"price_cash", 300}}})},
                    {"levels", Json::array({{{"id", "l1"}, {"xp_required", 0}}})},
                    {"cards", Json::array({{{"tier_id", "premium"},
                                            {"level_id", "l1"},
                                            {"has_reward", true},
                                            {"eligible", true},
                                            {"claimed", false},
                                            {"reward", {{"kind", "currency"}, {"cash_amount", 25}}}}})},
                    {"progress", {{"xp", 10}}}};
    }
};

// There is no sign_in() here, so each command must stop at its own session check. The texts are
// compared in full, accents included: the battle-pass texts have them and the quest texts do not.
TEST_F(Progression, NoSessionEachCommandsOwnTextAndNothingSent) {
    struct Case {
        std::string_view command;
        Json args;
        std::string_view text;
    };
    // Every row gives its command the arguments it needs, so that an argument error cannot take
    // the place of the session text.
    const Case cases[] = {
        {"battle_pass_current", Json::object(), "Faça login para consultar o Passe de Batalha."},
        {"battle_pass_missions", Json::object(), "Faça login para consultar missões do Passe."},
        {"battle_pass_purchase",
         {{"seasonId", "s"}, {"tierId", "t"}, {"expectedRevision", 1}, {"requestId", "r"}},
         "Faça login para comprar o Passe de Batalha."},
        {"battle_pass_claim",
         {{"seasonId", "s"}, {"tierId", "t"}, {"levelId", "l"}, {"expectedRevision", 1}, {"requestId", "r"}},
         "Faça login para resgatar uma recompensa."},
        {"battle_pass_claim_all",
         {{"seasonId", "s"}, {"expectedRevision", 1}, {"requestId", "r"}},
         "Faça login para resgatar recompensas."},
        {"battle_pass_claim_mission", {{"missionId", "m"}}, "Faça login para coletar a missão."},
        {"quests_today", Json::object(), "Faca login para ver as missoes de hoje."},
        {"quest_claim", {{"questId", "q"}}, "Faca login para ver as missoes de hoje."},
    };
    for (const Case& c : cases) {
        const Reply reply = call(std::string(c.command), c.args);
        EXPECT_FALSE(reply.ok) << c.command;
        EXPECT_EQ(reply.value, c.text) << c.command;
    }
    // The campaign commands stand apart because their failures are objects with `code` and
    // `message`, where the commands above answer with a bare string.
    for (const char* command : {"rewards_current", "rewards_claim"}) {
        const Json args = std::string_view(command) == "rewards_claim"
                              ? Json{{"campaignId", "c"}, {"expectedRevision", 1}, {"requestId", "r"}}
                              : Json::object();
        const Reply reply = call(command, args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, (Json{{"code", "not_authenticated"},
                                     {"message", "Faça login para acessar a Central de Recompensas."}}))
            << command;
    }
    // Checked once after all ten commands, so a single request from any of them fails the test.
    EXPECT_TRUE(central_.requests().empty());
}

TEST_F(Progression, BattlePassBodiesInKeyOrderWithIdsUnchanged) {
    sign_in();
    set({{"battle_pass", season(7)}, {"battle_pass_missions", Json::array()}});
    // The padded season id and the empty request id are sent as given, whereas rewards_claim trims
    // its ids and refuses empty ones. About the reply, only that it is a text matters here; the
    // request is what gets compared.
    EXPECT_TRUE(call("battle_pass_claim", {{"seasonId", "  s1 "},
                                           {"tierId", "premium"},
                                           {"levelId", "l1"},
                                           {"expectedRevision", 7},
                                           {"requestId", ""}})
                    .value.is_string());
    // The whole string is compared, which fixes the sorted key order and also that the revision
    // travels as the number 7 and not as "7".
    EXPECT_EQ(
        bodies("/api/battle-pass/claim"),
        std::vector<std::string>{
            R"({"expected_revision":7,"level_id":"l1","request_id":"","season_id":"  s1 ","tier_id":"premium"})"});
    (void)call("battle_pass_purchase",
               {{"seasonId", "s1"}, {"tierId", " premium"}, {"expectedRevision", 0}, {"requestId", "r1"}});
    // A revision of 0 still goes out, so the battle-pass commands leave judging it to the service.
    // rewards_claim refuses the same value locally.
    EXPECT_EQ(bodies("/api/battle-pass/purchase"),
              std::vector<std::string>{
                  R"({"expected_revision":0,"request_id":"r1","season_id":"s1","tier_id":" premium"})"});
    (void)call("battle_pass_claim_all", {{"seasonId", "s1"}, {"expectedRevision", 7}, {"requestId", "r2"}});
    EXPECT_EQ(bodies("/api/battle-pass/claim-all"),
              std::vector<std::string>{R"({"expected_revision":7,"request_id":"r2","season_id":"s1"})"});

    // Drops the three requests above, so that the empty check at the end speaks for the mistyped
    // calls alone.
    central_.clear_requests();
    // The text "7" is not converted to a number. The refusal names the argument and the command,
    // and only that beginning is compared, which leaves the wording after the colon free to
    // change.
    const Reply as_text = call("battle_pass_claim", {{"seasonId", "s1"},
                                                     {"tierId", "t"},
                                                     {"levelId", "l"},
                                                     {"expectedRevision", "7"},
                                                     {"requestId", "r"}});
    EXPECT_FALSE(as_text.ok);
    EXPECT_TRUE(as_text.value.get<std::string>().starts_with(
        "invalid args `expectedRevision` for command `battle_pass_claim`: "));
    const Reply numeric_season =
        call("battle_pass_claim_all", {{"seasonId", 5}, {"expectedRevision", 7}, {"requestId", "r"}});
    EXPECT_TRUE(numeric_season.value.get<std::string>().starts_with("invalid args `seasonId`"));
    EXPECT_TRUE(central_.requests().empty());
}

TEST_F(Progression, BattlePassActionsPassTheServiceJsonAndRefreshTheProfileAfterCashMoves) {
    // The balance covers the 300 premium track once: 500 - 300 leaves the 200 expected in the
    // purchase reply. It is set before sign_in(), so the session starts from it.
    FakeCentral::Account ana = FakeCentral::default_account();
    ana.cash = 500;
    central_.add_account(ana);
    sign_in();
    set({{"battle_pass", season(3)},
         {"battle_pass_missions", Json::array({{{"id", "m/1?"}, {"claimable", true}, {"xp_amount", 40}}})}});

    const Reply current = call("battle_pass_current");
    ASSERT_TRUE(current.ok) << current.value;
    // season() holds no `cash`, so this figure has to come from the account.
    EXPECT_EQ(current.value.at("cash"), 500);
    EXPECT_EQ(current.value.at("season").at("revision"), 3);

    // The count of profile loads below must cover the purchase and nothing earlier.
    central_.clear_requests();
    const Json purchase = {
        {"seasonId", "s1"}, {"tierId", "premium"}, {"expectedRevision", 3}, {"requestId", "p1"}};
    const Reply bought = call("battle_pass_purchase", purchase);
    ASSERT_TRUE(bought.ok) << bought.value;
    EXPECT_EQ(bought.value, (Json{{"ok", true}, {"tier_id", "premium"}, {"cash", 200}}));
    // A purchase moves cash, so the command reloads the profile, and does so exactly once.
    EXPECT_EQ(central_.requests_to("/api/auth/me").size(), 1U);
    // The same request id again, now with the newer revision: the first outcome, charged once.
    Json retry = purchase;
    retry["expectedRevision"] = 4;
    // The reply is equal as a whole, with `cash` still at 200. A second charge, or a check of the
    // new revision before the request id, could not give the same answer.
    EXPECT_EQ(call("battle_pass_purchase", retry).value, bought.value);

    // A stale revision is the service's refusal, passed on as its text, with no profile reload.
    central_.clear_requests();
    // Revision 3 was right for the purchase, but the purchase moved the season on to 4, so the
    // same number is now out of date.
    const Reply stale = call("battle_pass_claim", {{"seasonId", "s1"},
                                                   {"tierId", "premium"},
                                                   {"levelId", "l1"},
                                                   {"expectedRevision", 3},
                                                   {"requestId", "c1"}});
    EXPECT_FALSE(stale.ok);
    EXPECT_NE(stale.value.get<std::string>().find("revision_conflict"), std::string::npos);
    EXPECT_TRUE(central_.requests_to("/api/auth/me").empty());

    // This mission pays 40 xp and no cash, so the profile is left alone. No requests were cleared
    // since the stale claim, which means the check on /api/auth/me covers both calls.
    const Reply mission = call("battle_pass_claim_mission", {{"missionId", "m/1?"}});
    ASSERT_TRUE(mission.ok) << mission.value;
    // The slash and the question mark are escaped so that the id stays one path segment. Sent raw,
    // "m/1?" would split into two segments and start a query, and the service would see another
    // path.
    ASSERT_EQ(central_.requests_to("/api/battle-pass/missions/m%2F1%3F/claim").size(), 1U);
    EXPECT_TRUE(central_.requests_to("/api/auth/me").empty());
    central_.clear_requests();
    (void)call("battle_pass_claim_mission", {{"missionId", ".."}});
    // A dot segment can be resolved away before a request is sent: /missions/../claim would turn
    // into /api/battle-pass/claim, the endpoint for card rewards. Writing the dots as %2E%2E
    // prevents that, and the next check confirms nothing arrived there.
    EXPECT_EQ(central_.requests_to("/api/battle-pass/missions/%2E%2E/claim").size(), 1U);
    EXPECT_TRUE(central_.requests_to("/api/battle-pass/claim").empty());
}

// The state loaded here gives q1 as an object with some fields left out and some unknown, and q2
// as a bare array whose values are read by position: id, name, description, xp_reward, config,
// progress, target, completed, claimed.
TEST_F(Progression, QuestsReadBothFormsAndFailWithTheirOwnTexts) {
    sign_in();
    set({{"quests",
          {{"date", "2024-05-01"},
           {"extra", 1},
           {"quests",
            Json::array({{{"id", "q1"},
                          {"name", "Minerar"},
                          {"xp_reward", 50},
                          {"progress", 3},
                          {"target", 3},
                          {"completed", true},
                          {"claimed", false},
                          {"other", true}},
                         Json::array({"q2", "Explorar", "Ande", 20, {{"k", 1}}, 1, 5, false, false})})}}}});
    const Reply today = call("quests_today");
    ASSERT_TRUE(today.ok) << today.value;
    // Both forms come out with the same nine fields in the same order. For q1 the absent
    // description becomes "" and the absent config null, while the unknown `extra` and `other` are
    // dropped.
    EXPECT_EQ(
        json::to_compact(today.value),
        R"({"date":"2024-05-01","quests":[{"id":"q1","name":"Minerar","description":"","xp_reward":50,)"
        R"("config":null,"progress":3,"target":3,"completed":true,"claimed":false},)"
        R"({"id":"q2","name":"Explorar","description":"Ande","xp_reward":20,"config":{"k":1},"progress":1,)"
        R"("target":5,"completed":false,"claimed":false}]})");

    // Everything in this body is acceptable except `progress`: 3.0 is a fraction type where an
    // integer is needed. One such field makes the whole list fail, even under status 200.
    central_.set_fault("/api/quests/today",
                       {.status = 200,
                        .body = R"({"date":"d","quests":[{"id":"q","name":"n","xp_reward":1,)"
                                R"("progress":3.0,"target":3,"completed":true,"claimed":false}]})"});
    EXPECT_EQ(call("quests_today").value, "JSON quests invalido: error decoding response body");
    // An empty body under status 200 ends in the same text; it is not taken as a day without
    // quests.
    central_.set_fault("/api/quests/today", {.status = 200, .body = ""});
    EXPECT_EQ(call("quests_today").value, "JSON quests invalido: error decoding response body");
    central_.clear_fault("/api/quests/today");

    central_.clear_requests();
    // The id is a space, a tab and a no-break space. Trimming covers Unicode blanks, so nothing is
    // left, and the command refuses it without sending a request.
    EXPECT_EQ(call("quest_claim", {{"questId", " \t\u00a0"}}).value, "Informe a quest para coletar.");
    EXPECT_TRUE(central_.requests().empty());
    // The em space in front and the plain space behind are both trimmed, so the service receives
    // "q1".
    const Reply claimed = call("quest_claim", {{"questId", "\u2003q1 "}});
    ASSERT_TRUE(claimed.ok) << claimed.value;
    EXPECT_EQ(bodies("/api/quests/claim"), std::vector<std::string>{R"({"quest_id":"q1"})"});
    // This is the first claim, so the total equals the 50 xp that q1 pays.
    EXPECT_EQ(
        claimed.value,
        (Json{
            {"ok", true}, {"quest_id", "q1"}, {"xp_earned", 50}, {"quest_xp_total", 50}, {"claimed", true}}));
    const Reply again = call("quest_claim", {{"questId", "q1"}});
    EXPECT_EQ(again.value, "Missão já coletada.");
    // The status is 200 and `ok` is true, but the remaining claim fields are absent. Success needs
    // the full shape, not just the flag.
    central_.set_fault("/api/quests/claim", {.status = 200, .body = R"({"ok":true})"});
    EXPECT_EQ(call("quest_claim", {{"questId", "q1"}}).value,
              "JSON claim invalido: error decoding response body");
}

TEST_F(Progression, RewardsClaimTrimsChecksAndRejectsWithObjects) {
    // The local check comes before the session is even read.
    for (const Json& args : {Json{{"campaignId", "  "}, {"expectedRevision", 1}, {"requestId", "r"}},
                             Json{{"campaignId", "c"}, {"expectedRevision", 1}, {"requestId", ""}},
                             Json{{"campaignId", "c"}, {"expectedRevision", 0}, {"requestId", "r"}},
                             Json{{"campaignId", "c"}, {"expectedRevision", -1}, {"requestId", "r"}}}) {
        // Each set breaks one rule: a blank campaign id, an empty request id, a revision of 0 and
        // a negative one. Revisions therefore start at 1 here.
        const Reply reply = call("rewards_claim", args);
        EXPECT_EQ(reply.value, (Json{{"code", "invalid_request"},
                                     {"message", "Campanha, revisão e request_id são obrigatórios."}}))
            << args;
    }
    // 2.5 fails earlier, while the arguments are being read as integers. That is why the answer is
    // a plain string and not the campaign's error object.
    const Reply fraction =
        call("rewards_claim", {{"campaignId", "c"}, {"expectedRevision", 2.5}, {"requestId", "r"}});
    EXPECT_TRUE(fraction.value.is_string());

    sign_in();
    set({{"rewards",
          {{"campaign", {{"id", "c1"}, {"status", "active"}, {"revision", 3}}},
           {"server_date", "2024-05-01"},
           {"days",
            Json::array({{{"day_number", 1}, {"status", "available"}, {"xp_amount", 50}, {"cash_amount", 10}},
                         {{"day_number", 2}, {"status", "waiting"}}})}}}});
    // Both ids are trimmed, no-break space included, before they go into the body.
    const Reply claimed = call(
        "rewards_claim", {{"campaignId", " \tc1 "}, {"expectedRevision", 3}, {"requestId", "\u00a0r1\t"}});
    ASSERT_TRUE(claimed.ok) << claimed.value;
    EXPECT_EQ(bodies("/api/rewards/claim"),
              std::vector<std::string>{R"({"campaign_id":"c1","expected_revision":3,"request_id":"r1"})"});
    EXPECT_EQ(claimed.value.at("claim").at("request_id"), "r1");
    // The claim reply carries the campaign state after the claim as well, with day 1 already moved
    // from "available" to "claimed".
    EXPECT_EQ(claimed.value.at("state").at("days").at(0).at("status"), "claimed");

    set({{"rewards_bump_revision", true}});
    // The bump raised the campaign from revision 3 to 4, so the number that worked a moment ago is
    // now refused.
    const Reply stale =
        call("rewards_claim", {{"campaignId", "c1"}, {"expectedRevision", 3}, {"requestId", "r2"}});
    // A refusal by the service adds the HTTP status and the current revision to the object. Errors
    // raised locally carry only `code` and `message`.
    EXPECT_EQ(stale.value, (Json{{"code", "stale_revision"},
                                 {"message", "A campanha mudou."},
                                 {"status", 409},
                                 {"current_revision", 4}}));

    central_.set_fault("/api/rewards/current", {.status = 200, .body = ""});
    const Reply empty = call("rewards_current");
    EXPECT_EQ(empty.value.at("code"), "invalid_response");
    EXPECT_TRUE(empty.value.at("message").get<std::string>().starts_with(
        "Resposta inválida da Central de Recompensas: "));
    // The object at the start is valid JSON, but a stray x follows it. The whole body has to
    // parse, so a good beginning is not enough.
    central_.set_fault("/api/rewards/current", {.status = 200, .body = R"({"server_date":"d"} x)"});
    EXPECT_EQ(call("rewards_current").value.at("code"), "invalid_response");
    central_.clear_fault("/api/rewards/current");
    const Reply current = call("rewards_current");
    ASSERT_TRUE(current.ok) << current.value;
    // Revision 4 shows that the bump lasted and that the faults set above left the campaign state
    // untouched.
    EXPECT_EQ(current.value.at("campaign").at("revision"), 4);

    // Both steps are needed: with only the access token expired, the refresh token could still
    // renew the session. The code is then the same as without a session, but the message differs.
    central_.expire_access_tokens();
    central_.revoke_refresh_tokens();
    const Reply expired = call("rewards_current");
    EXPECT_EQ(expired.value,
              (Json{{"code", "not_authenticated"}, {"message", "Sessao expirada. Faca login novamente."}}));
}

TEST_F(Progression, RewardsTransferFailureIsANetworkErrorWhateverTheAddressSays) {
    sign_in();
    // A port nothing listens on, under a path holding both words the old test looked for.
    FakeCentral closed;
    // The address is taken while the server is still running, because stop() then gives the port
    // up.
    const std::string address = closed.url() + "/sessao-login";
    closed.stop();
    // Changed only after sign_in(), so the session comes from the working service while the claim
    // goes to the closed address. The message checked below proves that the command used the new
    // value.
    test::EnvVar central_url("VTX_CENTRAL_URL", address);
    const Reply reply =
        call("rewards_claim", {{"campaignId", "c"}, {"expectedRevision", 1}, {"requestId", "r"}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value.at("code"), "network_error");
    EXPECT_TRUE(reply.value.at("message").get<std::string>().starts_with("Falha de rede (" + address));
    // No HTTP answer arrived, so there is no status to report.
    EXPECT_FALSE(reply.value.contains("status"));
}

}  // namespace
}  // namespace vtx
