// The account commands through the dispatcher against the fake central service, with the session
// kept by the real session store (its file fallback in a temporary data folder).
#include "central/account.hpp"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "central/door.hpp"
#include "central/session.hpp"
#include "central/yggdrasil.hpp"
#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "config/paths.hpp"
#include "support/fake_central.hpp"
#include "support/fake_shell.hpp"
#include "support/files.hpp"
#include "support/secret_service.hpp"
#include "support/temp_home.hpp"
#include "support/time_scale.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;
using central::AuthSession;
using commands::Json;
using test::FakeCentral;

// The discard port: nothing listens there, so every request fails to connect.
constexpr std::string_view kNowhere = "http://127.0.0.1:9";

using Reply = vtx::test::PromiseResponder::Answer;

using central::unix_now;

using test::slurp;

// Whether `secret` stands in `text` as a whole word: the fake's tokens are short ("at-1"), and
// "at-1" inside "at-12" is another token.
bool mentions(std::string_view text, std::string_view secret) {
    // isalnum is undefined for negative values, and bytes of the accented Portuguese texts can be
    // negative as plain char, hence the cast. '-' counts as part of a word because the tokens
    // contain it.
    auto word = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
    };
    // The search resumes one character after a rejected hit, so a later whole-word hit is still
    // found. With "at-12 at-1" and "at-1", the hit at 0 is followed by '2' and rejected, then the
    // hit at 6 ends the text and counts.
    for (auto at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at + 1)) {
        const auto end = at + secret.size();
        // The tests for the start and end of the text come first in each pair, so the short
        // circuit keeps the neighbour lookups inside the view.
        if ((at == 0 || !word(text[at - 1])) && (end == text.size() || !word(text[end])))
            return true;
    }
    return false;
}

// A session that cannot be read and no session at all both come back as nullopt. A test that must
// tell them apart asks auth_get_session, which answers an error for the first and null for the
// second.
std::optional<AuthSession> stored_session() {
    auto loaded = central::load_session();
    return loaded ? *loaded : std::nullopt;
}

// An answer the fake central holds in flight: `reached` once the request came and its answer is
// made, sent only at `release` (or when this ends).
class HeldAnswer {
  public:
    // The hook owns copies of the shared state and the shared future, so it stays valid even if it
    // is still running when this object is gone. It fires once because a promise can be set once;
    // a second request through it would throw. Use a new object for another held answer.
    [[nodiscard]] FakeCentral::Fault fault() const {
        return {.times = 1, .hold = [state = state_, released = released_] {
                    state->reached.set_value();
                    released.wait();
                }};
    }
    // The wait is bounded, so a request that never comes fails the test instead of hanging it.
    // Tests check this before going on, since without it the step meant to overlap could run
    // before the request was made.
    [[nodiscard]] bool reached() const {
        return reached_.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    // Setting a promise twice throws, so the flag lets the destructor call this again after an
    // explicit release. The flag is a plain bool: call it from the test's own thread.
    void release() {
        if (!released_once_) {
            released_once_ = true;
            state_->release.set_value();
        }
    }
    // An ASSERT that leaves the test early would otherwise leave the fake waiting on the hook for
    // good. The object is a local of the test body, so it is released before the fixture's fake is
    // destroyed.
    ~HeldAnswer() { release(); }

  private:
    struct State {
        std::promise<void> reached;
        std::promise<void> release;
    };
    // Must stay the first member: the two futures below are taken from it during construction, and
    // a promise gives out its future once.
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::future<void> reached_ = state_->reached.get_future();
    // Shared rather than a plain future because the hook takes a copy, and a plain future cannot
    // be copied.
    std::shared_future<void> released_ = state_->release.get_future().share();
    bool released_once_ = false;
};

// Each test gets a new fixture, hence its own home folder, fake service and shell, while the
// command table, the application state and the session cache belong to the process. A command goes
// through start(), which returns at once, and wait(), which collects the answer; call() does both.
class AccountCommands : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::shorten_periods();
        commands::register_all_commands();
    }
    // The cached session outlives the fixture, so it is dropped on both sides of a test. Otherwise
    // a player signed in by one test could still appear signed in to the next, whose folder holds
    // no session.
    void SetUp() override { central::drop_cached_session(); }
    void TearDown() override { central::drop_cached_session(); }

    // Built at the first command, when the running test's temporary home is already in place, then
    // shared by the later tests. Nothing a test relies on for isolation may be kept in it.
    static const commands::AppState& state() {
        static const commands::AppState s = *commands::AppState::create();
        return s;
    }

    // The future is taken before the responder is handed over, and the responder is shared, so the
    // answer may arrive after this returns. Tests that need overlapping commands use this directly
    // and wait later.
    std::future<test::PromiseResponder::Answer> start(std::string name, Json args = Json::object()) {
        auto responder = std::make_shared<test::PromiseResponder>();
        auto future = responder->future();
        EXPECT_TRUE(commands::invoke_handler(
            shell_, state(), platform::CommandCall{std::move(name), std::move(args), responder, "main"}));
        return future;
    }
    // Consumes the future, so call it once per command. On a timeout it records a failure and
    // returns a default reply, which lets the caller run on; checks that follow may then fail as
    // well.
    static Reply wait(std::future<test::PromiseResponder::Answer>& future) {
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        auto answer = future.get();
        return {answer.ok, answer.value};
    }
    Reply call(std::string name, Json args = Json::object()) {
        auto future = start(std::move(name), std::move(args));
        return wait(future);
    }

    // A player who signed in earlier: tokens issued by the fake and stored, `expires_at` this many
    // seconds from now (none: unknown).
    AuthSession stored_sign_in(std::optional<std::int64_t> expires_after = 900) {
        // The fake issues the tokens directly, so a test starts signed in without running
        // auth_login and without depending on that command's own steps.
        auto answer = json::from_value<central::AuthApiResponse>(
            central_.sign_in(FakeCentral::default_account().email));
        EXPECT_TRUE(answer) << answer.error().render();
        AuthSession s;
        s.access_token = answer->access_token;
        s.refresh_token = answer->refresh_token;
        s.expires_in = answer->expires_in;
        s.token_type = answer->token_type;
        s.player = answer->player;
        s.yggdrasil = answer->yggdrasil;
        // A negative number gives a session that has already run out: -5 stores a moment five
        // seconds ago. With no number expires_at stays empty, which the renewal treats as due.
        if (expires_after)
            s.expires_at = unix_now() + *expires_after;
        EXPECT_TRUE(central::save_session(s));
        return s;
    }

    // Works on its own copy, so one base object can be used again with another code, as the log
    // test does with `login`.
    static Json with(Json object, std::string_view key, Json value) {
        object[std::string(key)] = std::move(value);
        return object;
    }
    [[nodiscard]] Json credentials() const {
        const auto ana = FakeCentral::default_account();
        return Json{{"email", ana.email}, {"password", ana.password}};
    }
    // The bodies the service received on a path (secrets masked as "***", empty values kept).
    [[nodiscard]] std::vector<std::string> bodies(std::string_view path) const {
        std::vector<std::string> out;
        for (const auto& r : central_.requests_to(path))
            out.push_back(r.body);
        return out;
    }

    // A log of this test's own, with every level written.
    void open_log() {
        // The variable object ends with this function, so the level has to be picked up inside
        // init_logging. Call this before the commands whose log lines the test reads.
        test::EnvVar everything("VTX_LOG", "trace");
        log::init_logging(config::logs_dir());
    }
    [[nodiscard]] std::string log_text() const { return slurp(config::logs_dir() / "vantorix.log"); }

    // The location is written out instead of being asked from the program, so moving the file
    // there makes these tests fail.
    [[nodiscard]] fs::path session_file() const { return home_.data() / "auth" / "session.json"; }
    [[nodiscard]] fs::path live_file() const { return home_.data() / "yggdrasil_live.json"; }

    // The order of these members matters. The home comes first so that what follows is built with
    // the temporary folder in place, and central_url_ must come after central_ because it reads
    // its address. Destruction runs in reverse, so the variable goes before the service it points
    // to.
    test::TempHome home_;
    test::NoSecretService no_keyring_;
    FakeCentral central_;
    test::EnvVar central_url_{"VTX_CENTRAL_URL", central_.url()};
    test::FakeShell shell_;
};

// Adding an account under the default email puts the code requirement on that player. The test
// then signs in three times and follows the session from the request to the store and back to the
// pages.
TEST_F(AccountCommands, TwoFactorSignInStoresEverythingAndAnswersThePagesPart) {
    FakeCentral::Account ana = FakeCentral::default_account();
    ana.totp_code = "482913";
    central_.add_account(ana);

    // Without a code, and with an empty one, the service only asks for it.
    for (const Json& code : {Json(nullptr), Json("")}) {
        Reply asked = call("auth_login", with(credentials(), "totpCode", code));
        EXPECT_FALSE(asked.ok);
        EXPECT_EQ(asked.value, "2FA_REQUIRED");
    }
    // The two forms differ on the wire: a null code leaves totp_code out, while an empty string is
    // sent as it is. The service refuses both with the same text.
    EXPECT_EQ(bodies("/api/auth/login"),
              (std::vector<std::string>{R"({"email":"ana@vantorix.test","password":"***"})",
                                        R"({"email":"ana@vantorix.test","password":"***","totp_code":""})"}));
    EXPECT_FALSE(stored_session());

    // Taken before the call to give the expiry a lower bound. If this reads 1000, the answer is
    // handled at 1001 and the check runs at 1002, the stored 1901 lies between 1900 and 1902.
    const std::int64_t before = unix_now();
    Reply signed_in = call("auth_login", with(credentials(), "totpCode", "482913"));
    ASSERT_TRUE(signed_in.ok) << signed_in.value;
    const auto sent = central_.requests_to("/api/auth/login");
    // Two refused attempts came first, so index 2 is the request with the code. A sign-in carries
    // no bearer token.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[2].header("Authorization"));
    EXPECT_EQ(sent[2].header("Content-Type"), "application/json");

    // The store keeps the whole session.
    const auto stored = stored_session();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->yggdrasil);
    EXPECT_FALSE(stored->refresh_token.empty());
    EXPECT_EQ(stored->player, *json::from_value<central::PlayerInfo>(central_.player(ana.email)));
    ASSERT_TRUE(stored->expires_at);
    EXPECT_GE(*stored->expires_at, before + 900);
    EXPECT_LE(*stored->expires_at, unix_now() + 900);
    EXPECT_TRUE(fs::exists(live_file()));

    // The pages get the access token, its type and expiry and the player, never the long-lived secrets;
    // the stored session reads back the same way.
    Reply session = call("auth_get_session");
    ASSERT_TRUE(session.ok) << session.value;
    // The sign-in answer and the one read back from the store pass through the same checks, so a
    // field hidden in one place cannot slip out in the other.
    for (const Json& answer : {signed_in.value, session.value}) {
        EXPECT_EQ(answer["access_token"], stored->access_token);
        EXPECT_EQ(answer["token_type"], "bearer");
        EXPECT_EQ(answer["expires_in"], 900);
        EXPECT_EQ(answer["expires_at"], *stored->expires_at);
        EXPECT_EQ(answer["player"], json::to_value(stored->player));
        // Reading a const object with [] requires the key to exist, so these two fields must be
        // present and null rather than left out.
        EXPECT_TRUE(answer["refresh_token"].is_null());
        EXPECT_TRUE(answer["yggdrasil"].is_null());
        const std::string text = answer.dump();
        // The search covers the whole serialized answer, so a secret under some other key is found
        // too. Whole words matter here because the access token, which is allowed, may contain a
        // shorter token as its beginning.
        for (const std::string& secret :
             {stored->refresh_token, stored->yggdrasil->access_token, stored->yggdrasil->client_token}) {
            EXPECT_FALSE(mentions(text, secret)) << secret;
        }
    }
}

TEST_F(AccountCommands, RegistrationSendsTheTrimmedReferrerAndHandsOnRefusals) {
    // A blank or null referrer drops the key from the request. Otherwise the ends are trimmed,
    // including the no-break space and the tab of the last row, while the space inside "Ste ve"
    // stays.
    struct Case {
        Json referrer;
        std::string body;  // what the service receives
    } cases[] = {
        {"   ", R"({"username":"Bia_1","email":"bia1@vantorix.test","password":"***"})"},
        {nullptr, R"({"username":"Bia_2","email":"bia2@vantorix.test","password":"***"})"},
        {" Steve ",
         R"({"username":"Bia_3","email":"bia3@vantorix.test","password":"***","referrer_nickname":"Steve"})"},
        {"\u00a0Ste ve\t",
         R"({"username":"Bia_4","email":"bia4@vantorix.test","password":"***","referrer_nickname":"Ste ve"})"},
    };
    // The counter builds the name and email that the expected bodies spell out, so the order of
    // the rows is fixed: a row put in the middle means renumbering those after it. Each row needs
    // a new email because the service refuses one that is already registered.
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        // Without this the bodies of the earlier rows would be in the list as well, and the
        // comparison with a single body would fail.
        central_.clear_requests();
        const std::string email = "bia" + std::to_string(n) + "@vantorix.test";
        Json form = {{"username", "Bia_" + std::to_string(n)},
                     {"email", email},
                     {"password", "senha-da-bia"},
                     {"referrerNickname", c.referrer}};
        Reply registered = call("auth_register", form);
        ASSERT_TRUE(registered.ok) << registered.value;
        EXPECT_EQ(bodies("/api/auth/register"), std::vector<std::string>{c.body});
        EXPECT_TRUE(registered.value["refresh_token"].is_null());
        const auto stored = stored_session();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->player.email, email);
        EXPECT_EQ(registered.value["access_token"], stored->access_token);
    }

    // A refusal with a text `detail` is that text; a list of problems keeps the status and the body.
    Reply taken = call("auth_register",
                       {{"username", "Outra"}, {"email", "bia1@vantorix.test"}, {"password", "12345678"}});
    // This email was registered by the first row, which is what makes the service refuse it here.
    EXPECT_EQ(taken.value, "E-mail já cadastrado.");
    Reply invalid =
        call("auth_register", {{"username", "x"}, {"email", "x@vantorix.test"}, {"password", "12345678"}});
    EXPECT_FALSE(invalid.ok);
    const std::string text = invalid.value.get<std::string>();
    const std::string prefix = "HTTP 422 Unprocessable Entity: ";
    ASSERT_TRUE(text.starts_with(prefix)) << text;
    // Cutting off exactly the prefix leaves the service's body, which must still parse as JSON, so
    // the list of problems reaches the page whole.
    const Json body = Json::parse(text.substr(prefix.size()));
    EXPECT_EQ(body["detail"][0]["loc"], Json::array({"body", "username"}));
    EXPECT_EQ(stored_session()->player.email, "bia4@vantorix.test");  // the last success stays
}

TEST_F(AccountCommands, EveryFailureAnswersItsText) {
    const AuthSession signed_in = stored_sign_in();
    const std::string player = central_.player(FakeCentral::default_account().email).dump();
    // The value is placed in the JSON without quotes, so "-5" and "900.5" arrive as numbers and
    // are refused for being negative or fractional. "900" makes a valid body, used where the
    // broken transfer alone must cause the failure.
    auto token_answer = [&](std::string_view expires_in) {
        return R"({"access_token":"a","refresh_token":"r","expires_in":)" + std::string(expires_in) +
               R"(,"token_type":"bearer","player":)" + player + "}";
    };
    const Json forgot = {{"email", "ana@vantorix.test"}};
    const Json registration = {
        {"username", "Caio"}, {"email", "caio@vantorix.test"}, {"password", "12345678"}};
    // The rows pin down which text wins. A `detail` string is the answer on its own; a password
    // reset then falls back to a `message` string, which a sign-in does not; after that the status
    // and body are kept. A reset answered 404 gets the fixed unavailable text when the body is the
    // JSON form, but not when it is plain text.
    struct Case {
        std::string command;
        Json args;
        std::string path;
        FakeCentral::Fault fault;
        std::string text;
        bool prefix_only = false;  // the JSON reader's or HTTP client's own words follow
    } cases[] = {
        {"auth_login",
         credentials(),
         "/api/auth/login",
         {.status = 403, .body = R"({"detail":"Conta suspensa."})"},
         "Conta suspensa."},
        {"auth_login",
         credentials(),
         "/api/auth/login",
         {.status = 422, .body = R"({"detail":[{"msg":"ruim"}]})"},
         R"(HTTP 422 Unprocessable Entity: {"detail":[{"msg":"ruim"}]})"},
        {"auth_login",
         credentials(),
         "/api/auth/login",
         {.status = 500, .body = "<html>oops</html>", .content_type = "text/html"},
         "HTTP 500 Internal Server Error: <html>oops</html>"},
        {"auth_login",
         credentials(),
         "/api/auth/login",
         {.status = 400, .body = R"({"message":"m"})"},
         R"(HTTP 400 Bad Request: {"message":"m"})"},
        {"auth_login",
         credentials(),
         "/api/auth/login",
         {.status = 200, .body = token_answer("-5")},
         "JSON auth invalido: ",
         true},
        {"auth_login",
         credentials(),
         "/api/auth/login",
         {.status = 200, .body = token_answer("900.5")},
         "JSON auth invalido: ",
         true},
        {"auth_login",
         credentials(),
         "/api/auth/login",
         {.status = 200, .body = "ok"},
         "JSON auth invalido: ",
         true},
        {"auth_login",
         credentials(),
         "/api/auth/login",
         {.status = 200, .body = token_answer("900"), .cut = true},
         "Resposta invalida: ",
         true},
        {"auth_register",
         registration,
         "/api/auth/register",
         {.status = 599, .body = ""},
         "HTTP 599 <unknown status code>: "},
        {"auth_register",
         registration,
         "/api/auth/register",
         {.status = 201, .body = "{}"},
         "JSON auth invalido: ",
         true},
        {"auth_forgot_password",
         forgot,
         "/api/auth/forgot-password",
         {.status = 404, .body = R"({"detail":"Not Found"})"},
         std::string(central::kPasswordResetUnavailableText)},
        {"auth_forgot_password",
         forgot,
         "/api/auth/forgot-password",
         {.status = 404, .body = "Not Found", .content_type = "text/plain"},
         "HTTP 404 Not Found: Not Found"},
        {"auth_forgot_password",
         forgot,
         "/api/auth/forgot-password",
         {.status = 429, .body = R"({"detail":"Muitas tentativas."})"},
         "Muitas tentativas."},
        {"auth_forgot_password",
         forgot,
         "/api/auth/forgot-password",
         {.status = 503, .body = R"({"detail":["x"],"message":"E-mail fora do ar."})"},
         "E-mail fora do ar."},
        {"auth_forgot_password",
         forgot,
         "/api/auth/forgot-password",
         {.status = 500, .body = R"({"detail":[{"msg":"x"}]})"},
         R"(HTTP 500 Internal Server Error: {"detail":[{"msg":"x"}]})"},
        {"auth_forgot_password",
         forgot,
         "/api/auth/forgot-password",
         {.status = 200, .body = "x", .cut = true},
         "Resposta invalida: ",
         true},
        // The profile reload looks for no `detail`: every refusal keeps its status and body.
        {"auth_refresh_me",
         {},
         "/api/auth/me",
         {.status = 500, .body = R"({"detail":"boom"})"},
         R"(HTTP 500 Internal Server Error: {"detail":"boom"})"},
        {"auth_refresh_me", {}, "/api/auth/me", {.status = 200, .body = "{}"}, "JSON invalido: ", true},
        {"auth_refresh_me",
         {},
         "/api/auth/me",
         {.status = 200, .body = R"({"player":{"id":1}})"},
         "JSON invalido: ",
         true},
        {"auth_refresh_me",
         {},
         "/api/auth/me",
         {.status = 200, .body = R"({"player":)" + player + "}", .cut = true},
         "Resposta invalida: ",
         true},
    };
    // Every row runs against the same signed-in session and must leave it alone, which is why the
    // comparison can wait until after the loop.
    for (Case& c : cases) {
        c.fault.times = 1;
        central_.set_fault(c.path, c.fault);
        // An empty brace in the table makes a null value, not an empty object, so it is turned
        // into the object a command takes as its arguments.
        Reply r = call(c.command, c.args.is_null() ? Json::object() : c.args);
        EXPECT_FALSE(r.ok) << c.command << " " << c.text;
        ASSERT_TRUE(r.value.is_string()) << r.value;
        const std::string text = r.value.get<std::string>();
        if (c.prefix_only) {
            // The text must be longer than the prefix, so an answer that lost the reason after the
            // colon fails.
            EXPECT_TRUE(text.starts_with(c.text) && text.size() > c.text.size()) << c.command << ": " << text;
        } else {
            EXPECT_EQ(text, c.text) << c.command;
        }
        // Removes a fault the command did not use up, so it cannot hit a later row on the same
        // path.
        central_.clear_fault(c.path);
    }
    // A failed command leaves the stored session as it was, and nothing was renewed.
    EXPECT_EQ(stored_session(), signed_in);
    EXPECT_TRUE(central_.requests_to("/api/auth/refresh").empty());
    // With the faults gone the same command succeeds, so the failures above left nothing behind
    // that blocks it.
    EXPECT_EQ(call("auth_forgot_password", forgot).value, nullptr);

    // A service that cannot be reached.
    test::EnvVar nowhere("VTX_CENTRAL_URL", std::string(kNowhere));
    struct Unreachable {
        std::string command;
        Json args;
        std::string path;
    } unreachable[] = {
        {"auth_login", credentials(), "/api/auth/login"},
        {"auth_register", registration, "/api/auth/register"},
        {"auth_forgot_password", forgot, "/api/auth/forgot-password"},
        {"auth_refresh_me", Json::object(), "/api/auth/me"},
    };
    // The new address takes effect within the running process, so the commands must look it up
    // when called instead of keeping the first one. The expected text holds the full address
    // tried; the client's own words after it are left open.
    for (const auto& u : unreachable) {
        Reply r = call(u.command, u.args);
        const std::string expected = "Falha de rede (" + std::string(kNowhere) + u.path + "): ";
        EXPECT_TRUE(r.value.get<std::string>().starts_with(expected)) << r.value;
    }
    EXPECT_EQ(stored_session(), signed_in);
}

// Being signed out is an error for the two commands that need a session, but a plain null for
// reading the session and for signing out. The last check covers the four calls together, so
// logout too stays off the network.
TEST_F(AccountCommands, WithoutASessionNothingIsSent) {
    for (std::string_view command : {"auth_refresh_me", "auth_refresh_session"}) {
        Reply r = call(std::string(command));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, "Nao logado.") << command;
    }
    EXPECT_EQ(call("auth_get_session").value, nullptr);
    Reply out = call("auth_logout");
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.value, nullptr);
    EXPECT_TRUE(central_.requests().empty());
}

TEST_F(AccountCommands, ProfileReloadPutsTheFreshPlayerIntoTheStoredSession) {
    const AuthSession before = stored_sign_in();
    FakeCentral::Account ana = FakeCentral::default_account();
    ana.player = {{"cash", 500}, {"account_level", 3}, {"nick_color", "#ff0"}};
    // Changed after the sign-in on purpose: had it come first, the stored player would already
    // hold these values and the reload would prove nothing.
    central_.add_account(ana);

    Reply fresh = call("auth_refresh_me");
    ASSERT_TRUE(fresh.ok) << fresh.value;
    EXPECT_EQ(fresh.value["cash"], 500);
    EXPECT_EQ(fresh.value["account_level"], 3);
    EXPECT_EQ(fresh.value["nick_color"], "#ff0");
    const auto sent = central_.requests_to("/api/auth/me");
    ASSERT_EQ(sent.size(), 1u);
    // The fake masks the token, so this shows that a bearer header was sent, not which token it
    // held.
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer ***");

    // Kept, not only in memory: the fallback file holds the new record with the old tokens.
    auto on_disk = central::read_auth_session(slurp(session_file()));
    ASSERT_TRUE(on_disk) << on_disk.error().render();
    EXPECT_EQ(on_disk->player.cash, 500);
    EXPECT_EQ(on_disk->access_token, before.access_token);
    EXPECT_EQ(on_disk->refresh_token, before.refresh_token);
    EXPECT_EQ(call("auth_get_session").value["player"]["cash"], 500);
}

// Three rounds with the same traffic, a profile request, one renewal and one retry, but different
// ends: the retry succeeds, is refused, or gets no answer.
TEST_F(AccountCommands, A401RenewsOnceAndRetriesOnce) {
    const AuthSession before = stored_sign_in();
    central_.expire_access_tokens();
    Reply fresh = call("auth_refresh_me");
    ASSERT_TRUE(fresh.ok) << fresh.value;
    EXPECT_EQ(central_.requests_to("/api/auth/refresh").size(), 1u);
    EXPECT_EQ(central_.requests_to("/api/auth/me").size(), 2u);
    const auto renewed = stored_session();
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->access_token, before.access_token);
    EXPECT_NE(renewed->refresh_token, before.refresh_token);

    // The renewed token refused too: that second 401 is the answer, not another renewal.
    central_.clear_requests();
    // Two refusals are needed: one for the first request, whose token is still good, and one for
    // the retry with the renewed token. With one, the retry would succeed.
    central_.reject_valid_tokens(2);
    Reply refused = call("auth_refresh_me");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, R"(HTTP 401 Unauthorized: {"detail":"Token inválido ou expirado."})");
    EXPECT_EQ(central_.requests_to("/api/auth/refresh").size(), 1u);
    EXPECT_EQ(central_.requests_to("/api/auth/me").size(), 2u);

    // No answer to the request after the renewal names the retry in its text.
    const auto kept = stored_session();
    central_.expire_access_tokens();
    // The first request passes and meets the 401 from the expired token; the connection is dropped
    // on the second, which is the retry. The renewal uses another path and is not touched.
    central_.set_fault("/api/auth/me", {.hang_up = true, .after = 1});
    Reply lost = call("auth_refresh_me");
    central_.clear_fault("/api/auth/me");
    EXPECT_FALSE(lost.ok);
    const std::string retry_text = "Falha de rede no retry (" + central_.url() + "/api/auth/me): ";
    EXPECT_TRUE(lost.value.get<std::string>().starts_with(retry_text)) << lost.value;
    // The renewal itself went through and is kept.
    const auto after_loss = stored_session();
    ASSERT_TRUE(kept && after_loss);
    // The command failed, yet the refresh token has changed, so the renewed session must be stored
    // whatever becomes of the retry.
    EXPECT_NE(after_loss->refresh_token, kept->refresh_token);
}

TEST_F(AccountCommands, Parallel401sShareOneRenewal) {
    stored_sign_in();
    central_.expire_access_tokens();
    constexpr int kCalls = 8;
    std::vector<std::future<test::PromiseResponder::Answer>> running;
    // The calls are all started before the first wait, so several can meet the 401 while the
    // renewal is still running.
    for (int i = 0; i < kCalls; ++i)
        running.push_back(start("auth_refresh_me"));
    for (auto& future : running) {
        Reply r = wait(future);
        EXPECT_TRUE(r.ok) << r.value;
    }
    EXPECT_EQ(central_.requests_to("/api/auth/refresh").size(), 1u);
    // The exact number depends on timing: a call refused with the old token asks twice, one that
    // starts after the renewal asks once. Eight is the floor.
    EXPECT_GE(central_.requests_to("/api/auth/me").size(), static_cast<std::size_t>(kCalls));
}

TEST_F(AccountCommands, RevokedRefreshTokenAnswersTheRenewalRefusal) {
    // Thirty seconds left is within the renewal limit, so auth_refresh_session tries to renew as
    // well, and both commands in the loop meet the revoked token.
    const AuthSession before = stored_sign_in(30);
    central_.expire_access_tokens();
    central_.revoke_refresh_tokens();
    const std::string refusal =
        R"(Refresh API HTTP 401 Unauthorized: {"detail":"Refresh token inválido ou revogado."})";
    for (std::string_view command : {"auth_refresh_me", "auth_refresh_session"}) {
        central_.clear_requests();
        Reply r = call(std::string(command));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, refusal) << command;
        EXPECT_EQ(central_.requests_to("/api/auth/refresh").size(), 1u) << "a refusal is not retried";
    }
    // A refused renewal does not sign the player out: the old session stays in the store.
    EXPECT_EQ(stored_session(), before);
}

TEST_F(AccountCommands, SessionRenewalOnlyWithAMinuteOrLessLeft) {
    // 61 s ahead: no request. The clock may turn a second during the call, which moves the case off
    // its boundary; then it is tried again.
    bool checked = false;
    for (int attempt = 0; attempt < 3 && !checked; ++attempt) {
        central_.clear_requests();
        const std::int64_t now = unix_now();
        const AuthSession s = stored_sign_in(std::nullopt);
        // The expiry is set from the `now` already read. Passing 61 to stored_sign_in would read
        // the clock again, and a second gone by in between would make it 62 from `now`.
        AuthSession due = s;
        due.expires_at = now + 61;
        ASSERT_TRUE(central::save_session(due));
        Reply r = call("auth_refresh_session");
        // If the clock moved on, 61 seconds became 60 or less, where a renewal is right, so the
        // result says nothing about the boundary and the try is dropped.
        if (unix_now() != now)
            continue;
        EXPECT_TRUE(r.ok) << r.value;
        EXPECT_EQ(r.value, nullptr);
        EXPECT_TRUE(central_.requests_to("/api/auth/refresh").empty());
        EXPECT_EQ(stored_session(), due);
        checked = true;
    }
    // Without this the test would pass with nothing checked when each try was dropped.
    EXPECT_TRUE(checked) << "the clock turned during every try";

    // 60 s or less, already past, or an unknown expiry: renewed and stored.
    for (std::optional<std::int64_t> left :
         {std::optional<std::int64_t>(60), std::optional<std::int64_t>(-5), std::optional<std::int64_t>()}) {
        central_.clear_requests();
        // No retry is needed for these cases: a second passing turns 60 into 59, which is still
        // due.
        const AuthSession before = stored_sign_in(left);
        Reply r = call("auth_refresh_session");
        EXPECT_TRUE(r.ok) << r.value;
        EXPECT_EQ(r.value, nullptr);
        EXPECT_EQ(central_.requests_to("/api/auth/refresh").size(), 1u);
        const auto after = stored_session();
        ASSERT_TRUE(after);
        EXPECT_NE(after->refresh_token, before.refresh_token);
        ASSERT_TRUE(after->expires_at);
        // A new token lasts 900 seconds; the ten seconds less allow for the time between the
        // renewal and this check. Renewed at 1000 it ends at 1900, and a check at 1003 asks for at
        // least 1893.
        EXPECT_GE(*after->expires_at, unix_now() + 890);
    }
}

TEST_F(AccountCommands, LogoutTellsTheServiceAndForgetsTheSessionAndTheTokenFile) {
    // Signs in through the command rather than the helper, because the token file checked below is
    // written as part of that sign-in.
    ASSERT_TRUE(call("auth_login", credentials()).ok);
    const auto stored = stored_session();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(fs::exists(live_file()));

    Reply out = call("auth_logout");
    EXPECT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value, nullptr);
    const auto sent = central_.requests_to("/api/auth/logout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"refresh_token":"***"})");
    EXPECT_FALSE(sent[0].header("Authorization"));
    EXPECT_EQ(call("auth_get_session").value, nullptr);
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_FALSE(fs::exists(live_file()));

    // The service is told, so the old refresh token renews nothing any more.
    central::drop_cached_session();
    // Puts the old session back as if it had never been forgotten. The reload would succeed if
    // either of its tokens still worked, so its failure shows that the service dropped them.
    ASSERT_TRUE(central::save_session(*stored));
    EXPECT_FALSE(call("auth_refresh_me").ok);

    // A service that cannot be reached, or refuses, does not keep the player signed in.
    stored_sign_in();
    {
        test::EnvVar nowhere("VTX_CENTRAL_URL", std::string(kNowhere));
        EXPECT_EQ(call("auth_logout").value, nullptr);
    }
    EXPECT_FALSE(stored_session());
    stored_sign_in();
    // Covers a service that answers but refuses, where the block above covered one that cannot be
    // reached. Both end with null and no stored session.
    central_.set_fault("/api/auth/logout", {.status = 500, .body = "{}", .times = 1});
    EXPECT_EQ(call("auth_logout").value, nullptr);
    EXPECT_FALSE(stored_session());
}

// The order is the point: the service has already made the new tokens when the sign-out runs, and
// they arrive after it. The renewal must then drop them instead of storing them, or the player
// would be signed in again.
TEST_F(AccountCommands, ASignOutHoldsAgainstARenewalInFlight) {
    stored_sign_in(-5);  // due: the call below renews
    HeldAnswer held;
    central_.set_fault("/api/auth/refresh", held.fault());
    auto renewal = start("auth_refresh_session");
    ASSERT_TRUE(held.reached());

    // This returns while the renewal is still held, so a sign-out may not wait for a renewal to
    // finish; if it did, the call would run into its timeout.
    Reply out = call("auth_logout");
    EXPECT_TRUE(out.ok) << out.value;
    held.release();
    Reply renewed = wait(renewal);
    EXPECT_FALSE(renewed.ok);
    EXPECT_EQ(renewed.value, "Nao logado.");

    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_FALSE(fs::exists(live_file()));
    // With the cache dropped the next read has to come from the store, so a session written back
    // late would show up here.
    central::drop_cached_session();  // as at the next start
    EXPECT_EQ(stored_session(), std::nullopt);
    EXPECT_EQ(call("auth_get_session").value, nullptr);
}

TEST_F(AccountCommands, ASignOutDuringALaunchsSessionStepsLeavesNoTokenFile) {
    stored_sign_in();
    // Holds the launch in the middle of its steps, after it has picked up the session and while it
    // asks whether the game token is valid.
    HeldAnswer held;
    central_.set_fault("/authserver/validate", held.fault());
    // Shared with the completion handler, which may still run after a failed ASSERT has left the
    // test.
    auto promise = std::make_shared<std::promise<Result<AuthSession>>>();
    auto launch = promise->get_future();
    boost::asio::co_spawn(
        runtime::executor(), central::prepare_launch_session(),
        [promise](std::exception_ptr, Result<AuthSession> r) { promise->set_value(std::move(r)); });
    ASSERT_TRUE(held.reached());

    ASSERT_TRUE(call("auth_logout").ok);
    held.release();
    ASSERT_EQ(launch.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto ready = launch.get();
    // The held answer itself was a normal one, so the launch can fail here only because it noticed
    // the sign-out after waiting.
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().render(), "Faca login antes de jogar.");
    EXPECT_FALSE(fs::exists(live_file()));
    central::drop_cached_session();
    EXPECT_EQ(stored_session(), std::nullopt);
}

TEST_F(AccountCommands, LogoutClearsAStoredSessionThatCannotBeRead) {
    // No sign-in has created the folder in this test, and opening the file would fail without it.
    fs::create_directories(session_file().parent_path());
    // The JSON stops in the middle, so it cannot be parsed. The stream is a temporary, closed at
    // the end of the statement, so the text is on disk before a command reads it.
    std::ofstream(session_file(), std::ios::binary) << R"({"access_token":"at-1","refresh_token":)";
    std::ofstream(live_file(), std::ios::binary) << R"({"access_token":"gat-1"})";

    Reply unreadable = call("auth_get_session");
    EXPECT_FALSE(unreadable.ok);
    EXPECT_TRUE(unreadable.value.get<std::string>().starts_with("JSON sessao (arquivo) invalido: "))
        << unreadable.value;

    Reply out = call("auth_logout");
    EXPECT_TRUE(out.ok) << out.value;
    EXPECT_EQ(out.value, nullptr);
    // The refresh token cannot be read from the broken file, so there is nothing to tell the
    // service. The files are removed all the same, and the session then reads as null instead of
    // an error.
    EXPECT_TRUE(central_.requests_to("/api/auth/logout").empty());
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_FALSE(fs::exists(live_file()));
    EXPECT_EQ(call("auth_get_session").value, nullptr);
}

TEST_F(AccountCommands, LoginWithoutGameCredentialsOnlyWarns) {
    open_log();
    FakeCentral::Account ana = FakeCentral::default_account();
    // The service then answers the sign-in without the game part, so no token file can be written.
    // That must not fail the command.
    ana.yggdrasil = false;
    central_.add_account(ana);
    Reply signed_in = call("auth_login", credentials());
    ASSERT_TRUE(signed_in.ok) << signed_in.value;
    EXPECT_EQ(signed_in.value["access_token"], stored_session()->access_token);
    EXPECT_FALSE(fs::exists(live_file()));
    const std::string text = log_text();
    const auto warning =
        text.find("vantorix_lib::auth::api] yggdrasil_live apos login: Sessao Yggdrasil ausente.");
    ASSERT_NE(warning, std::string::npos) << text;
    const auto line = text.rfind('\n', warning) + 1;  // npos + 1: the first line
    // The level is looked for between the start of the line and the message, so a warning on
    // another line does not count.
    EXPECT_NE(text.substr(line, warning - line).find(" WARN "), std::string::npos) << text;
}

TEST_F(AccountCommands, NoSecretReachesTheLog) {
    open_log();
    FakeCentral::Account ana = FakeCentral::default_account();
    ana.password = "senha-longa-da-ana-77";
    ana.totp_code = "739164";
    central_.add_account(ana);
    // Holds the right and the wrong code and both passwords. The tokens are added as they are
    // issued, since a renewal or a new sign-in replaces them in the store and they could not be
    // read afterwards.
    std::vector<std::string> secrets = {ana.password, "739164", "000111", "senha-do-cadastro-88"};
    auto remember = [&secrets] {
        const auto s = stored_session();
        // ASSERT returns from the lambda, not from the test, so the lines after a call to it still
        // run.
        ASSERT_TRUE(s);
        secrets.push_back(s->access_token);
        secrets.push_back(s->refresh_token);
        if (s->yggdrasil) {
            secrets.push_back(s->yggdrasil->access_token);
            secrets.push_back(s->yggdrasil->client_token);
        }
    };

    const Json login = {{"email", ana.email}, {"password", ana.password}};
    EXPECT_EQ(call("auth_login", login).value, "2FA_REQUIRED");
    EXPECT_EQ(call("auth_login", with(login, "totpCode", "000111")).value, "2FA_REQUIRED");
    ASSERT_TRUE(call("auth_login", with(login, "totpCode", "739164")).ok);
    remember();
    // Forces the 401 and the renewal, so the log also covers the steps that handle old and new
    // tokens together.
    central_.expire_access_tokens();
    ASSERT_TRUE(call("auth_refresh_me").ok);
    remember();
    ASSERT_TRUE(call("auth_logout").ok);
    ASSERT_TRUE(call("auth_register", {{"username", "Caio"},
                                       {"email", "caio@vantorix.test"},
                                       {"password", "senha-do-cadastro-88"},
                                       {"referrerNickname", "Ana"}})
                    .ok);
    remember();
    ASSERT_TRUE(call("auth_logout").ok);

    const std::string text = log_text();
    // Shows that the log was really written and reached the renewal; an empty file would pass the
    // search below without proving anything.
    ASSERT_NE(text.find("/api/auth/me retornou 401"), std::string::npos) << text;
    for (const std::string& secret : secrets) {
        // An empty string would match at places that hold no secret, so it is ruled out before the
        // search.
        ASSERT_FALSE(secret.empty());
        EXPECT_FALSE(mentions(text, secret)) << secret << " is in the log:\n" << text;
    }
}

}  // namespace
}  // namespace vtx
