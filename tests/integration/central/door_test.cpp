// The door to the central service against a real loopback HTTP server: the signed-in requests and
// the token renewal, the kinds of failure and their texts, with the session kept by the real session
// store (its file fallback in a temporary data folder).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include "base/runtime.hpp"
#include "central/account.hpp"
#include "central/door.hpp"
#include "central/session.hpp"
#include "config/central_url.hpp"
#include "config/paths.hpp"
#include "support/command_fixture.hpp"
#include "support/eventually.hpp"
#include "support/http_server.hpp"
#include "support/secret_service.hpp"
#include "support/temp_home.hpp"
#include "support/time_scale.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using vtx::central::AuthSession;
using vtx::test::HttpServer;
using vtx::test::TestRequest;
using vtx::test::TestResponse;

// A bare JSON object, which token_answer() inserts without quotes. It describes the same player
// that session() fills in field by field.
constexpr std::string_view kPlayer =
    R"({"id":7,"uuid":"0f3c","username":"Steve","email":"s@example.com","status":"active"})";
constexpr std::string_view kExpired = "Sessao expirada. Faca login novamente.";

// Runs a coroutine on the runtime and waits for it within a bound.
template <class T>
T run(asio::awaitable<T> task) {
    // The completion handler shares the promise, which therefore lives until the result is set.
    // When the coroutine throws, the value passed beside the exception is only a default one and
    // is dropped; future.get() then throws in the test.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(vtx::runtime::executor(), std::move(task), [promise](std::exception_ptr e, T value) {
        if (e)
            promise->set_exception(e);
        else
            promise->set_value(std::move(value));
    });
    // On a timeout there is no T to return, and the coroutine may still be using objects of the
    // test that is waiting, so the whole process stops instead of one test failing.
    if (future.wait_for(60s) != std::future_status::ready) {
        std::fprintf(stderr, "a central request did not finish within 60 s\n");
        std::abort();
    }
    return future.get();
}

// `extra` lands between token_type and player, so it must be empty or whole members ending in a
// comma, such as "yggdrasil":{...}, with that last comma included. The fixed expires_in of 900 is
// what the expiry check in the first test counts with.
std::string token_answer(std::string_view access, std::string_view refresh, std::string_view extra = "") {
    return fmt::format(
        R"({{"access_token":"{}","refresh_token":"{}","expires_in":900,"token_type":"bearer",{}"player":{}}})",
        access, refresh, extra, kPlayer);
}

// Leaves expires_at and yggdrasil unset; a test that needs one sets it on the result.
AuthSession session(std::string access, std::string refresh) {
    AuthSession s;
    s.access_token = std::move(access);
    s.refresh_token = std::move(refresh);
    s.expires_in = 900;
    s.token_type = "bearer";
    s.player.id = 7;
    s.player.uuid = "0f3c";
    s.player.username = "Steve";
    s.player.email = "s@example.com";
    s.player.status = "active";
    return s;
}

// A signed-in GET of "/api/thing" through the door, renewing after a 401.
asio::awaitable<vtx::Result<vtx::http::Response>> get_thing() {
    vtx::central::CentralRequest request{.path = "/api/thing"};
    co_return co_await vtx::central::send(std::move(request));
}

std::string stored_access_token() {
    auto loaded = vtx::central::load_session();
    return loaded && *loaded ? (*loaded)->access_token : std::string("<none>");
}

// The local server plays both the protected resource and the renewal endpoint. A request with
// "acc-old" gets a 401, the door then posts to /api/auth/refresh, renew() answers from the queue,
// and the second try is judged by accepted_token(). Tests steer this through accepted_, renewals_
// and before_renewal_, which the handlers read too, so mutex_ guards them.
class CentralDoor : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { vtx::test::shorten_periods(); }

    void SetUp() override {
        // The cached session outlives a single test. Without dropping it here and in TearDown, a
        // test could send the token of the one before it, although its home folder is new.
        vtx::central::drop_cached_session();
        // The protected resource accepts only the renewed token.
        auto resource = [this](const TestRequest& r) {
            if (r.header("Authorization") == "Bearer " + accepted_token())
                return TestResponse::json(R"({"ok":true})");
            // Counts each 401 given by the resource. The test with parallel requests holds its
            // renewal back until this number has reached the number of tasks.
            refusals_.fetch_add(1);
            return TestResponse::json(R"({"detail":"Token expirado"})", 401);
        };
        // One handler serves both methods; the POST route is there for the test that checks that a
        // request body is sent again unchanged.
        server_.on("GET", "/api/thing", resource);
        server_.on("POST", "/api/thing", resource);
        server_.on("POST", "/api/auth/refresh", [this](const TestRequest& r) { return renew(r); });
    }
    void TearDown() override { vtx::central::drop_cached_session(); }

    // Answers the next queued renewal answer (the last one repeats).
    TestResponse renew(const TestRequest&) {
        // The hook is copied under the lock but called without it. It may wait for further
        // refusals, and the resource handler needs mutex_ in accepted_token() to refuse; holding
        // the lock here would keep those refusals from ever happening.
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = before_renewal_;
        }
        if (hook)
            hook();
        std::lock_guard lock(mutex_);
        // The queue must never be empty, as front() is read without a check. The last answer stays
        // in place: with {broken, good} the first renewal gets the broken answer, and the second
        // and later ones get the good one.
        TestResponse r = renewals_.front();
        if (renewals_.size() > 1)
            renewals_.pop_front();
        return r;
    }
    // Replaces the whole queue, including the default answer. `answers` needs at least one
    // element, because renew() always reads the front.
    void answer_renewals(std::vector<TestResponse> answers) {
        std::lock_guard lock(mutex_);
        renewals_.assign(answers.begin(), answers.end());
    }
    void set_before_renewal(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        before_renewal_ = std::move(hook);
    }
    std::string accepted_token() {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    [[nodiscard]] std::vector<TestRequest> requests_to(std::string_view path) const {
        std::vector<TestRequest> out;
        for (auto& r : server_.requests()) {
            if (r.path == path)
                out.push_back(r);
        }
        return out;
    }
    // A failed ASSERT_TRUE here leaves only this helper; the test that called it is marked as
    // failed but runs on.
    static void sign_in(const AuthSession& s) { ASSERT_TRUE(vtx::central::save_session(s)); }

    vtx::test::TempHome home_;
    vtx::test::NoSecretService no_service_;
    HttpServer server_;
    // server_ must be declared above this line, since its address is read while the variable is
    // being set.
    vtx::test::EnvVar central_{"VTX_CENTRAL_URL", server_.url("")};
    std::atomic<int> refusals_{0};
    std::mutex mutex_;
    // Matches the access token in the default renewal answer below, so by default one renewal is
    // enough: "acc-old" is refused, the renewal brings "acc-new", and the second try passes.
    std::string accepted_ = "acc-new";
    std::deque<TestResponse> renewals_{TestResponse::json(token_answer("acc-new", "ref-new"))};
    std::function<void()> before_renewal_;
};

TEST_F(CentralDoor, RefusedTokenIsRenewedOnceAndTheRequestSentAgain) {
    sign_in(session("acc-old", "ref-old"));
    auto sent = run(vtx::central::send(vtx::central::CentralRequest{
        .method = "POST", .path = "/api/thing", .body = vtx::json::Value{{"a", 1}}}));
    ASSERT_TRUE(sent) << sent.error().render();
    EXPECT_EQ(sent->status, 200);

    // Both tries must carry the same body and content type, so the door has to keep the request
    // until it knows that no second send is needed.
    const auto tries = requests_to("/api/thing");
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_EQ(tries[0].header("Authorization"), "Bearer acc-old");
    EXPECT_EQ(tries[1].header("Authorization"), "Bearer acc-new");
    for (const auto& t : tries) {
        EXPECT_EQ(t.body, R"({"a":1})");
        EXPECT_EQ(t.header("Content-Type"), "application/json");
    }
    const auto renewals = requests_to("/api/auth/refresh");
    ASSERT_EQ(renewals.size(), 1u);
    // The renewal names the old refresh token in its body and carries no Authorization header: the
    // refused access token is not sent along.
    EXPECT_EQ(renewals[0].body, R"({"refresh_token":"ref-old"})");
    EXPECT_EQ(renewals[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(renewals[0].header("User-Agent"), "Vantorix/2.0.11");

    // The renewed session was saved before the second send, with its expiry worked out.
    vtx::central::drop_cached_session();
    // With the cache dropped just above, this load has to come from the store, which proves that
    // the renewed session was written and not only kept in memory.
    auto stored = vtx::central::load_session();
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->refresh_token, "ref-new");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    ASSERT_TRUE((*stored)->expires_at);
    // `now` is read after the renewal, so an expiry worked out as renewal time plus 900 cannot lie
    // beyond now + 900. The lower bound allows for up to 60 s passing in between.
    EXPECT_GE(*(*stored)->expires_at, now + 900 - 60);
    EXPECT_LE(*(*stored)->expires_at, now + 900);
}

TEST_F(CentralDoor, SecondRefusalAfterARenewalIsSessionExpired) {
    {
        // No renewal answer ever brings the token "never", so the second try is refused as well.
        // The door must stop there: two sends and one renewal, not a loop.
        std::lock_guard lock(mutex_);
        accepted_ = "never";
    }
    sign_in(session("acc-old", "ref-old"));
    auto sent = run(get_thing());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().render(), kExpired);
    EXPECT_EQ(requests_to("/api/thing").size(), 2u);
    EXPECT_EQ(requests_to("/api/auth/refresh").size(), 1u);
}

TEST_F(CentralDoor, ParallelRefusalsShareOneRenewal) {
    constexpr int kTasks = 8;
    sign_in(session("acc-old", "ref-old"));
    // The renewal is answered only once every task has met its 401, so all of them overlap it.
    set_before_renewal(
        [this] { (void)vtx::test::eventually([this] { return refusals_.load() >= kTasks; }, 10s, 2ms); });

    using Outcome = vtx::Result<vtx::http::Response>;
    // The tasks are started directly because run() waits for each one, which would put them in a
    // row with no overlap.
    std::vector<std::future<Outcome>> futures;
    for (int i = 0; i < kTasks; ++i) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        futures.push_back(promise->get_future());
        asio::co_spawn(vtx::runtime::executor(), get_thing(),
                       [promise](std::exception_ptr, Outcome o) { promise->set_value(std::move(o)); });
    }
    for (auto& f : futures) {
        ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
        auto outcome = f.get();
        ASSERT_TRUE(outcome) << outcome.error().render();
        EXPECT_EQ(outcome->status, 200);
    }
    // Eight tasks make eight refused first tries and eight accepted second ones, so 16 requests
    // reach the resource. More refusals would mean that a task tried again with the old token.
    EXPECT_EQ(refusals_.load(), kTasks);
    EXPECT_EQ(requests_to("/api/auth/refresh").size(), 1u);
    EXPECT_EQ(requests_to("/api/thing").size(), 2u * kTasks);
}

// Here the renewal itself is refused. A caller of the door sees only the text about the expired
// session, while refresh_session_locked(), called directly, shows the status and body of the
// refusal.
TEST_F(CentralDoor, RevokedRefreshTokenAsksForANewLogin) {
    const std::string refusal = R"({"detail":"Refresh token revogado"})";
    answer_renewals({TestResponse::json(refusal, 401)});
    const AuthSession old = session("acc-old", "ref-old");
    sign_in(old);

    auto sent = run(get_thing());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().render(), kExpired);
    EXPECT_EQ(requests_to("/api/auth/refresh").size(), 1u);
    // A refused renewal leaves the stored session as it was; it neither replaces nor removes it.
    EXPECT_EQ(stored_access_token(), "acc-old");

    auto renewed = run(vtx::central::refresh_session_locked(old));
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().render(), "Refresh API HTTP 401 Unauthorized: " + refusal);
    EXPECT_EQ(requests_to("/api/auth/refresh").size(), 2u);
}

// The renewal's 401 brings no token, so the "acc-new" of the second try can only come from the
// session that the hook saves. After a failed renewal the door must therefore look at the stored
// session again before it gives up.
TEST_F(CentralDoor, FailedRenewalStillTriesATokenStoredMeanwhile) {
    answer_renewals({TestResponse::json(R"({"detail":"revogado"})", 401)});
    sign_in(session("acc-old", "ref-old"));
    // A login lands while the renewal runs.
    set_before_renewal([] { (void)vtx::central::save_session(session("acc-new", "ref-login")); });

    auto sent = run(get_thing());
    ASSERT_TRUE(sent) << sent.error().render();
    EXPECT_EQ(sent->status, 200);
    const auto tries = requests_to("/api/thing");
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_EQ(tries[1].header("Authorization"), "Bearer acc-new");
}

TEST_F(CentralDoor, RenewalRepeatsOnlyAfterTransportFailuresAndRetryWords) {
    TestResponse broken = TestResponse::json(R"({"access_token":)");
    // The body is far shorter than the 500 bytes announced, and closing the connection tells the
    // reader that the rest will not come. The failure thus arises while reading the answer, not
    // while parsing it.
    broken.content_length = 500;  // the answer breaks off
    broken.close = true;
    const TestResponse good = TestResponse::json(token_answer("acc-new", "ref-new"));
    struct Case {
        std::string_view name;
        std::vector<TestResponse> answers;
        std::size_t attempts;
        std::string_view error_prefix;  // empty: the renewal succeeds
    };
    // Three attempts are the limit. A single answer in the list repeats, so {broken} feeds all
    // three. A 503 is tried again because its text says "timeout", whereas a plain 400 and a
    // complete answer without a player end after one attempt.
    const Case cases[] = {
        {"broken answers", {broken}, 3, "Falha ao ler resposta: "},
        {"broken, then good", {broken, good}, 2, ""},
        {"refusal naming a timeout",
         {TestResponse::text("upstream timeout", 503)},
         3,
         "Refresh API HTTP 503 Service Unavailable: upstream timeout"},
        {"plain refusal", {TestResponse::text("bad", 400)}, 1, "Refresh API HTTP 400 Bad Request: bad"},
        {"answer without player",
         {TestResponse::json(R"({"access_token":"a","refresh_token":"r","expires_in":1,"token_type":"t"})")},
         1,
         "JSON invalido: missing field `player`"},
    };
    for (const Case& c : cases) {
        // The server records requests over the whole test; clearing them here makes the count
        // below the attempts of this case alone.
        server_.clear_requests();
        answer_renewals(c.answers);
        auto renewed = run(vtx::central::refresh_api_tokens(session("acc-old", "ref-old")));
        EXPECT_EQ(requests_to("/api/auth/refresh").size(), c.attempts) << c.name;
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(renewed) << c.name << ": " << renewed.error().render();
            EXPECT_EQ(renewed->access_token, "acc-new");
        } else {
            ASSERT_FALSE(renewed) << c.name;
            EXPECT_TRUE(renewed.error().render().starts_with(c.error_prefix))
                << c.name << ": " << renewed.error().render();
        }
    }
    // Renewing never saves by itself.
    EXPECT_EQ(stored_access_token(), "<none>");
}

TEST_F(CentralDoor, AnswerWithoutGameSessionKeepsThePreviousOne) {
    AuthSession old = session("acc-old", "ref-old");
    old.yggdrasil = vtx::central::YggdrasilGameSession{"g-old", "c-old", vtx::json::Value{{"name", "Steve"}}};

    // The default renewal answer has no yggdrasil member, so the value has to be carried over from
    // the session passed in.
    auto kept = run(vtx::central::refresh_api_tokens(old));
    ASSERT_TRUE(kept) << kept.error().render();
    EXPECT_EQ(kept->yggdrasil, old.yggdrasil);

    answer_renewals({TestResponse::json(
        token_answer("acc-new", "ref-new",
                     R"("yggdrasil":{"access_token":"g-new","client_token":"c","profile":null},)"))});
    // The same old session goes in again, so "g-new" can only come from the answer: a game session
    // that the service sends wins over the previous one.
    auto replaced = run(vtx::central::refresh_api_tokens(old));
    ASSERT_TRUE(replaced) << replaced.error().render();
    ASSERT_TRUE(replaced->yggdrasil);
    EXPECT_EQ(replaced->yggdrasil->access_token, "g-new");
}

TEST_F(CentralDoor, UnreachableServiceIsANetworkFailure) {
    sign_in(session("acc-old", "ref-old"));
    HttpServer gone;
    // The address is taken while the server still runs; stopping it then leaves an address where
    // nothing listens. `unreachable` sets the variable over the fixture's value for the rest of
    // this test.
    const std::string base = gone.url("");
    gone.stop();
    vtx::test::EnvVar unreachable("VTX_CENTRAL_URL", base);

    auto sent = run(get_thing());
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().render().starts_with("Falha de rede (" + base + "/api/thing): "))
        << sent.error().render();

    // Called directly because the request above fails before any 401 could lead to a renewal. Each
    // failure names the full address of its own request, path included.
    auto renewed = run(vtx::central::refresh_api_tokens(session("acc-old", "ref-old")));
    ASSERT_FALSE(renewed);
    EXPECT_TRUE(renewed.error().render().starts_with("Falha de rede (" + base + "/api/auth/refresh): "))
        << renewed.error().render();
}

// SetUp has dropped the cache and the home folder is new, so there is no session to find. The
// count of zero shows that neither the request nor a renewal was sent.
TEST_F(CentralDoor, NoSessionAnswersTheCallersTextWithoutARequest) {
    auto sent = run(vtx::central::send(
        vtx::central::CentralRequest{.path = "/api/thing", .not_signed_in = "Faca login para usar amigos."}));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().render(), "Faca login para usar amigos.");
    EXPECT_EQ(server_.request_count(), 0u);
}

// The door's outcomes against the fake central service: for each case the kind of the failure and
// its text, or the answer's status.
class CentralDoorOutcomes : public vtx::test::CommandTest {};

// Each case puts one fault on /api/auth/me and sends one request, either through send() or through
// send_for(), which also reads the body as a record. The same fault appears with different words
// on purpose, since the caller's words decide the text and sometimes the kind: a hang-up is
// ResponseRead by default but Network with kAccountWords.
TEST_F(CentralDoorOutcomes, EachFailureHasItsKindAndItsText) {
    using vtx::central::Access;
    using vtx::central::CentralErrorKind;
    using vtx::central::CentralRequest;
    using Fault = vtx::test::FakeCentral::Fault;
    const std::string me_url = central_.url() + "/api/auth/me";
    struct Case {
        std::string_view name;
        // Cases spell out only what differs from these defaults. Designated initializers must
        // follow the order of declaration, so moving a member means reordering the cases that name
        // it.
        bool signed_in = true;
        std::optional<Fault> fault;
        CentralRequest request;
        bool read_record = false;              // through send_for<MeResponse>
        // broken_off decides what a cut body means. By default it is a read failure. With
        // AfterSuccess a cut 200 counts as answered and then fails as JSON, while a cut 500 stays
        // a read failure. With AfterAnyStatus the cut 500 is refused as if its body were empty:
        // "HTTP 500 Internal Server Error: ".
        vtx::central::AnswerWords words{};     // of send_for
        std::optional<CentralErrorKind> kind;  // none: the answer's status is `status`
        std::string text;                      // the exact text, or its start when `prefix`
        bool prefix = false;
        int status = 200;
    };
    const Case cases[] = {
        {.name = "not signed in",
         .signed_in = false,
         .request = {.path = "/api/auth/me", .not_signed_in = "Faca login para usar amigos."},
         .kind = CentralErrorKind::NotLoggedIn,
         .text = "Faca login para usar amigos."},
        // The connection closed before any status: an unreadable answer in the central words,
        // a network failure where the words ask for a status first.
        {.name = "no answer at all",
         .fault = Fault{.hang_up = true},
         .request = {.path = "/api/auth/me"},
         .kind = CentralErrorKind::ResponseRead,
         .text = "Falha ao ler resposta: ",
         .prefix = true},
        {.name = "no answer at all, in the account requests' words",
         .fault = Fault{.hang_up = true},
         .request = {.path = "/api/auth/me", .words = vtx::central::kAccountWords},
         .kind = CentralErrorKind::Network,
         .text = "Falha de rede (" + me_url + "): ",
         .prefix = true},
        {.name = "answer broke off",
         .fault = Fault{.status = 200, .body = R"({"player":{)", .cut = true},
         .request = {.path = "/api/auth/me"},
         .kind = CentralErrorKind::ResponseRead,
         .text = "Falha ao ler resposta: ",
         .prefix = true},
        {.name = "answer broke off, in the account requests' words",
         .fault = Fault{.status = 200, .body = R"({"player":{)", .cut = true},
         .request = {.path = "/api/auth/me", .words = vtx::central::kAccountWords},
         .kind = CentralErrorKind::ResponseRead,
         .text = "Resposta invalida: ",
         .prefix = true},
        {.name = "no answer, in the client's own words",
         .fault = Fault{.hang_up = true},
         .request = {.path = "/api/auth/me", .words = vtx::central::kPlainWords},
         .kind = CentralErrorKind::ResponseRead},
        {.name = "401 before and after the renewal",
         .fault = Fault{.status = 401, .body = R"({"detail":"Token expirado"})"},
         .request = {.path = "/api/auth/me"},
         .kind = CentralErrorKind::SessionExpired,
         .text = std::string(vtx::central::kSessionExpiredText)},
        {.name = "401 after the renewal, answered as it is",
         .fault = Fault{.status = 401, .body = R"({"detail":"Token expirado"})"},
         .request = {.path = "/api/auth/me", .after_renewal = vtx::central::AfterRenewal::AsItIs},
         .status = 401},
        {.name = "401 without renewal",
         .fault = Fault{.status = 401, .body = "{}"},
         .request = {.path = "/api/auth/me", .access = Access::SignedIn},
         .status = 401},
        {.name = "empty 2xx body",
         .fault = Fault{.status = 200, .body = ""},
         .request = {.path = "/api/auth/me"},
         .status = 200},
        {.name = "empty 2xx body read as a record",
         .fault = Fault{.status = 200, .body = ""},
         .request = {.path = "/api/auth/me"},
         .read_record = true,
         .kind = CentralErrorKind::Json,
         .text = "JSON invalido: ",
         .prefix = true},
        {.name = "error body that is not JSON",
         .fault = Fault{.status = 502, .body = "<html>Bad gateway</html>", .content_type = "text/html"},
         .request = {.path = "/api/auth/me"},
         .read_record = true,
         .kind = CentralErrorKind::Message,
         .text = "HTTP 502 Bad Gateway: <html>Bad gateway</html>"},
        {.name = "empty 2xx body read in the caller's words",
         .fault = Fault{.status = 200, .body = ""},
         .request = {.path = "/api/auth/me"},
         .read_record = true,
         .words = {.unreadable = "JSON perfil invalido", .short_account = true},
         .kind = CentralErrorKind::Json,
         .text = "JSON perfil invalido: error decoding response body"},
        // An answer that broke off after its status: as it is, or answered with that status.
        {.name = "2xx body broke off, read as a record",
         .fault = Fault{.status = 200, .body = R"({"player":{)", .cut = true},
         .request = {.path = "/api/auth/me"},
         .read_record = true,
         .kind = CentralErrorKind::ResponseRead,
         .text = "Falha ao ler resposta: ",
         .prefix = true},
        {.name = "2xx body broke off, counted as answered",
         .fault = Fault{.status = 200, .body = R"({"player":{)", .cut = true},
         .request = {.path = "/api/auth/me"},
         .read_record = true,
         .words = {.unreadable = "JSON perfil invalido",
                   .short_account = true,
                   .broken_off = vtx::central::BrokenOff::AfterSuccess},
         .kind = CentralErrorKind::Json,
         .text = "JSON perfil invalido: error decoding response body"},
        {.name = "error body broke off, answered only after a success",
         .fault = Fault{.status = 500, .body = R"({"detail":"x)", .cut = true},
         .request = {.path = "/api/auth/me"},
         .read_record = true,
         .words = {.broken_off = vtx::central::BrokenOff::AfterSuccess},
         .kind = CentralErrorKind::ResponseRead,
         .text = "Falha ao ler resposta: ",
         .prefix = true},
        {.name = "error body broke off, refused as if empty",
         .fault = Fault{.status = 500, .body = R"({"detail":"x)", .cut = true},
         .request = {.path = "/api/auth/me"},
         .read_record = true,
         .words = {.broken_off = vtx::central::BrokenOff::AfterAnyStatus},
         .kind = CentralErrorKind::Message,
         .text = "HTTP 500 Internal Server Error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the cached and the stored session go, as an earlier case may have renewed its
        // tokens or left a session that the case without sign-in must not find.
        vtx::central::drop_cached_session();
        (void)vtx::central::clear_session();
        if (c.signed_in)
            sign_in();
        if (c.fault)
            central_.set_fault("/api/auth/me", *c.fault);
        // Forgets whatever the service has recorded so far, so the check for NotLoggedIn at the
        // end of the loop sees only what this case sent.
        central_.clear_requests();

        // The result needs a starting value, and an error makes a forgotten assignment visible. A
        // record carries no status, so 200 stands for success on the send_for() path.
        vtx::Result<int> outcome = vtx::fail("not run");
        if (c.read_record) {
            auto read = run(vtx::central::send_for<vtx::central::MeResponse>(c.request, c.words));
            outcome = read ? vtx::Result<int>(200) : vtx::fail(read.error());
        } else {
            auto sent = run(vtx::central::send(c.request));
            outcome = sent ? vtx::Result<int>(sent->status) : vtx::fail(sent.error());
        }
        // The faults in the table set no `times`, and the 401 cases need that, because the try
        // after the renewal must be refused too. The fault is therefore removed by hand, ahead of
        // the checks, where `continue` would skip it.
        central_.clear_fault("/api/auth/me");

        // An outcome without a failure kind need not be a good status: a 401 passed on as it is,
        // with AsItIs or without renewal, counts as an answer here.
        if (!c.kind) {
            ASSERT_TRUE(outcome) << outcome.error().render();
            EXPECT_EQ(*outcome, c.status);
            continue;
        }
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(vtx::central::is_central_error(outcome.error(), *c.kind)) << outcome.error().render();
        const std::string text = outcome.error().render();
        // Only the case with kPlainWords leaves the text empty. Its words come from the HTTP
        // client, so the test asks just for some text that does not begin like the door's own
        // messages.
        if (c.text.empty()) {
            EXPECT_FALSE(text.starts_with("Falha")) << text;  // the client's own words
            EXPECT_FALSE(text.empty());
        } else if (c.prefix) {
            EXPECT_TRUE(text.starts_with(c.text)) << text;
        } else {
            EXPECT_EQ(text, c.text);
        }
        if (*c.kind == CentralErrorKind::NotLoggedIn) {
            EXPECT_TRUE(central_.requests().empty());
        }
    }
}

// A renewal is asked for once for each refused token, whatever the kind of request that met the 401.
TEST_F(CentralDoorOutcomes, ProfileReloadAndOtherRequestsShareOneRenewal) {
    // The session is still stored when its access token is expired on the service, so the requests
    // start out with a token that will be refused.
    sign_in();
    central_.expire_access_tokens();
    constexpr int kTasks = 6;
    using Outcome = vtx::Result<vtx::http::Response>;
    std::vector<std::future<Outcome>> futures;
    std::vector<std::future<vtx::Result<vtx::central::PlayerInfo>>> profiles;
    // Each round starts one plain request and one profile reload, twelve tasks in all. Nothing
    // holds the renewal back here, so a task may meet its 401 after the renewal is done; it must
    // then use the new token and not ask for another.
    for (int i = 0; i < kTasks; ++i) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        futures.push_back(promise->get_future());
        asio::co_spawn(vtx::runtime::executor(),
                       vtx::central::send(vtx::central::CentralRequest{.path = "/api/auth/me"}),
                       [promise](std::exception_ptr, Outcome o) { promise->set_value(std::move(o)); });
        auto profile = std::make_shared<std::promise<vtx::Result<vtx::central::PlayerInfo>>>();
        profiles.push_back(profile->get_future());
        asio::co_spawn(vtx::runtime::executor(), vtx::central::refresh_player_profile(),
                       [profile](std::exception_ptr, vtx::Result<vtx::central::PlayerInfo> p) {
                           profile->set_value(std::move(p));
                       });
    }
    for (auto& f : futures) {
        ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
        auto outcome = f.get();
        ASSERT_TRUE(outcome) << outcome.error().render();
        EXPECT_EQ(outcome->status, 200);
    }
    for (auto& f : profiles) {
        ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
        auto profile = f.get();
        EXPECT_TRUE(profile) << profile.error().render();
    }
    EXPECT_EQ(central_.requests_to("/api/auth/refresh").size(), 1u);
}

// The address is kept with the setting it came from and follows config.json and the environment
// variable as they change between requests.
TEST_F(CentralDoor, AddressFollowsTheSettingsThatNameIt) {
    using vtx::config::CentralUrlSource;
    // A second server with its own address. Its handler accepts any token, so which server got the
    // request is told by the counts, not by the status.
    HttpServer other;
    other.on("GET", "/api/thing", [](const TestRequest&) { return TestResponse::json(R"({"ok":true})"); });
    auto write_config = [](const std::string& url) {
        ASSERT_TRUE(vtx::config::write_config_json(vtx::config::config_path(),
                                                   fmt::format(R"({{"central_url":"{}"}})", url)));
    };
    // `change` alters the settings, and `base` and `source` are what central_address() must then
    // answer. The functions refer to local variables of the test, so the steps must not outlive
    // it.
    struct Step {
        std::string_view name;
        std::function<void()> change;
        std::string base;
        CentralUrlSource source;
    };
    std::optional<vtx::test::EnvVar> env;
    const std::string first = server_.url("");
    const std::string second = other.url("");
    // The steps build on each other and must run in this order. The "environment" step leaves
    // config.json naming the second server, which shows that the variable wins over the file.
    Step steps[] = {
        {"config.json",
         [&] {
             // The fixture has already set the variable to its own server. It has to be unset
             // first, or it would hide config.json.
             env.emplace("VTX_CENTRAL_URL", std::nullopt);
             write_config(first);
         },
         first, CentralUrlSource::ConfigFile},
        {"config.json unchanged", [] {}, first, CentralUrlSource::ConfigFile},
        {"config.json rewritten", [&] { write_config(second); }, second, CentralUrlSource::ConfigFile},
        {"environment",
         [&] {
             env.reset();
             env.emplace("VTX_CENTRAL_URL", first);
         },
         first, CentralUrlSource::Environment},
        {"no setting",
         [&] {
             env.reset();
             env.emplace("VTX_CENTRAL_URL", std::nullopt);
             // config.json still names the second server at this point, so unsetting the variable
             // alone would fall back to that address and not to production.
             std::filesystem::remove(vtx::config::config_path());
         },
         vtx::config::central_urls().production, CentralUrlSource::Production},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // The loop only works out the address and sends nothing, which matters for the last step,
        // where the address is the production one.
        const auto address = run(vtx::central::central_address());
        EXPECT_EQ(address.base, step.base);
        EXPECT_EQ(address.source, step.source);
    }
    // A request goes to the address named last by config.json.
    write_config(second);
    // The variable is still unset from the last step, so the config.json written just above
    // decides. The first server would accept "acc-new" as well, which is why the test also checks
    // that it got no request.
    sign_in(session("acc-new", "ref-new"));
    auto sent = run(get_thing());
    ASSERT_TRUE(sent) << sent.error().render();
    EXPECT_EQ(other.request_count(), 1u);
    EXPECT_TRUE(requests_to("/api/thing").empty());
}

}  // namespace
