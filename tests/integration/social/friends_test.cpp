// The friends, likes and referral commands through the dispatcher against the fake central service:
// what each sends, how each answer reaches the page, and how each failure reads.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_fixture.hpp"

namespace vtx {
namespace {

using test::FakeCentral;
using Json = FakeCentral::Json;

// Runs the friends, likes and referral commands between two accounts, the fake's default player
// Ana and Bruno, whom the fixture adds. Some tests replace one answer with a fixed body to see how
// records are read and errors worded; others leave the fake to its own rules and switch between
// the players by signing in again. Refusals by the application and verdicts by the service are
// kept apart: a service that says "ok": false still makes a successful reply.
constexpr std::string_view kBruno = "bruno@vantorix.test";
// The common end of the decoding errors; the tests put the prefix of each group of commands in
// front of it.
constexpr std::string_view kUndecodable = "error decoding response body";

// Fixture with a second player and helpers that keep the tables short: ids by e-mail, scenarios,
// one-time answers and the log as lines of text.
class FriendsCommands : public test::CommandTest {
  protected:
    // GoogleTest calls only this override, so the base's SetUp has to be called by hand, and it
    // comes first so that its setup is done before the account is added.
    void SetUp() override {
        CommandTest::SetUp();
        central_.add_account(FakeCentral::Account{.email = std::string(kBruno), .password = "senha-do-bruno",
                                                  .username = "Bruno"});
    }

    // Asks the fake for the id, so the tests don't depend on the order in which accounts were
    // added.
    std::int64_t id_of(std::string_view email) { return central_.player(email)["id"].get<std::int64_t>(); }

    // Applies a scenario and shows the fake's own message if it is refused. A failed ASSERT
    // returns from this helper only: the test is marked as failed but goes on running.
    void scenario(const Json& s) {
        auto error = central_.apply_scenario(s);
        ASSERT_FALSE(error) << *error;
    }

    // A path's normal answer replaced by this status and body, once.
    void answer_once(std::string path, int status, std::string body, std::string type = "application/json") {
        // Limited to one use, so the next request to the same path gets the fake's normal answer
        // and no clearing is needed between rows.
        central_.set_fault(std::move(path), FakeCentral::Fault{.status = status, .body = std::move(body),
                                                               .content_type = std::move(type), .times = 1});
    }

    // The requests sent beside the sign-in, as "METHOD target body".
    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        // Method, target and body are joined with single spaces, and the last space is left out
        // when there is no body, so "GET /api/friends" has no trailing blank.
        for (const auto& r : central_.requests())
            lines.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
        return lines;
    }

    // The member names in the order the object holds them, for checks where the order counts but
    // the values don't.
    static std::vector<std::string> keys(const Json& object) {
        std::vector<std::string> out;
        for (const auto& [key, value] : object.items())
            out.push_back(key);
        return out;
    }
};

// Compares the whole request as one line of text. The rows fix how input is cleaned before
// sending: searches and user names are trimmed, and ids are passed on as they are.
TEST_F(FriendsCommands, EachCommandSendsItsRequest) {
    sign_in();
    const std::int64_t bruno = id_of(kBruno);
    struct Case {
        std::string command;
        Json args;
        std::string request;
    };
    // Queries are percent-encoded byte by byte: "é" is two bytes in UTF-8 and becomes %C3%A9, a
    // space becomes %20 and "&" becomes %26, so it cannot start a new parameter. When both a
    // player id and a name are given, both are sent; a null name is left out of the body. Request
    // ids may be negative or as large as 9223372036854775807, the greatest signed 64-bit number.
    // In the format strings a doubled brace stands for one.
    const std::vector<Case> cases = {
        {"friends_list", Json::object(), "GET /api/friends"},
        {"friends_search", {{"query", " Bru "}}, "GET /api/friends?q=Bru"},
        {"friends_search", {{"query", "éa"}}, "GET /api/friends?q=%C3%A9a"},
        {"friends_search", {{"query", "a b&c"}}, "GET /api/friends?q=a%20b%26c"},
        {"friends_add", {{"username", "  Bruno  "}}, R"(POST /api/friends {"username":"Bruno"})"},
        {"friends_add", {{"playerId", 42}, {"username", "Alex"}}, R"(POST /api/friends {"player_id":42,"username":"Alex"})"},
        {"friends_add", {{"playerId", bruno}, {"username", nullptr}}, fmt::format(R"(POST /api/friends {{"player_id":{}}})", bruno)},
        {"friends_accept_request", {{"requestId", -3}}, "POST /api/friends/requests/-3/accept"},
        {"friends_reject_request", {{"requestId", 7}}, "POST /api/friends/requests/7/reject"},
        {"friends_cancel_request", {{"requestId", 9223372036854775807}}, "DELETE /api/friends/requests/9223372036854775807"},
        {"friends_remove", {{"friendId", -9}}, "DELETE /api/friends/-9"},
        {"player_like_status", {{"playerId", bruno}}, fmt::format("GET /api/player/{}/likes", bruno)},
        {"player_like_toggle", {{"playerId", bruno}}, fmt::format("POST /api/player/{}/like", bruno)},
        {"referrals_get_me", Json::object(), "GET /api/referrals/me"},
        {"referrals_get_top", Json::object(), "GET /api/referrals/top"},
    };
    for (const Case& c : cases) {
        // Drops the sign-in and the earlier rows, so the log holds just this row's request.
        central_.clear_requests();
        (void)call(c.command, c.args);
        // Comparing the whole list also proves that exactly one request went out.
        EXPECT_EQ(sent(), std::vector<std::string>{c.request}) << c.command << " " << c.args;
        for (const auto& r : central_.requests()) {
            EXPECT_EQ(r.header("Authorization"), "Bearer ***") << c.command;
            // Only the request with a body says what it is; the like toggle sends neither.
            EXPECT_EQ(r.header("Content-Type").has_value(), !r.body.empty()) << c.command;
        }
    }
}

// The order of the checks is what this test fixes: types first, then the input, then the session.
// A search that is too short therefore succeeds with no results even for a signed-out player,
// while "abc" gets as far as the login error.
TEST_F(FriendsCommands, ShortSearchesAndEmptyAddsSendNothing) {
    // No session either: these answer before one is needed.
    struct Case {
        std::string command;
        Json args;
        bool ok;
        // Either the whole result or, for a refusal, the error text as a JSON string.
        Json answer;
    };
    const std::string no_player = "Informe o jogador para adicionar.";
    // A search needs three bytes after trimming, counted as bytes and not as letters: "é" alone
    // has two and is not sent, while "éa" with three was sent in the test above. Trimming covers
    // Unicode spaces too, so U+3000 and U+00A0 around "a" leave a single byte. Without a name, a
    // player id has to be positive to count as a player.
    const std::vector<Case> cases = {
        {"friends_search", {{"query", "  ab  "}}, true, Json{{"results", Json::array()}}},
        {"friends_search", {{"query", "é"}}, true, Json{{"results", Json::array()}}},
        {"friends_search", {{"query", "\u3000a\u00a0"}}, true, Json{{"results", Json::array()}}},
        {"friends_add", {{"username", "   "}}, false, no_player},
        {"friends_add", {{"playerId", 0}}, false, no_player},
        {"friends_add", {{"playerId", -5}}, false, no_player},
        {"friends_add", Json::object(), false, no_player},
        {"friends_list", Json::object(), false, "Faca login para usar amigos."},
        {"friends_search", {{"query", "abc"}}, false, "Faca login para usar amigos."},
        {"player_like_status", {{"playerId", 1}}, false, "Faca login."},
        {"referrals_get_me", Json::object(), false, "Faca login."},
    };
    for (const Case& c : cases) {
        Reply reply = call(c.command, c.args);
        EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.args;
        EXPECT_EQ(reply.value, c.answer) << c.command << " " << c.args;
    }
    // Wrong types are the dispatcher's refusals, before anything else.
    for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
             {"player_like_status", {{"playerId", 1.5}}},
             {"friends_accept_request", {{"requestId", "3"}}},
             {"friends_add", {{"playerId", 9223372036854775808ull}}}}) {
        Reply reply = call(command, args);
        EXPECT_FALSE(reply.ok);
        EXPECT_TRUE(reply.value.get<std::string>().starts_with("invalid args `")) << reply.value;
    }
    // Covers both loops, since nothing was cleared in between and no sign-in was made.
    EXPECT_TRUE(central_.requests().empty());
}

// The records reach the page with every member in its order: absent ones null, unknown ones gone.
TEST_F(FriendsCommands, AnswersKeepTheirRecordsShape) {
    sign_in();
    // The members are deliberately out of order and partly absent, so a reply that merely copied
    // the answer would not match the expected text below.
    const std::string friend_json =
        R"({"role":"admin","nick_font":"pixel","status_text":"","online":true,"username":"Bruno","uuid":"u-2","id":-2,)"
        R"("frame":{"id":"f1","data":{"url":"x.png","kind":["a",1]}},"activity":null})";
    // The incoming request is given as an array, read by position as id, player and created_at,
    // with a whole friend object nested in it.
    answer_once("/api/friends", 200,
                R"({"extra":1,"requests_outgoing":[],"online_count":1,"friends":[)" + friend_json +
                    R"(],"requests_incoming":[[5,)" + friend_json + R"(,"2026-01-01"]]})");
    Reply list = call("friends_list");
    ASSERT_TRUE(list.ok) << list.value;
    // "extra" is gone, and online_count moves to second place although the answer had it after
    // requests_outgoing.
    EXPECT_EQ(keys(list.value), (std::vector<std::string>{"friends", "online_count", "requests_incoming", "requests_outgoing"}));
    // What is absent at the top, such as last_seen_at or banner, is written as null, and so is the
    // frame's missing name. The frame's "data" is free-form and is kept as it came, mixed array
    // included.
    const Json expected_friend = Json::parse(
        R"({"id":-2,"uuid":"u-2","username":"Bruno","online":true,"status_text":"","activity":null,"last_seen_at":null,)"
        R"("frame":{"id":"f1","name":null,"data":{"url":"x.png","kind":["a",1]}},"nameplate":null,"banner":null,)"
        R"("nick_color":null,"nick_effect":null,"nick_font":"pixel"})");
    // Dumped text is compared so that a wrong order of members fails as well.
    EXPECT_EQ(list.value["friends"][0].dump(), expected_friend.dump());
    EXPECT_EQ(list.value["requests_incoming"][0].dump(),
              Json({{"id", 5}, {"player", expected_friend}, {"created_at", "2026-01-01"}}).dump());

    // A search result is a smaller record than a friend: the banner in this answer is dropped
    // because the result has no such member, while frame and nameplate are filled in as null.
    answer_once("/api/friends", 200, R"({"results":[{"relation":"none","online":false,"username":"Bia","uuid":"u","id":3,"banner":{"id":"b"}}]})");
    Reply search = call("friends_search", {{"query", "bia"}});
    ASSERT_TRUE(search.ok) << search.value;
    EXPECT_EQ(search.value.dump(),
              R"({"results":[{"id":3,"uuid":"u","username":"Bia","online":false,"relation":"none","frame":null,"nameplate":null}]})");

    answer_once("/api/friends/7", 200, R"({"message":"Feito.","ok":false})");
    Reply removed = call("friends_remove", {{"friendId", 7}});
    ASSERT_TRUE(removed.ok) << removed.value;
    // The service's false is passed on inside a successful reply, and the absent auto_accepted
    // becomes false.
    EXPECT_EQ(removed.value.dump(), R"({"ok":false,"message":"Feito.","auto_accepted":false})");

    const std::string likes_path = fmt::format("/api/player/{}/likes", id_of(kBruno));
    answer_once(likes_path, 200, R"({"can_like":true,"liked_by_me":false,"like_count":4,"x":0})");
    Reply likes = call("player_like_status", {{"playerId", id_of(kBruno)}});
    ASSERT_TRUE(likes.ok) << likes.value;
    EXPECT_EQ(likes.value.dump(), R"({"like_count":4,"liked_by_me":false,"can_like":true})");
}

// Bodies the records refuse, and unsuccessful answers, as the page reads them.
TEST_F(FriendsCommands, UnreadableAndRefusedAnswers) {
    sign_in();
    const std::string friends_bad = fmt::format("JSON amigos invalido: {}", kUndecodable);
    const std::string action_bad = fmt::format("JSON resposta invalida: {}", kUndecodable);
    const std::string likes_bad = fmt::format("JSON curtidas invalido: {}", kUndecodable);
    // Kept without its outer braces so that rows can put online_count in front of it: missing,
    // negative or given twice.
    const std::string list_base = R"("friends":[],"requests_incoming":[],"requests_outgoing":[])";
    struct Case {
        std::string path;
        std::string command;
        Json args;
        int status;
        std::string body;
        std::string text;
        // Comes last with a default, so that only the rows with a plain text or HTML answer have
        // to name it.
        std::string type = "application/json";
    };
    // Each unreadable row breaks one thing in an otherwise acceptable answer: a required member is
    // missing, a count is -1, an id is 1.5, a frame's id is a number. One bad friend makes the
    // whole list unreadable; it is not skipped. For error statuses a JSON "detail" is shown by
    // itself and other bodies follow the status line, except for the 500 row, whose detail is
    // replaced by a general message.
    const std::vector<Case> cases = {
        {"/api/friends", "friends_list", {}, 200, "{" + list_base + "}", friends_bad},
        {"/api/friends", "friends_list", {}, 200, R"({"online_count":-1,)" + list_base + "}", friends_bad},
        {"/api/friends", "friends_list", {}, 200, R"({"online_count":1,"online_count":1,)" + list_base + "}", friends_bad},
        {"/api/friends", "friends_list", {}, 200,
         R"({"online_count":0,"requests_incoming":[],"requests_outgoing":[],"friends":[{"id":1,"uuid":"u","username":"A","online":true}]})",
         friends_bad},
        {"/api/friends", "friends_list", {}, 200,
         R"({"online_count":0,"requests_incoming":[],"requests_outgoing":[],"friends":[{"id":1.5,"uuid":"u","username":"A","online":true,"status_text":""}]})",
         friends_bad},
        {"/api/friends", "friends_list", {}, 200,
         R"({"online_count":0,"requests_incoming":[],"requests_outgoing":[],"friends":[{"id":1,"uuid":"u","username":"A","online":true,"status_text":"","frame":{"id":12}}]})",
         friends_bad},
        {"/api/friends", "friends_list", {}, 200,
         R"({"online_count":0,"requests_incoming":[],"requests_outgoing":[],"friends":[{"id":1,"uuid":"u","username":"A","online":true,"status_text":"","activity":{"type":"playing","modpack_id":"x"}}]})",
         friends_bad},
        {"/api/friends", "friends_search", {{"query", "abc"}}, 200,
         R"({"results":[{"id":1,"uuid":"u","username":"A","online":true}]})", "JSON busca invalido: " + std::string(kUndecodable)},
        {"/api/friends", "friends_add", {{"username", "Bruno"}}, 200, "", action_bad},
        {"/api/friends/requests/4/accept", "friends_accept_request", {{"requestId", 4}}, 204, "", action_bad},
        {"/api/player/3/likes", "player_like_status", {{"playerId", 3}}, 200, R"({"like_count":1,"liked_by_me":true})", likes_bad},
        {"/api/player/3/likes", "player_like_status", {{"playerId", 3}}, 200, R"({"like_count":-1,"liked_by_me":true,"can_like":true})", likes_bad},
        {"/api/player/3/like", "player_like_toggle", {{"playerId", 3}}, 404, R"({"detail":"Jogador sumiu."})", "Jogador sumiu."},
        {"/api/player/3/like", "player_like_toggle", {{"playerId", 3}}, 404, "sem json", "HTTP 404 Not Found: sem json", "text/plain"},
        {"/api/friends/8", "friends_remove", {{"friendId", 8}}, 404, "<html>nada</html>", "HTTP 404 Not Found: <html>nada</html>", "text/html"},
        {"/api/friends", "friends_list", {}, 500, R"({"detail":"Internal Server Error"})", "Erro no servidor. Tente novamente."},
    };
    for (const Case& c : cases) {
        // Every row makes exactly one request to its path, so the one-time answer is used up
        // before the next row sets its own.
        answer_once(c.path, c.status, c.body, c.type);
        Reply reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command << " " << c.body;
        EXPECT_EQ(reply.value, c.text) << c.command << " " << c.body;
    }
}

// First a single refusal, where renewing the token and repeating the request succeeds unnoticed by
// the page; then two in a row, where the repeat is refused as well and the player is told to log
// in again.
TEST_F(FriendsCommands, OneRenewalAfterARefusedToken) {
    sign_in();
    central_.reject_valid_tokens(1);
    Reply renewed = call("friends_list");
    ASSERT_TRUE(renewed.ok) << renewed.value;
    EXPECT_EQ(central_.requests_to("/api/auth/refresh").size(), 1u);
    // Two because the refused request is sent again with the new token.
    EXPECT_EQ(central_.requests_to("/api/friends").size(), 2u);

    // Starts the count afresh, so the checks below see only the second command.
    central_.clear_requests();
    central_.reject_valid_tokens(2);
    Reply expired = call("player_like_status", {{"playerId", id_of(kBruno)}});
    EXPECT_FALSE(expired.ok);
    EXPECT_EQ(expired.value, "Sessao expirada. Faca login novamente.");
    // Still two and not three: the second refusal is final.
    EXPECT_EQ(central_.requests_to(fmt::format("/api/player/{}/likes", id_of(kBruno))).size(), 2u);
}

// The fake's own rules: requests, the one that accepts at once, and likes, with the service's
// verdicts passed on as answers.
TEST_F(FriendsCommands, RequestsFriendshipsAndLikesAgainstTheModel) {
    // Both ids are taken before any sign-in, since the test changes sides halfway and needs each
    // player as a target.
    const std::int64_t ana = id_of(FakeCentral::default_account().email);
    const std::int64_t bruno = id_of(kBruno);
    sign_in(kBruno);
    Reply asked = call("friends_add", {{"username", "ana"}});
    ASSERT_TRUE(asked.ok) << asked.value;
    EXPECT_EQ(asked.value["ok"], true);
    EXPECT_EQ(asked.value["auto_accepted"], false);
    // Asking twice is not an error for the page: the command succeeds and carries the service's
    // "ok": false.
    Reply again = call("friends_add", {{"playerId", ana}});
    ASSERT_TRUE(again.ok) << again.value;
    EXPECT_EQ(again.value["ok"], false);
    Reply found = call("friends_search", {{"query", "an"}});
    ASSERT_TRUE(found.ok);  // two bytes: no request
    EXPECT_TRUE(found.value["results"].empty());
    // The same player searched with three letters does reach the service; the capital letter still
    // finds the account "ana", and the relation shows the request that is waiting.
    found = call("friends_search", {{"query", "Ana"}});
    ASSERT_TRUE(found.ok) << found.value;
    ASSERT_EQ(found.value["results"].size(), 1u);
    EXPECT_EQ(found.value["results"][0]["relation"], "pending_sent");

    // Ana asks back: that accepts Bruno's request at once.
    sign_in();
    // Read before answering, to prove that Bruno's request is visible from Ana's side and that it
    // is the one about to be accepted.
    Reply mine = call("friends_list");
    ASSERT_TRUE(mine.ok) << mine.value;
    ASSERT_EQ(mine.value["requests_incoming"].size(), 1u);
    EXPECT_EQ(mine.value["requests_incoming"][0]["player"]["username"], "Bruno");
    Reply back = call("friends_add", {{"playerId", bruno}});
    ASSERT_TRUE(back.ok) << back.value;
    EXPECT_EQ(back.value["auto_accepted"], true);
    // The request has to turn into a friendship: one friend more and no incoming request left
    // behind.
    mine = call("friends_list");
    ASSERT_EQ(mine.value["friends"].size(), 1u);
    EXPECT_TRUE(mine.value["requests_incoming"].empty());

    // Adding oneself is refused with an error reply, unlike the repeated request above, which came
    // back as a normal answer.
    Reply self_add = call("friends_add", {{"playerId", ana}});
    EXPECT_FALSE(self_add.ok);
    EXPECT_EQ(self_add.value, "Você não pode adicionar a si mesmo.");

    Reply like = call("player_like_toggle", {{"playerId", bruno}});
    ASSERT_TRUE(like.ok) << like.value;
    EXPECT_EQ(like.value.dump(), R"({"like_count":1,"liked_by_me":true,"can_like":true})");
    // Ana's own count stays at 0 after she liked Bruno, and can_like is false for herself, which
    // is why the toggle below fails.
    Reply self = call("player_like_status", {{"playerId", ana}});
    EXPECT_EQ(self.value.dump(), R"({"like_count":0,"liked_by_me":false,"can_like":false})");
    Reply self_like = call("player_like_toggle", {{"playerId", ana}});
    EXPECT_FALSE(self_like.ok);

    Reply removed = call("friends_remove", {{"friendId", bruno}});
    ASSERT_TRUE(removed.ok) << removed.value;
    EXPECT_EQ(removed.value["ok"], true);
    // Asks for the list again instead of relying on the answer to the removal.
    EXPECT_TRUE(call("friends_list").value["friends"].empty());
}

// Presence: online while the last report is younger than the window, with what it said it plays.
TEST_F(FriendsCommands, PresenceReportsMakeFriendsOnline) {
    // The pair is built with Json::array because two strings in plain braces would be taken as a
    // member name and its value, giving an object where a list is wanted.
    scenario({{"friends", {{"friendships", Json::array({Json::array({"ana@vantorix.test", std::string(kBruno)})})}}}});
    // The report has to come from Bruno's session; Ana then signs in and sees its effect in her
    // list.
    sign_in(kBruno);
    ASSERT_TRUE(call("friends_set_playing", {{"modpackId", "gravemire"}, {"modpackName", "Gravemire"}}).ok);
    sign_in();
    Reply list = call("friends_list");
    ASSERT_TRUE(list.ok) << list.value;
    EXPECT_EQ(list.value["online_count"], 1);
    EXPECT_EQ(list.value["friends"][0]["online"], true);
    EXPECT_EQ(list.value["friends"][0]["activity"].dump(),
              R"({"type":"playing","modpack_id":"gravemire","modpack_name":"Gravemire"})");

    // With a window of 0 ms no report is young enough any more, so Bruno goes offline without any
    // waiting in the test.
    scenario({{"friends", {{"presence_window_ms", 0}}}});
    list = call("friends_list");
    EXPECT_EQ(list.value["online_count"], 0);
    EXPECT_EQ(list.value["friends"][0]["online"], false);
    // The activity disappears together with the online state, although the report that carried it
    // is still the latest one.
    EXPECT_TRUE(list.value["friends"][0]["activity"].is_null());
}

// The referral answers may come bare or wrapped, and both commands bring them into one shape. Each
// table feeds whole documents to the fake and compares either the complete reply or the start of
// the error.
TEST_F(FriendsCommands, ReferralEnvelopes) {
    sign_in();
    const std::string no_referral = R"({"referral":null,"validated_referral_count":0,"pending_referral_count":0})";
    const std::string me_bad = "JSON de indicações inválido: ";
    struct Case {
        std::string document;
        bool ok;
        std::string answer;  // the whole answer, or how the error begins
    };
    // When "data" is present it alone is read: in the third row the referral beside it is ignored
    // and the reply has none. A status that is not known becomes "unknown", but a missing one
    // makes the document unreadable. A count may be null and then reads as 0, while -1 is refused.
    // A missing referrer turns into empty strings, a null one is refused.
    const std::vector<Case> me_cases = {
        {"null", true, no_referral},
        {R"({"data":null})", true, no_referral},
        {R"({"data":{"validated_referral_count":3},"referral":{"status":"validated"}})", true,
         R"({"referral":null,"validated_referral_count":3,"pending_referral_count":0})"},
        {R"({"referral":{"status":"expired","referrer":{"uuid":"u","username":"Bia"},"created_at":"c"},"pending_referral_count":2})",
         true,
         R"({"referral":{"status":"unknown","referrer":{"uuid":"u","username":"Bia"},"created_at":"c","validated_at":null},"validated_referral_count":0,"pending_referral_count":2})"},
        {R"({"referral":{"status":"pending"},"validated_referral_count":null})", true,
         R"({"referral":{"status":"pending","referrer":{"uuid":"","username":""},"created_at":null,"validated_at":null},"validated_referral_count":0,"pending_referral_count":0})"},
        {R"({"referral":{"referrer":{"username":"Bia"}},"validated_referral_count":1})", false, me_bad},
        {R"({"validated_referral_count":-1})", false, me_bad},
        {R"("texto")", false, me_bad},
        {R"({"referral":{"status":"pending","referrer":null}})", false, me_bad},
        // Of the keys given twice only the record's own members make the document unreadable.
        {R"({"x":1,"x":2,"data":{"y":[],"y":{},"referral":{"status":"pending","z":0,"z":1},"pending_referral_count":4}})",
         true,
         R"({"referral":{"status":"pending","referrer":{"uuid":"","username":""},"created_at":null,"validated_at":null},"validated_referral_count":0,"pending_referral_count":4})"},
        {R"({"data":{"pending_referral_count":1,"pending_referral_count":1}})", false, me_bad},
        {R"({"referral":{"status":"pending","status":"pending"}})", false, me_bad},
    };
    for (const Case& c : me_cases) {
        // Replaces the document the fake serves for this path, so each row overrides the one
        // before it.
        scenario({{"referrals", {{"me", c.document}}}});
        Reply reply = call("referrals_get_me");
        EXPECT_EQ(reply.ok, c.ok) << c.document << " " << reply.value;
        // A success is compared in full; for an error only the prefix is fixed, because the detail
        // after it depends on what was wrong with the document.
        if (c.ok)
            EXPECT_EQ(reply.value.dump(), c.answer) << c.document;
        else
            EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.answer)) << c.document << " " << reply.value;
    }

    const std::string ranked = R"({"entries":[{"rank":1,"player":{"uuid":"u","username":"Bia"},"validated_referral_count":5}]})";
    // The same entry as in the expected text plus an unknown "x", so the rows that use it also
    // show that such members are dropped.
    const std::string entry = R"({"rank":1,"player":{"uuid":"u","username":"Bia"},"validated_referral_count":5,"x":1})";
    const std::string empty = R"({"entries":[]})";
    const std::string top_bad = "JSON do ranking de indicações inválido: ";
    // The list is accepted in four places: as the document itself, under "entries", under "data",
    // and under "entries" inside "data". Null or no list at all gives an empty ranking, but a bare
    // number is refused. In an entry a missing rank reads as 0 while a null rank is an error. Keys
    // given twice matter only when the record reads them: "total" twice is harmless, "player" or
    // "entries" twice is not.
    const std::vector<Case> top_cases = {
        {"[" + entry + "]", true, ranked},
        {R"({"total":1,"entries":[)" + entry + "]}", true, ranked},
        {R"({"data":[)" + entry + "]}", true, ranked},
        {R"({"data":{"entries":[)" + entry + "]}}", true, ranked},
        {R"({"entries":null})", true, empty},
        {"{}", true, empty},
        {"null", true, empty},
        {R"([{"player":{"username":"Bia"}}])", true,
         R"({"entries":[{"rank":0,"player":{"uuid":"","username":"Bia"},"validated_referral_count":0}]})"},
        {R"([{"rank":null}])", false, top_bad},
        {R"([{"rank":1,"player":{"uuid":"u"},"player":{"uuid":"v"}}])", false, top_bad},
        {R"({"total":1,"total":2,"entries":[)" + entry + R"(],"x":[1],"x":[2]})", true, ranked},
        {R"({"data":[{"rank":1,"y":1,"y":2,"player":{"uuid":"u","username":"Bia","v":1,"v":2},"validated_referral_count":5}]})",
         true, ranked},
        {R"({"data":{"entries":[],"entries":[]}})", false, top_bad},
        {"3", false, top_bad},
    };
    for (const Case& c : top_cases) {
        scenario({{"referrals", {{"top", c.document}}}});
        Reply reply = call("referrals_get_top");
        EXPECT_EQ(reply.ok, c.ok) << c.document << " " << reply.value;
        if (c.ok)
            EXPECT_EQ(reply.value.dump(), c.answer) << c.document;
        else
            EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.answer)) << c.document << " " << reply.value;
    }

    // An error status takes precedence over the document set by the last row. The service's own
    // text reaches the page here, although this is a server error like the 500 in the table of
    // refused answers.
    answer_once("/api/referrals/top", 503, R"({"detail":"Ranking fora do ar."})");
    Reply down = call("referrals_get_top");
    EXPECT_FALSE(down.ok);
    EXPECT_EQ(down.value, "Ranking fora do ar.");
}

}  // namespace
}  // namespace vtx
