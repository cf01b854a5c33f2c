// The game-session renewal, the launch's session steps, the start-up renewal and the keep-alive
// against the fake central service, with the real session store (its file fallback in a temporary
// data folder), the real runtime and, for the keep-alive, a real game process in the registry.
#include "central/yggdrasil.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "central/door.hpp"
#include "central/session.hpp"
#include "game/instance_runtime.hpp"
#include "game/process_guard.hpp"
#include "platform/process_group.hpp"
#include "support/eventually.hpp"
#include "support/fake_central.hpp"
#include "support/log_capture.hpp"
#include "support/secret_service.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using central::AuthSession;
using runtime::testing::PeriodOverride;
using test::FakeCentral;

// Text the renewal gives for a 403 from "/authserver/refresh". The launch repeats it in brackets
// after its own wording, so tests compare it both whole and as a suffix.
constexpr std::string_view kMinecraftExpired = "Sessao Minecraft expirada. Saia e entre novamente.";

// Bridges a coroutine to the blocking test thread: the task runs on the runtime's executor and its
// completion handler fulfils a promise. Don't call it from a thread of that executor, since the
// wait would hold up the thread the task may need.
template <class T>
T run(asio::awaitable<T> task) {
    // The handler runs on another thread and shares ownership of the promise, so the promise lives
    // until the handler has finished with it.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(runtime::executor(), std::move(task), [promise](std::exception_ptr e, T value) {
        if (e)
            promise->set_exception(e);
        else
            promise->set_value(std::move(value));
    });
    // On a timeout the process ends instead of failing the test, because a task that is still
    // running may refer to objects in the frames a return would unwind. The message goes out
    // first, as an abort alone would not say what hung.
    if (future.wait_for(60s) != std::future_status::ready) {
        std::fprintf(stderr, "a session task did not finish within 60 s\n");
        std::abort();
    }
    // Rethrows in the test thread whatever exception the task ended with.
    return future.get();
}

// Separate from run() because an awaitable<void> completes with the exception pointer alone and
// there is no value to move into the promise.
void run_void(asio::awaitable<void> task) {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    asio::co_spawn(runtime::executor(), std::move(task), [promise](std::exception_ptr e) {
        if (e)
            promise->set_exception(e);
        else
            promise->set_value();
    });
    if (future.wait_for(60s) != std::future_status::ready) {
        std::fprintf(stderr, "a session task did not finish within 60 s\n");
        std::abort();
    }
    future.get();
}

using central::unix_now;

// The game-session renewal on a session the test holds: the session it answers replaces the held
// one; its error is the text the player would see.
std::expected<void, std::string> refresh_held(AuthSession& session) {
    auto renewed = run(central::refresh_yggdrasil_session(session));
    if (!renewed)
        return std::unexpected(renewed.error().render());
    // Reached only on success, so after an error the caller can still compare the held session
    // with a copy taken before the call.
    session = std::move(*renewed);
    return {};
}

// The session steps before a launch, their error as the text the launch shows.
std::expected<AuthSession, std::string> prepare_launch() {
    auto prepared = run(central::prepare_launch_session());
    if (!prepared)
        return std::unexpected(prepared.error().render());
    return std::move(*prepared);
}

// The session modules' log targets, for a LogCapture.
constexpr std::string_view kSessionLogTargets[] = {central::kRefreshTarget, central::kYggdrasilLiveTarget,
                                                   central::kLaunchTarget, central::kSessionTarget,
                                                   central::kHttpTarget};

class GameSession : public ::testing::Test {
  protected:
    void SetUp() override {
        // The cached session belongs to the process, not to the fixture, so one left by an earlier
        // test would hide the empty store of this test's new data folder.
        central::drop_cached_session();
        fs::create_directories(home_.data());
    }
    void TearDown() override {
        // The tasks stop first because they query the game registry and use the fake service and
        // the period overrides. Those are fixture members, destroyed only after TearDown returns,
        // so no task outlives them.
        central::stop_session_tasks(10s);
        game::kill_all_instances();
        game::close_process_job();
        central::drop_cached_session();
    }

    // Signs the default account in without a request and stores the session, as a login would.
    AuthSession sign_in(std::optional<std::int64_t> expires_at = unix_now() + 3600) {
        // The fake's answer goes through the real JSON reader, so the session holds tokens that
        // the fake issued itself and can later validate, expire or revoke. Each call issues new
        // ones and overwrites the stored session.
        auto answer =
            json::read<central::AuthApiResponse>(fake_.sign_in(FakeCentral::default_account().email).dump());
        EXPECT_TRUE(answer) << answer.error().render();
        AuthSession s;
        s.access_token = answer->access_token;
        s.refresh_token = answer->refresh_token;
        s.expires_in = answer->expires_in;
        s.token_type = answer->token_type;
        s.player = answer->player;
        s.yggdrasil = answer->yggdrasil;
        // The caller's expiry decides whether the API session is renewed later: an hour ahead
        // counts as fresh, while 30 seconds ahead, a past time or no value leads to a renewal.
        s.expires_at = expires_at;
        EXPECT_TRUE(central::save_session(s));
        return s;
    }
    static AuthSession stored() {
        central::drop_cached_session();  // read back what the store holds, not the memory
        auto loaded = central::load_session();
        EXPECT_TRUE(loaded && *loaded);
        // A failed load has already been reported as a test failure. The empty session only avoids
        // dereferencing nothing.
        return loaded && *loaded ? **loaded : AuthSession{};
    }
    // Counts since the last clear_requests(), which is why tests that loop over cases clear the
    // record in each round.
    [[nodiscard]] std::size_t sent_to(std::string_view path) const { return fake_.requests_to(path).size(); }
    [[nodiscard]] fs::path live_file() const { return home_.data() / "yggdrasil_live.json"; }
    // A missing or unreadable file reads as empty text, so a search in it fails as an ordinary
    // expectation.
    [[nodiscard]] std::string live_text() const {
        auto text = atomic_file::read_file(live_file());
        return text ? *text : std::string();
    }
    // Starts a process that outlasts every wait in these tests and registers it, which is what
    // makes list_running_instances() report a game. TearDown ends it. A failed assertion here
    // leaves only this helper, not the calling test.
    static void start_game() {
        auto game = platform::spawn_in_group({"sleep", "300"}, {.pipe_output = false});
        ASSERT_TRUE(game) << game.error().render();
        ASSERT_TRUE(game::register_running_instance("alpha", game->pid));
    }

    // Members are built in this order and destroyed in reverse, so the temporary home is in place
    // before the fake service starts and is the last to go.
    test::TempHome home_;
    test::NoSecretService no_service_;
    FakeCentral fake_;
    // Must follow fake_, whose address it reads while being built.
    test::EnvVar central_{"VTX_CENTRAL_URL", fake_.url()};
    // In force until the session tasks have stopped; a test nests its own over them.
    const PeriodOverride first_look_{central::kKeepaliveFirstLook, 10ms};
    const PeriodOverride idle_look_{central::kKeepaliveIdleLook, 10ms};
    // Long enough that the keep-alive makes a single pass per test unless a test shortens it.
    // Tests that expect exactly one validation or one renewal depend on this.
    const PeriodOverride pass_pause_{central::kKeepalivePassPause, 10min};
    const PeriodOverride request_limit_{central::kGameSessionRequestLimit, 5s};
};

TEST_F(GameSession, ValidCredentialsAreKeptWithoutARenewal) {
    for (int status : {200, 204}) {
        SCOPED_TRACE(status);
        fake_.clear_requests();
        AuthSession session = sign_in();
        const AuthSession before = session;
        // The 204 round uses the fake's own answer. The 200 round sends a body that is not JSON,
        // which shows that the status alone decides and the body is not parsed.
        if (status == 200)
            fake_.set_fault("/authserver/validate", {.status = 200, .body = "not read", .times = 1});
        auto refreshed = refresh_held(session);
        ASSERT_TRUE(refreshed) << refreshed.error();
        // The whole session is compared, so a changed expiry or API token would fail here as well
        // as a changed game token.
        EXPECT_EQ(session, before);
        EXPECT_EQ(sent_to("/authserver/refresh"), 0u);

        const auto validate = fake_.requests_to("/authserver/validate");
        ASSERT_EQ(validate.size(), 1u);
        // An exact comparison fixes the field names, their order and the absence of further
        // fields.
        EXPECT_EQ(validate[0].body, R"({"accessToken":"***","clientToken":"***"})");
        EXPECT_EQ(validate[0].header("Content-Type"), "application/json");
        EXPECT_EQ(validate[0].header("Authorization"), std::nullopt);
    }
}

TEST_F(GameSession, SessionWithoutGameCredentialsSendsNothing) {
    // Two ways to lack usable credentials: no game session at all, and one whose client token is
    // empty. Both count as success with nothing to do, not as an error.
    AuthSession none = sign_in();
    none.yggdrasil.reset();
    AuthSession empty_client = sign_in();
    empty_client.yggdrasil->client_token.clear();
    for (AuthSession* s : {&none, &empty_client}) {
        const AuthSession before = *s;
        auto refreshed = refresh_held(*s);
        ASSERT_TRUE(refreshed) << refreshed.error();
        EXPECT_EQ(*s, before);
    }
    // Covers both sessions at once, and holds only because sign_in() itself sends no request.
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(GameSession, RefusedValidationRenewsAndStoresTheCredentials) {
    // A server error on validation leads to a renewal just as a refusal does: any of these answers
    // means "not confirmed". Only the lack of an answer is treated differently, in
    // ValidationWithoutAnAnswerCountsAsValid.
    for (int status : {401, 403, 500}) {
        SCOPED_TRACE(status);
        fake_.clear_requests();
        AuthSession session = sign_in();
        const AuthSession before = session;
        fake_.set_fault("/authserver/validate", {.status = status, .body = "{}", .times = 1});
        auto refreshed = refresh_held(session);
        ASSERT_TRUE(refreshed) << refreshed.error();

        const auto renewal = fake_.requests_to("/authserver/refresh");
        ASSERT_EQ(renewal.size(), 1u);
        // The stored profile goes back as it is, after the two tokens.
        EXPECT_EQ(renewal[0].body, R"({"accessToken":"***","clientToken":"***","selectedProfile":)" +
                                       json::to_compact(before.yggdrasil->profile) + "}");
        EXPECT_EQ(renewal[0].header("Authorization"), std::nullopt);

        ASSERT_TRUE(session.yggdrasil);
        EXPECT_NE(session.yggdrasil->access_token, before.yggdrasil->access_token);
        // The API token and the game token are separate credentials, and this renewal may replace
        // only the latter.
        EXPECT_EQ(session.access_token, before.access_token);
        // The store must already hold the renewed credentials when the call returns, since
        // refresh_held() saves nothing itself.
        EXPECT_EQ(stored(), session);
    }
}

TEST_F(GameSession, ValidationWithoutAnAnswerCountsAsValid) {
    const PeriodOverride request_limit(central::kGameSessionRequestLimit, 200ms);
    AuthSession session = sign_in();
    const AuthSession before = session;
    test::LogCapture log{kSessionLogTargets};
    // The answer comes after 1500 ms against a limit of 200 ms, so the request times out although
    // the service is up.
    fake_.set_fault("/authserver/validate", {.delay = 1500ms, .times = 1});
    auto slow = refresh_held(session);
    ASSERT_TRUE(slow) << slow.error();

    // Nested over the fixture's address until the test ends. Nothing is expected to listen on this
    // loopback port, so the connection itself fails, the second way to get no answer.
    test::EnvVar nowhere("VTX_CENTRAL_URL", "http://127.0.0.1:1");
    auto unreachable = refresh_held(session);
    ASSERT_TRUE(unreachable) << unreachable.error();

    // Checked after both calls: neither the timeout nor the failed connection may alter the
    // session, so a network problem does not cost the player a working one.
    EXPECT_EQ(session, before);
    EXPECT_EQ(sent_to("/authserver/refresh"), 0u);
    EXPECT_TRUE(log.has("Yggdrasil validate rede: "));
}

TEST_F(GameSession, FailedRenewalsAnswerTheirTextsAndChangeNothing) {
    // Long enough for a loaded sanitizer run to answer the validation; the slow case waits past it.
    const PeriodOverride request_limit(central::kGameSessionRequestLimit, 1500ms);
    // Each fault hits only the renewal request. A cut answer is reported as a JSON error, like a
    // malformed body, while a 4000 ms delay against the 1500 ms limit gives the request error
    // without "HTTP" or "JSON". Status 599 has no standard reason phrase, so its text carries a
    // placeholder.
    const struct {
        FakeCentral::Fault fault;
        std::string expected_start;
    } cases[] = {
        {{.status = 403}, std::string(kMinecraftExpired)},
        {{.status = 500, .body = R"({"error":"x"})"}, "Yggdrasil refresh HTTP 500 Internal Server Error"},
        {{.status = 599}, "Yggdrasil refresh HTTP 599 <unknown status code>"},
        {{.status = 200, .body = R"({"accessToken":"gat-x","selectedProfile":null})"},
         "Yggdrasil refresh JSON: missing field `clientToken`"},
        {{.status = 200, .body = "<html>"}, "Yggdrasil refresh JSON: "},
        {{.cut = true}, "Yggdrasil refresh JSON: "},
        {{.delay = 4000ms}, "Yggdrasil refresh: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected_start);
        AuthSession session = sign_in();
        const AuthSession before = session;
        // Expired game tokens fail validation but can still be renewed, so the call gets as far as
        // the faulty renewal. Revoked ones would be refused at the renewal too.
        fake_.expire_game_tokens();
        FakeCentral::Fault fault = c.fault;
        fault.times = 1;
        fake_.set_fault("/authserver/refresh", fault);
        auto refreshed = refresh_held(session);
        ASSERT_FALSE(refreshed);
        EXPECT_TRUE(refreshed.error().starts_with(c.expected_start)) << refreshed.error();
        // The refusal and HTTP texts are fully determined by the status, so they are compared
        // whole. For the others only the start is compared, as the rest comes from the parser or
        // the network layer.
        if (c.expected_start == kMinecraftExpired || c.expected_start.starts_with("Yggdrasil refresh HTTP")) {
            EXPECT_EQ(refreshed.error(), c.expected_start);
        }
        EXPECT_EQ(session, before);
        // Reads the store as well as the held session, so a failed renewal that saved half a
        // result would show up.
        EXPECT_EQ(stored(), before);
        fake_.clear_fault("/authserver/refresh");
    }
}

TEST_F(GameSession, NullSelectedProfileIsStoredAndPublishedAsNull) {
    AuthSession session = sign_in();
    fake_.expire_game_tokens();
    // The fields come in a different order than elsewhere, and the profile is present but null,
    // which is valid. A missing clientToken, by contrast, is an error in
    // FailedRenewalsAnswerTheirTextsAndChangeNothing.
    fake_.set_fault(
        "/authserver/refresh",
        {.status = 200, .body = R"({"selectedProfile":null,"clientToken":"gct-n","accessToken":"gat-n"})"});
    auto refreshed = refresh_held(session);
    ASSERT_TRUE(refreshed) << refreshed.error();
    ASSERT_TRUE(session.yggdrasil);
    EXPECT_EQ(session.yggdrasil->access_token, "gat-n");
    EXPECT_EQ(session.yggdrasil->client_token, "gct-n");
    EXPECT_TRUE(session.yggdrasil->profile.is_null());
    EXPECT_TRUE(stored().yggdrasil->profile.is_null());

    // Called directly because refresh_held() only renews and stores; publishing the live file is a
    // separate step that the launch and the keep-alive take.
    ASSERT_TRUE(central::write_yggdrasil_live(session));
    // The null must be written out as a field, not dropped. The comparison also fixes the profile
    // as the last field, with no newline after the closing brace.
    EXPECT_TRUE(live_text().ends_with("\n  \"profile\": null\n}")) << live_text();
}

TEST_F(GameSession, ASignInDuringARenewalIsNeverOverwritten) {
    // The keep-alive's pass holds its renewal at the service while the player signs in again.
    const PeriodOverride first_look(central::kKeepaliveFirstLook, 1ms);
    const AuthSession first = sign_in();
    test::LogCapture log{kSessionLogTargets};
    // Makes the pass's validation fail, so that it goes on to the renewal where the route below
    // holds it.
    fake_.expire_game_tokens();
    auto arrived = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    // A shared future can be copied into the route's handler, which a plain one cannot.
    std::shared_future<void> released = release->get_future().share();
    fake_.route("POST", "/authserver/refresh", [arrived, released](const test::TestRequest&) {
        // A promise can be set only once, and a second call would throw. The long pass pause keeps
        // the keep-alive from reaching this route again.
        arrived->set_value();
        (void)released.wait_for(20s);
        return test::TestResponse::json(
            R"({"accessToken":"gat-stale","clientToken":"gct-1","selectedProfile":null})");
    });
    start_game();
    central::start_yggdrasil_keepalive(game::list_running_instances);
    // From here on the pass has read the first session and waits for its renewal, so the sign-in
    // that follows falls between its read and its store.
    ASSERT_EQ(arrived->get_future().wait_for(15s), std::future_status::ready);

    const AuthSession second = sign_in();  // a new login stores its session (and would publish it)
    // If both logins had the same refresh token, the final comparison could not prove which of
    // them survived.
    ASSERT_NE(second.refresh_token, first.refresh_token);
    release->set_value();
    // Waits for the pass to reach its decision before stopping it. An earlier stop could cancel it
    // before the store step, and the checks below would pass without testing anything.
    EXPECT_TRUE(test::eventually([&] { return log.has("sessao substituida; token nao publicado"); }, 15s));
    EXPECT_EQ(central::stop_session_tasks(10s), 1u);
    EXPECT_EQ(stored(), second);
    EXPECT_FALSE(fs::exists(live_file()));  // the pass's credentials are not published over the login
}

TEST_F(GameSession, KeepaliveStartsOnceAndLooksOnlyWhileAGameRuns) {
    const PeriodOverride first_look(central::kKeepaliveFirstLook, 150ms);
    const AuthSession session = sign_in();
    test::LogCapture log{kSessionLogTargets};
    auto looks = std::make_shared<std::atomic<int>>(0);
    // Wraps the real registry query to count looks, so the test can tell an idle keep-alive from
    // one that has not started.
    central::RunningGames query = [looks] {
        looks->fetch_add(1);
        return game::list_running_instances();
    };
    // Taken before any start, so the time measured up to the first look cannot come out shorter
    // than the real delay.
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> starters;
    // Three starts race each other and a fourth comes after they have returned, covering both
    // simultaneous and late duplicates.
    for (int i = 0; i < 3; ++i)
        starters.emplace_back([query] { central::start_yggdrasil_keepalive(query); });
    for (auto& t : starters)
        t.join();
    central::start_yggdrasil_keepalive(query);

    ASSERT_TRUE(test::eventually([&] { return looks->load() >= 1; }, 15s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    // Ten looks with no game running give the task ample chance to send a request or write the
    // file, so the two absences that follow mean something.
    ASSERT_TRUE(test::eventually([&] { return looks->load() >= 10; }, 15s));
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_FALSE(fs::exists(live_file()));

    start_game();
    ASSERT_TRUE(test::eventually([&] { return fs::exists(live_file()); }, 15s));
    // The live file appears at the end of the first pass, and the next pass is ten minutes away,
    // so exactly one validation has been sent.
    EXPECT_EQ(sent_to("/authserver/validate"), 1u);
    EXPECT_EQ(sent_to("/authserver/refresh"), 0u);
    EXPECT_NE(live_text().find("\"access_token\": \"" + session.yggdrasil->access_token + "\""),
              std::string::npos);
    // The log line can arrive slightly after the file, so it needs a wait of its own.
    EXPECT_TRUE(test::eventually(
        [&] { return log.has("Yggdrasil keepalive: token publicado para o VTXCore"); }, 15s));
    // Four starts, one task.
    EXPECT_EQ(central::stop_session_tasks(10s), 1u);
}

TEST_F(GameSession, KeepalivePassesRenewStoreAndPublishWithoutLoggingTokens) {
    const PeriodOverride first_look(central::kKeepaliveFirstLook, 1ms);
    const PeriodOverride pass_pause(central::kKeepalivePassPause, 50ms);
    const AuthSession first = sign_in();
    test::LogCapture log{kSessionLogTargets};
    fake_.expire_game_tokens();
    start_game();
    central::start_yggdrasil_keepalive(game::list_running_instances);

    // The first pass renews; the next ones find the new credentials valid.
    ASSERT_TRUE(test::eventually([&] { return sent_to("/authserver/validate") >= 3; }, 15s));
    // Stopped before the store and the live file are read, so no pass can change one between the
    // two reads.
    EXPECT_EQ(central::stop_session_tasks(10s), 1u);
    EXPECT_EQ(sent_to("/authserver/refresh"), 1u);
    const AuthSession now = stored();
    ASSERT_TRUE(now.yggdrasil);
    EXPECT_NE(now.yggdrasil->access_token, first.yggdrasil->access_token);
    // The keep-alive renews only the game credentials; the API refresh token has to stay the one
    // from the login.
    EXPECT_EQ(now.refresh_token, first.refresh_token);
    EXPECT_NE(live_text().find("\"access_token\": \"" + now.yggdrasil->access_token + "\""),
              std::string::npos);
    EXPECT_TRUE(log.has("Sessao Yggdrasil renovada"));
    EXPECT_TRUE(log.has("Sessao Yggdrasil ainda valida, pulando refresh"));

    for (const auto& line : log.lines()) {
        // Includes the new game token as well as the replaced one, since the renewal handles both
        // and could print either.
        for (const std::string& secret :
             {first.access_token, first.refresh_token, first.yggdrasil->access_token,
              first.yggdrasil->client_token, now.yggdrasil->access_token}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST_F(GameSession, KeepaliveWithoutASessionOnlyWarns) {
    test::LogCapture log{kSessionLogTargets};
    start_game();
    central::start_yggdrasil_keepalive(game::list_running_instances);
    // The running game triggers a pass, which finds no stored session in the fresh data folder and
    // ends with this warning, before any request.
    EXPECT_TRUE(test::eventually([&] { return log.has("Yggdrasil keepalive: Nao logado."); }, 15s));
    EXPECT_EQ(central::stop_session_tasks(10s), 1u);
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_FALSE(fs::exists(live_file()));
}

TEST_F(GameSession, StartupRenewal) {
    // With one hour left the API session is kept; with 30 seconds left it is renewed, as is one of
    // unknown expiry. The "refused" row is past its expiry and its refresh token is revoked, so a
    // renewal is sent but fails.
    const struct {
        std::string name;
        std::optional<std::int64_t> expires_at;
        bool revoke_refresh;
        std::size_t api_renewals;
        std::string_view log_line;
    } cases[] = {
        {"fresh", unix_now() + 3600, false, 0, "Sessao API ainda valida no bootstrap, pulando refresh"},
        {"unknown expiry", std::nullopt, false, 1, "Sessao API renovada no bootstrap"},
        {"expiring", unix_now() + 30, false, 1, "Sessao API renovada no bootstrap"},
        {"refused", unix_now() - 10, true, 1,
         "Refresh API no bootstrap falhou (Refresh API HTTP 401 Unauthorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.clear_requests();
        const AuthSession before = sign_in(c.expires_at);
        if (c.revoke_refresh)
            fake_.revoke_refresh_tokens();
        // Done in every case so that the game step has something to renew, which shows that it
        // runs even after the API step was skipped or refused.
        fake_.expire_game_tokens();
        // A new capture for each case, since two rows expect the same line and an earlier one
        // would otherwise satisfy the later check.
        test::LogCapture log{kSessionLogTargets};
        run_void(central::bootstrap_session_refresh());

        EXPECT_EQ(sent_to("/api/auth/refresh"), c.api_renewals);
        EXPECT_TRUE(log.has(c.log_line));
        // The game credentials are renewed with whichever session the first step left.
        EXPECT_EQ(sent_to("/authserver/refresh"), 1u);
        const AuthSession after = stored();
        EXPECT_NE(after.yggdrasil->access_token, before.yggdrasil->access_token);
        // A successful API renewal replaces the refresh token. In the "refused" row one renewal
        // was sent but the token was revoked, so the right side is false and the token must be
        // unchanged.
        EXPECT_EQ(after.refresh_token != before.refresh_token, c.api_renewals == 1 && !c.revoke_refresh);
    }
}

TEST_F(GameSession, StartupRenewalRunsInTheBackgroundAndNeedsASession) {
    test::LogCapture log{kSessionLogTargets};
    // Nobody is signed in yet: the task must finish normally without contacting the service.
    run_void(central::bootstrap_session_refresh());
    EXPECT_TRUE(fake_.requests().empty());

    const AuthSession before = sign_in(unix_now() + 3600);
    // Revoked tokens fail both validation and renewal. With the API session still fresh, the
    // failure logged below can come only from the game step.
    fake_.revoke_game_tokens();
    central::start_bootstrap_session_refresh();
    // The start returns without a result, so the log is the only sign that the task got this far.
    // The short prefix is awaited first, then the full text is checked.
    EXPECT_TRUE(test::eventually([&] { return log.has("Yggdrasil refresh no bootstrap: "); }, 15s));
    EXPECT_TRUE(log.has("Yggdrasil refresh no bootstrap: " + std::string(kMinecraftExpired)));
    EXPECT_EQ(stored(), before);
}

TEST_F(GameSession, LaunchPreparation) {
    using Arrange = std::function<void(FakeCentral&, test::TempHome&)>;
    // An unknown or near expiry forces an API renewal first, and any failure there ends the launch
    // before validation, hence 0. In "renewal issues a game session" 30 seconds are left, the
    // renewal brings new game credentials, and the launch uses them unchecked: 0 validations and a
    // different token.
    const struct {
        std::string name;
        bool signed_in;
        std::optional<std::int64_t> expires_at;
        Arrange arrange;
        std::string error;         // empty: the launch goes on
        std::size_t validations;   // requests to "/authserver/validate"
        bool game_token_from_api;  // the API renewal issued the game credentials the launch uses
    } cases[] = {
        {"signed out", false, std::nullopt, nullptr, "Faca login antes de jogar.", 0, false},
        {"fresh", true, unix_now() + 3600, nullptr, "", 1, false},
        {"renewal keeps the game session", true, std::nullopt, nullptr, "", 1, false},
        {"renewal issues a game session", true, unix_now() + 30,
         [](FakeCentral& f, test::TempHome&) { f.set_refresh_issues_yggdrasil(true); }, "", 0, true},
        {"renewal refused", true, std::nullopt,
         [](FakeCentral& f, test::TempHome&) { f.revoke_refresh_tokens(); },
         "Sessao expirada. Saia e entre novamente.", 0, false},
        {"service down", true, std::nullopt,
         [](FakeCentral& f, test::TempHome&) {
             // A 503 gives a "try again" text, while a refused refresh token tells the player to
             // sign in again. Both stop the launch, but only the refusal means the session is
             // lost.
             f.set_fault("/api/auth/refresh",
                         {.status = 503, .body = R"({"detail":"manutencao"})", .times = 1});
         },
         "Servidor VTX indisponivel. Tente novamente em instantes.", 0, false},
        {"game session revoked", true, unix_now() + 3600,
         [](FakeCentral& f, test::TempHome&) { f.revoke_game_tokens(); },
         "Sessao Minecraft expirada. Saia e entre novamente. (Sessao Minecraft expirada. Saia e entre "
         "novamente.)",
         1, false},
        {"token file unwritable", true, unix_now() + 3600,
         [](FakeCentral&, test::TempHome& h) { fs::create_directories(h.data() / "yggdrasil_live.json"); },
         "", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes revocations, faults and the setting that makes renewals issue game credentials,
        // all of which would otherwise carry over into the next case.
        fake_.reset();
        fake_.clear_requests();
        central::drop_cached_session();
        (void)central::clear_session();
        // remove_all because the path may hold a file from an earlier case or a directory made by
        // an arrange step.
        fs::remove_all(live_file());
        test::LogCapture log{kSessionLogTargets};
        std::optional<AuthSession> before;
        if (c.signed_in)
            before = sign_in(c.expires_at);
        if (c.arrange)
            c.arrange(fake_, home_);

        auto prepared = prepare_launch();
        EXPECT_EQ(sent_to("/authserver/validate"), c.validations);
        if (!c.error.empty()) {
            ASSERT_FALSE(prepared);
            EXPECT_EQ(prepared.error(), c.error);
            // Also keeps the signed-out case away from the comparison below, which dereferences a
            // session that case never had.
            continue;
        }
        ASSERT_TRUE(prepared) << prepared.error();
        ASSERT_TRUE(prepared->yggdrasil);
        EXPECT_EQ(prepared->yggdrasil->access_token != before->yggdrasil->access_token,
                  c.game_token_from_api);
        EXPECT_EQ(log.has("Yggdrasil emitido pela API no launch; pulando refresh redundante"),
                  c.game_token_from_api);
        // The session handed to the launch must be the stored one, or the next start would use
        // older tokens.
        EXPECT_EQ(stored(), *prepared);
        // A directory at the file's path makes the write fail. The launch still succeeds and only
        // logs it, so there is no text to compare in this case.
        if (c.name == "token file unwritable") {
            EXPECT_TRUE(log.has("yggdrasil_live.json: Falha ao gravar"));
        } else {
            EXPECT_NE(live_text().find("\"access_token\": \"" + prepared->yggdrasil->access_token + "\""),
                      std::string::npos);
        }
    }
}

TEST_F(GameSession, LaunchWithoutAGameSessionAfterTheRenewalFails) {
    // A session that never had game credentials, renewed by a service that issues none.
    AuthSession session = sign_in(std::nullopt);
    // Removed from the stored session too, because prepare_launch() loads its session from there.
    // The unknown expiry then makes it renew.
    session.yggdrasil.reset();
    ASSERT_TRUE(central::save_session(session));
    auto prepared = prepare_launch();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "Sessao Minecraft ausente. Saia e entre novamente.");
    EXPECT_EQ(sent_to("/api/auth/refresh"), 1u);
    EXPECT_EQ(sent_to("/authserver/validate"), 0u);

    // When the renewal brings credentials where there were none, they are used without a check.
    AuthSession renewed = stored();
    ASSERT_FALSE(renewed.yggdrasil);
    // The renewal above may have stored a fresh expiry. Clearing it forces the second launch to
    // renew again, which is the only way it can receive game credentials.
    renewed.expires_at.reset();
    ASSERT_TRUE(central::save_session(renewed));
    fake_.set_refresh_issues_yggdrasil(true);
    auto with_new = prepare_launch();
    ASSERT_TRUE(with_new) << with_new.error();
    EXPECT_TRUE(central::has_game_credentials(*with_new));
    // The requests were not cleared in between, so this zero covers both launches.
    EXPECT_EQ(sent_to("/authserver/validate"), 0u);
}

}  // namespace
}  // namespace vtx
