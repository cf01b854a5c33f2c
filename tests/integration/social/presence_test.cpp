// The game activity slot and the presence report, through the three presence commands and the report
// itself, against the fake central service.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>

#include "base/runtime.hpp"
#include "central/session.hpp"
#include "social/presence.hpp"
#include "support/command_fixture.hpp"
#include "support/time_scale.hpp"

namespace vtx {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using social::GameActivity;
using test::FakeCentral;

// The tests match recorded requests by this path, install faults on it and build the expected
// network-failure text from it, so it must stay equal to the path the report really posts to.
constexpr std::string_view kPresencePath = "/api/friends/presence";
constexpr std::string_view kFriendsSignInText = "Faca login para usar amigos.";
constexpr std::string_view kPresenceExpired = "Sessao expirada. Faca login novamente.";
// Bodies are compared as text, not as parsed JSON, so the alphabetical member order and the
// absence of spaces are part of the expectation.
constexpr std::string_view kGravemireActivity =
    R"({"activity":{"modpack_id":"gravemire","modpack_name":"Gravemire","type":"playing"}})";

// Two ways lead to the endpoint here: call() takes the whole command path through the dispatcher,
// while report() starts the report coroutine directly and so can pass arguments that no command
// offers. What was sent is then read back from the fake service, and what was kept from the
// activity slot.
class FriendsPresence : public test::CommandTest {
  protected:
    static void SetUpTestSuite() {
        test::shorten_periods();
        CommandTest::SetUpTestSuite();
    }
    void SetUp() override {
        CommandTest::SetUp();
        // The slot lives outside the fixture object, so a pair left by an earlier test would still
        // be there. The first ping of a test would then send that pair instead of "{}".
        social::clear_game_activity();
    }
    void TearDown() override {
        social::clear_game_activity();
        CommandTest::TearDown();
    }

    // The bodies sent to the presence endpoint, as they went out.
    std::vector<std::string> sent_bodies() const {
        std::vector<std::string> bodies;
        // Counts each attempt in order of arrival, refused ones included. That differs from
        // presence_reports(), which stays empty when the token was refused.
        for (const auto& r : central_.requests_to(kPresencePath))
            bodies.push_back(r.body);
        return bodies;
    }

    // Runs the coroutine on the runtime's executor and blocks the calling thread until it ends, so
    // it must be called from the test thread and not from a task of that executor. A failed report
    // comes back as the Result; an exception is rethrown by get().
    static Result<void> report(std::optional<GameActivity> activity, bool clear) {
        // The completion handler holds its own reference. The future can become ready while
        // set_value is still running on the other thread, and a promise living on this stack could
        // then be destroyed under it.
        auto promise = std::make_shared<std::promise<Result<void>>>();
        auto future = promise->get_future();
        asio::co_spawn(runtime::executor(), social::report_friends_presence(std::move(activity), clear),
                       [promise](std::exception_ptr e, Result<void> done) {
                           // The pointer is null when the coroutine returned normally; only then
                           // does the result hold its answer.
                           if (e)
                               promise->set_exception(e);
                           else
                               promise->set_value(std::move(done));
                       });
        // A hung report would otherwise block the run without end. Aborting stops the whole
        // process, since the coroutine would still be using the service and the slot during later
        // tests.
        if (future.wait_for(60s) != std::future_status::ready) {
            std::fprintf(stderr, "a presence report did not finish within 60 s\n");
            std::abort();
        }
        return future.get();
    }
};

// Seven calls lead to six sendings: the one with the missing name adds none. The expected list
// below follows the calls in order, so a new call in the middle needs its body at the same place.
TEST_F(FriendsPresence, CommandsFillEmptyAndReportTheSlot) {
    sign_in();
    Reply ping = call("friends_presence_ping");
    ASSERT_TRUE(ping.ok) << ping.value;
    EXPECT_TRUE(ping.value.is_null());

    Reply set = call("friends_set_playing", {{"modpackId", "gravemire"}, {"modpackName", "Gravemire"}});
    ASSERT_TRUE(set.ok) << set.value;
    EXPECT_TRUE(set.value.is_null());
    EXPECT_EQ(social::current_game_activity(), (GameActivity{"gravemire", "Gravemire"}));
    ASSERT_TRUE(call("friends_presence_ping").ok);

    // A missing name is the dispatcher's refusal: nothing is stored or sent.
    Reply half = call("friends_set_playing", {{"modpackId", "outro"}});
    EXPECT_FALSE(half.ok);
    EXPECT_TRUE(half.value.get<std::string>().starts_with("invalid args `modpackName`")) << half.value;
    EXPECT_EQ(social::current_game_activity(), (GameActivity{"gravemire", "Gravemire"}));

    Reply clear = call("friends_clear_playing");
    ASSERT_TRUE(clear.ok) << clear.value;
    EXPECT_TRUE(clear.value.is_null());
    EXPECT_EQ(social::current_game_activity(), std::nullopt);
    // Clearing is announced once. With the slot empty again, this ping sends "{}" and not a second
    // clear_activity.
    ASSERT_TRUE(call("friends_presence_ping").ok);

    // Texts are kept and sent as they are, empty ones too.
    ASSERT_TRUE(call("friends_set_playing", {{"modpackId", ""}, {"modpackName", ""}}).ok);
    // A pair of empty texts is a filled slot, not an empty one: it is reported as an activity,
    // where std::nullopt would give "{}".
    EXPECT_EQ(social::current_game_activity(), (GameActivity{"", ""}));

    const std::vector<std::string> expected = {
        "{}",
        std::string(kGravemireActivity),
        std::string(kGravemireActivity),
        R"({"clear_activity":true})",
        "{}",
        R"({"activity":{"modpack_id":"","modpack_name":"","type":"playing"}})",
    };
    EXPECT_EQ(sent_bodies(), expected);
    // With a valid token each sending is accepted, so the accepted reports and the raw requests
    // must be equally many.
    EXPECT_EQ(central_.presence_reports().size(), expected.size());
    for (const auto& r : central_.requests_to(kPresencePath)) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("Authorization"), "Bearer ***");
    }
}

// A pair given to the report wins over the slot; the clearing sends no pair at all.
TEST_F(FriendsPresence, GivenActivityAndClearingComeBeforeTheSlot) {
    sign_in();
    social::set_game_activity("gravemire", "Gravemire");
    ASSERT_TRUE(report(GameActivity{"outro", "Outro"}, false));
    // Clearing beats even a pair given in the same call: "outro" is dropped and the body holds
    // clear_activity alone.
    ASSERT_TRUE(report(GameActivity{"outro", "Outro"}, true));
    // Only with neither a pair nor the clearing flag does the report fall back to the slot.
    ASSERT_TRUE(report(std::nullopt, false));
    const std::vector<std::string> expected = {
        R"({"activity":{"modpack_id":"outro","modpack_name":"Outro","type":"playing"}})",
        R"({"clear_activity":true})",
        std::string(kGravemireActivity),
    };
    EXPECT_EQ(sent_bodies(), expected);
    // The report itself never writes the slot.
    EXPECT_EQ(social::current_game_activity(), (GameActivity{"gravemire", "Gravemire"}));
}

TEST_F(FriendsPresence, SignedOutNothingIsSentYetTheSlotChanges) {
    Reply set = call("friends_set_playing", {{"modpackId", "gravemire"}, {"modpackName", "Gravemire"}});
    EXPECT_FALSE(set.ok);
    EXPECT_EQ(set.value, kFriendsSignInText);
    // The slot is written although the report fails, and the failure does not roll it back. The
    // clearing below behaves the same way.
    EXPECT_EQ(social::current_game_activity(), (GameActivity{"gravemire", "Gravemire"}));

    Reply ping = call("friends_presence_ping");
    EXPECT_FALSE(ping.ok);
    EXPECT_EQ(ping.value, kFriendsSignInText);

    Reply clear = call("friends_clear_playing");
    EXPECT_FALSE(clear.ok);
    EXPECT_EQ(clear.value, kFriendsSignInText);
    EXPECT_EQ(social::current_game_activity(), std::nullopt);

    // This list is not filtered by path, so it also rules out an attempt to renew a token that
    // does not exist.
    EXPECT_TRUE(central_.requests().empty());
}

// One renewal after a refused token, and never a third sending.
TEST_F(FriendsPresence, RefusedTokenIsRenewedOnce) {
    struct Case {
        const char* name;
        // How many requests with an otherwise valid token the service turns down before it accepts
        // one again.
        int refusals;
        bool refresh_revoked;
        std::optional<std::string_view> error;  // none: success
        std::size_t sendings;
    };
    // With one refusal the first sending fails, the token is renewed and the second is taken: two
    // sendings. With two refusals the second fails as well and the call gives up. With the renewal
    // itself refused there is no new token to send with, so it stays at one.
    const Case cases[] = {
        {"renewed, then taken", 1, false, std::nullopt, 2},
        {"refused again after the renewal", 2, false, kPresenceExpired, 2},
        {"renewal refused", 1, true, kPresenceExpired, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one service, so its refusals, revoked tokens and request log are emptied
        // before the next sign-in.
        central_.reset();
        central_.clear_requests();
        const auto first = sign_in();
        central_.reject_valid_tokens(c.refusals);
        if (c.refresh_revoked)
            central_.revoke_refresh_tokens();

        Reply ping = call("friends_presence_ping");
        if (c.error) {
            EXPECT_FALSE(ping.ok);
            EXPECT_EQ(ping.value, *c.error);
            EXPECT_TRUE(central_.presence_reports().empty());
        } else {
            ASSERT_TRUE(ping.ok) << ping.value;
            // The slot is empty in this test, so the one accepted report is an empty object, even
            // though two sendings went out.
            EXPECT_EQ(central_.presence_reports(),
                      std::vector<FakeCentral::Json>{FakeCentral::Json::object()});
            auto stored = central::load_session();
            // Two layers are checked: the load succeeded, and it found a session.
            ASSERT_TRUE(stored && *stored);
            // The renewed token must also have been stored, not just used for the second sending.
            EXPECT_NE((*stored)->access_token, first.access_token);
        }
        EXPECT_EQ(central_.requests_to(kPresencePath).size(), c.sendings);
        // One renewal in each case: a second refusal does not start another.
        EXPECT_EQ(central_.requests_to("/api/auth/refresh").size(), 1u);
    }
}

// The status decides: a 2xx whose body breaks off is still taken; anything else gives its text.
TEST_F(FriendsPresence, AnswersAreJudgedByTheirStatus) {
    sign_in();
    // The network-failure text holds the full address, so it is taken from the running service.
    const std::string address = central_.url(kPresencePath);
    struct Case {
        const char* name;
        FakeCentral::Fault fault;
        std::optional<std::string> text;  // none: success
        // Set where only the beginning of the text is fixed and the rest is left open.
        bool prefix = false;
    };
    const Case cases[] = {
        {"taken, body cut short",
         {.status = 200, .body = R"({"ok":true,"friends":[1,2,3]})", .cut = true},
         std::nullopt},
        {"refusal with a detail",
         {.status = 400, .body = R"({"detail":"Atividade invalida."})"},
         "Atividade invalida."},
        {"refusal without one",
         {.status = 418, .body = "nada", .content_type = "text/plain"},
         "HTTP 418",
         true},
        {"no answer", {.hang_up = true}, "Falha de rede (" + address + "): ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every answer of the path: the HTTP client may send again on a connection closed unanswered.
        central_.set_fault(std::string(kPresencePath), c.fault);
        social::set_game_activity("gravemire", "Gravemire");
        Reply ping = call("friends_presence_ping");
        // Removed before the checks, so that the early continue cannot carry this fault into the
        // next case.
        central_.clear_fault(kPresencePath);
        if (!c.text) {
            EXPECT_TRUE(ping.ok) << ping.value;
            EXPECT_TRUE(ping.value.is_null());
            continue;
        }
        EXPECT_FALSE(ping.ok);
        // A reply that is not a string is dumped, so it shows up in the failure message instead of
        // making get() throw.
        const std::string text = ping.value.is_string() ? ping.value.get<std::string>() : ping.value.dump();
        if (c.prefix)
            EXPECT_TRUE(text.starts_with(*c.text)) << text;
        else
            EXPECT_EQ(text, *c.text);
        // The slot stays as it was.
        EXPECT_EQ(social::current_game_activity(), (GameActivity{"gravemire", "Gravemire"}));
    }
}

}  // namespace
}  // namespace vtx
