// The account security and Google sign-in commands through the dispatcher against the fake central
// service, with the loopback wake-up of a real listener.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "central/google_loopback.hpp"
#include "central/google_signin.hpp"
#include "config/paths.hpp"
#include "support/command_fixture.hpp"
#include "support/eventually.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeCentral;

class SecurityCommands : public test::CommandTest {
  protected:
    // Listeners are stopped before the base class tears down, because their wake-up uses the shell
    // that the base fixture provides.
    void TearDown() override {
        central::stop_google_loopbacks();
        CommandTest::TearDown();
    }
    // Reads the session back from the store instead of trusting a command's reply. A failed load
    // also gives nullopt, so a filled value means that a session was really written and can be
    // read.
    std::optional<central::AuthSession> stored() {
        auto loaded = central::load_session();
        return loaded ? *loaded : std::nullopt;
    }
};

// As long as a real listener's nonce, and of a form the callback check accepts.
const std::string kNonce(48, 'n');

TEST_F(SecurityCommands, SignedOutEveryCommandRefusesBeforeSending) {
    // The arguments are complete for each command, so the missing session is the only reason left
    // to refuse. Two nulls for port and nonce mean no callback, which is allowed.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"auth_2fa_setup", Json::object()},
        {"auth_2fa_enable", {{"code", "1"}}},
        {"auth_2fa_disable", {{"password", "p"}, {"code", "1"}}},
        {"auth_change_password", {{"currentPassword", "a"}, {"newPassword", "b"}}},
        {"auth_google_url", {{"callbackPort", nullptr}, {"callbackNonce", nullptr}}},
        {"auth_google_poll", {{"state", "s"}}},
        {"auth_google_unlink", Json::object()},
    };
    for (const auto& [name, args] : calls) {
        Reply r = call(name, args);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.value, "Nao logado.") << name;
    }
    // A half callback is refused before the session is looked at.
    Reply half = call("auth_google_url", {{"callbackPort", 4000}});
    EXPECT_EQ(half.value, "Callback local do Google invalido.");
    // Covers the seven calls and the half callback together: none of them reached the service.
    EXPECT_TRUE(central_.requests().empty());
}

TEST_F(SecurityCommands, TwoFactorAndPasswordChangesReachTheService) {
    const auto session = sign_in();
    Reply setup = call("auth_2fa_setup");
    ASSERT_TRUE(setup.ok) << setup.value;
    EXPECT_EQ(setup.value.size(), 2u);
    // A sorted object would begin with qr_code_uri, as q comes before s. Finding secret first
    // shows that the fields keep their order on the way through.
    EXPECT_EQ(setup.value.begin().key(), "secret");
    EXPECT_TRUE(setup.value["qr_code_uri"].get<std::string>().starts_with("otpauth://"));

    // The wrong code goes first, while 2FA is still off; the right code must then work, so the
    // refusal has spoilt nothing.
    EXPECT_EQ(call("auth_2fa_enable", {{"code", "000000"}}).value, "Código 2FA inválido.");
    EXPECT_TRUE(call("auth_2fa_enable", {{"code", FakeCentral::kTotpCode}}).ok);
    // Looks at the service's own player record, as an ok reply alone would not prove that the
    // change arrived.
    EXPECT_EQ(central_.player(FakeCentral::default_account().email)["totp_enabled"], true);
    // The code is right here, so the refusal is about the password alone.
    EXPECT_EQ(call("auth_2fa_disable", {{"password", "errada"}, {"code", FakeCentral::kTotpCode}}).value,
              "Senha incorreta.");
    EXPECT_TRUE(
        call("auth_2fa_disable", {{"password", "senha-da-ana"}, {"code", FakeCentral::kTotpCode}}).ok);

    // Quotes, backslashes and accents travel as exact JSON strings: the new password works as the
    // current one afterwards.
    const std::string odd = "a\"b\\cção-ç";
    // The refused attempt must leave the password as it was, or the next call with the old one
    // would fail.
    EXPECT_EQ(call("auth_change_password", {{"currentPassword", "x"}, {"newPassword", odd}}).value,
              "Senha atual incorreta.");
    EXPECT_TRUE(call("auth_change_password", {{"currentPassword", "senha-da-ana"}, {"newPassword", odd}}).ok);
    EXPECT_TRUE(call("auth_change_password", {{"currentPassword", odd}, {"newPassword", "senha-nova-1"}}).ok);

    // Includes the refused attempts: wrong codes and passwords are judged by the service, so those
    // requests need the header as well.
    for (const auto& r : central_.requests())
        EXPECT_EQ(r.header("Authorization"), "Bearer ***") << r.path;
    EXPECT_EQ(stored(), session);  // never written here
}

TEST_F(SecurityCommands, FailedAnswersReadAsTheServiceWordsThemWithoutRenewal) {
    const auto session = sign_in();
    // One failed answer with the two texts it can lead to, since the link poll reads fewer fields
    // of the body than the other commands do.
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string api_text;   // the six commands on the shared request
        std::string poll_text;  // the link poll, which does not read `message`
    };
    // A text in `detail` is shown alone. A `detail` of another type is passed over: with the
    // number 7 the shared request falls back to `message` and gives "Sete", while the poll shows
    // status and raw body. A list in `detail` without a `message` gives the raw form in both, as
    // does a body that is not JSON. A status without a known reason phrase gets a fixed one.
    const std::vector<Case> cases = {
        {401, R"({"detail":"Token expirado"})", "application/json", "Token expirado", "Token expirado"},
        {401, "sem acesso", "text/plain", "HTTP 401 Unauthorized: sem acesso",
         "HTTP 401 Unauthorized: sem acesso"},
        {422, R"({"message":"Codigo curto"})", "application/json", "Codigo curto",
         R"(HTTP 422 Unprocessable Entity: {"message":"Codigo curto"})"},
        {400, R"({"detail":7,"message":"Sete"})", "application/json", "Sete",
         R"(HTTP 400 Bad Request: {"detail":7,"message":"Sete"})"},
        {599, R"({"detail":["x"]})", "application/json",
         R"(HTTP 599 <unknown status code>: {"detail":["x"]})",
         R"(HTTP 599 <unknown status code>: {"detail":["x"]})"},
    };
    for (const Case& c : cases) {
        // Used up by one request, so each command below needs its own set_fault() and no fault
        // leaks into the next case.
        const FakeCentral::Fault fault{
            .status = c.status, .body = c.body, .content_type = c.content_type, .times = 1};
        central_.set_fault("/api/auth/2fa/enable", fault);
        EXPECT_EQ(call("auth_2fa_enable", {{"code", "1"}}).value, c.api_text);
        // The path ends in a slash and the poll appends its state, so the fault applies to
        // addresses that begin with this text.
        central_.set_fault("/api/auth/google/result/", fault);
        EXPECT_EQ(call("auth_google_poll", {{"state", "gl-1"}}).value, c.poll_text);
    }
    // Two of the cases are a 401, which must be reported as it is, without an attempt to renew the
    // session.
    EXPECT_TRUE(central_.requests_to("/api/auth/refresh").empty());
    EXPECT_EQ(stored(), session);

    // A 2xx answer with an empty body: null where nothing is read, a JSON failure where a record is.
    for (const char* path : {"/api/auth/2fa/enable", "/api/auth/2fa/setup", "/api/auth/google/result/"})
        central_.set_fault(path, {.status = 200, .body = "", .times = 1});
    // Succeeds on the empty body because this command reads nothing from the answer; the next two
    // need a record and fail on the same body.
    EXPECT_TRUE(call("auth_2fa_enable", {{"code", "1"}}).ok);
    EXPECT_TRUE(call("auth_2fa_setup").value.get<std::string>().starts_with("JSON invalido: "));
    EXPECT_TRUE(call("auth_google_poll", {{"state", "gl-1"}})
                    .value.get<std::string>()
                    .starts_with("JSON invalido: "));
    // Valid JSON this time, so the failure comes from reading the record: the error names the
    // absent field and not the surplus one.
    central_.set_fault("/api/auth/2fa/setup",
                       {.status = 200, .body = R"({"secret":"s","extra":1})", .times = 1});
    const std::string missing = call("auth_2fa_setup").value.get<std::string>();
    EXPECT_NE(missing.find("missing field `qr_code_uri`"), std::string::npos) << missing;
}

TEST_F(SecurityCommands, GoogleLinkPollsUntilLinkedAndUnlinks) {
    sign_in();
    Reply address = call("auth_google_url", {{"callbackPort", 43123}, {"callbackNonce", kNonce}});
    ASSERT_TRUE(address.ok) << address.value;
    const std::string state = address.value["state"];
    // The service keeps port and nonce under the state it gave out. The explicit uint16_t makes
    // both pairs the same type.
    EXPECT_EQ(central_.google_callback(state), std::pair(std::uint16_t{43123}, kNonce));
    // The camelCase arguments travel as snake_case query keys.
    EXPECT_EQ(central_.requests_to("/api/auth/google/url").at(0).query,
              "callback_port=43123&callback_nonce=" + kNonce);

    Reply pending = call("auth_google_poll", {{"state", state}});
    // A pending link is a successful reply with `completed` false, so the page can tell waiting
    // from failing.
    EXPECT_EQ(pending.value, Json::parse(R"({"completed":false,"linked":false,"error":null})"));
    // Plays the part of the browser that finishes the consent; the same state then changes its
    // answer at the next poll.
    central_.finish_google(state, {.result = "done"});
    EXPECT_EQ(call("auth_google_poll", {{"state", state}}).value,
              Json::parse(R"({"completed":true,"linked":true,"error":null})"));
    EXPECT_TRUE(call("auth_google_unlink").ok);
    // The second unlink is refused, which proves that the first one really removed the link.
    EXPECT_EQ(call("auth_google_unlink").value, "Conta nao vinculada ao Google.");

    // The state travels query-encoded, with a fresh cache-busting value.
    (void)call("auth_google_poll", {{"state", "a/b c+="}});
    // Kept in a named variable because `last` refers into it. The poll's own reply is dropped, as
    // the service does not know this made-up state and only the address sent matters.
    const auto polls = central_.requests();
    const auto& last = polls.back();
    // The slash becomes %2F, the space %20 and not a plus sign, the plus %2B and the equals sign
    // %3D. An unescaped slash would split the state into two path segments.
    EXPECT_EQ(last.path, "/api/auth/google/result/a%2Fb%20c%2B%3D");
    EXPECT_TRUE(last.query.starts_with("_t=")) << last.query;
}

TEST_F(SecurityCommands, ConsentAddressesThatAreNotWebAddressesAreRefused) {
    sign_in();
    // Both answers have status 200 and the expected fields, so the refusal comes from the
    // launcher's own look at the address. The sign-in above is needed for the link command; the
    // login command works without one.
    for (const char* path : {"/api/auth/google/url", "/api/auth/google/login/url"}) {
        central_.set_fault(
            path, {.status = 200, .body = R"({"url":"file:///etc/passwd","state":"s"})", .times = 1});
    }
    EXPECT_EQ(call("auth_google_url").value, central::kGoogleAddressInvalidText);
    EXPECT_EQ(call("auth_google_login_url").value, central::kGoogleAddressInvalidText);
}

TEST_F(SecurityCommands, LoginAddressCallbackRules) {
    EXPECT_TRUE(call("auth_google_login_url", {{"callbackPort", nullptr}, {"callbackNonce", nullptr}}).ok);
    // The target equals the bare path, so two nulls add no query at all, not even an empty one.
    EXPECT_EQ(central_.requests_to("/api/auth/google/login/url").at(0).target, "/api/auth/google/login/url");
    // One character short at 31, a forbidden dot at the end of 33, and one too many at 129.
    for (const std::string& bad : {std::string(31, 'a'), std::string(32, 'a') + ".", std::string(129, 'a')}) {
        EXPECT_EQ(call("auth_google_login_url", {{"callbackPort", 1}, {"callbackNonce", bad}}).value,
                  "Callback local do Google invalido.");
    }
    // Still the single request from the start of the test: the three bad nonces were refused
    // before anything was sent.
    EXPECT_EQ(central_.requests_to("/api/auth/google/login/url").size(), 1u);
    // 64 + 62 + 2 makes 128, the longest nonce that passes, built from letters, digits, hyphen and
    // underscore.
    const std::string longest = std::string(64, 'A') + std::string(62, '9') + "-_";
    EXPECT_TRUE(call("auth_google_login_url", {{"callbackPort", 1}, {"callbackNonce", longest}}).ok);
}

TEST_F(SecurityCommands, GoogleSignInPollStoresTheSessionAndHidesItsSecrets) {
    Reply address = call("auth_google_login_url");
    const std::string state = address.value["state"];
    Reply pending = call("auth_google_login_poll", {{"state", state}});
    ASSERT_TRUE(pending.ok) << pending.value;
    // A pending reply already has all its fields, so the page can read the same shape at each
    // poll.
    EXPECT_EQ(pending.value.size(), 11u);
    EXPECT_EQ(pending.value["completed"], false);
    EXPECT_FALSE(stored());

    central_.finish_google(state, {.result = "done"});
    Reply done = call("auth_google_login_poll", {{"state", state}});
    ASSERT_TRUE(done.ok) << done.value;
    const auto session = stored();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->player.email, FakeCentral::default_account().email);
    // The page gets the access token that was stored, while the refresh token and the Yggdrasil
    // data are blanked in the reply.
    EXPECT_EQ(done.value["access_token"], session->access_token);
    EXPECT_TRUE(done.value["refresh_token"].is_null());
    EXPECT_TRUE(done.value["yggdrasil"].is_null());
    EXPECT_FALSE(fs::exists(home_.data() / "yggdrasil_live.json"));

    // Without refresh token, lifetime and type the stored session takes the defaults; the missing
    // refresh token is worth a warning, as the session cannot be renewed.
    {
        // The variable has to be set while logging starts and is put back at the end of the block.
        // At trace level the detailed entries are written too, which gives the search for the
        // token below its weight.
        vtx::test::EnvVar everything("VTX_LOG", "trace");
        log::init_logging(config::logs_dir());
    }
    // Taken before the call, so the lower bound holds however long the call takes: with 1000 here,
    // the expiry must be 1900 or later.
    const std::int64_t before = central::unix_now();
    // Replaces the service's next answer for the same state. It leaves out refresh token, lifetime
    // and type but keeps a real player record, so the reply still counts as a completed sign-in.
    central_.set_fault("/api/auth/google/login/result/",
                       {.status = 200,
                        .body = Json{{"completed", true},
                                     {"access_token", "at-g"},
                                     {"player", central_.player("ana@vantorix.test")}}
                                    .dump(),
                        .times = 1});
    ASSERT_TRUE(call("auth_google_login_poll", {{"state", state}}).ok);
    const auto defaults = stored();
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->access_token, "at-g");
    EXPECT_EQ(defaults->refresh_token, "");
    EXPECT_EQ(defaults->expires_in, 900u);
    EXPECT_EQ(defaults->token_type, "bearer");
    ASSERT_TRUE(defaults->expires_at);
    EXPECT_GE(*defaults->expires_at, before + 900);
    std::ifstream in(config::logs_dir() / "vantorix.log");
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Finding the warning also proves that the log was written and read; without that, the missing
    // token in the next check would mean nothing.
    EXPECT_NE(logged.find("Login Google sem refresh_token"), std::string::npos);
    EXPECT_EQ(logged.find("at-g"), std::string::npos);
}

TEST_F(SecurityCommands, NeedsSetupLeadsToARegistrationThatSignsIn) {
    const std::string state = call("auth_google_login_url").value["state"];
    central_.finish_google(state, {.result = "needs_setup", .email = "bia@gmail.test"});
    Reply setup = call("auth_google_login_poll", {{"state", state}});
    EXPECT_EQ(setup.value["needs_setup"], true);
    EXPECT_EQ(setup.value["google_email"], "bia@gmail.test");
    // The service knows the Google account but has no player for it yet, so there is nothing to
    // store until the registration.
    EXPECT_FALSE(stored());

    // A referrer of blanks only is left out of the body instead of being sent as an empty text.
    // Below, "  Ana  " is trimmed to "Ana" and sent.
    EXPECT_EQ(central::google_registration_body({"s", "u", "p", "   "}).dump(),
              R"({"state":"s","username":"u","password":"p"})");
    Reply registered = call("auth_google_register", {{"state", state},
                                                     {"username", "Bia"},
                                                     {"password", "senha-da-bia"},
                                                     {"referrerNickname", "  Ana  "}});
    ASSERT_TRUE(registered.ok) << registered.value;
    EXPECT_NE(
        central_.requests_to("/api/auth/google/register").at(0).body.find(R"("referrer_nickname":"Ana")"),
        std::string::npos);
    // The registration stores a session by itself; no further poll is made before this check.
    const auto session = stored();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->player.username, "Bia");

    // The attempt is spent: the service's refusal is its `detail`.
    EXPECT_EQ(
        call("auth_google_register", {{"state", state}, {"username", "Bia2"}, {"password", "senha-da-bia"}})
            .value,
        "Sessao expirada. Tente novamente.");
    // A list in `detail` is not a text to show, so the login poll falls back to status and raw
    // body.
    central_.set_fault("/api/auth/google/login/result/",
                       {.status = 400, .body = R"({"detail":[{"msg":"x"}]})", .times = 1});
    EXPECT_EQ(call("auth_google_login_poll", {{"state", state}}).value,
              R"(HTTP 400 Bad Request: {"detail":[{"msg":"x"}]})");
}

TEST_F(SecurityCommands, ASignInThatCannotBeStoredIsAFailure) {
    const std::string state = call("auth_google_login_url").value["state"];
    central_.finish_google(state, {.result = "done"});
    // A file where the session's folder belongs: the store cannot be written.
    fs::create_directories(home_.data());
    // The temporary stream closes at the end of this statement, so the file exists before the poll
    // tries to make a folder of the same name.
    std::ofstream(home_.data() / "auth") << "not a folder";
    Reply r = call("auth_google_login_poll", {{"state", state}});
    // The service did complete the sign-in, yet the command must fail: reporting success would
    // leave the page signed in with no session on disk.
    EXPECT_FALSE(r.ok);
    // Only the start is compared, as the text goes on with details of the failure.
    EXPECT_TRUE(r.value.get<std::string>().starts_with("Falha ao criar pasta auth")) << r.value;
}

TEST_F(SecurityCommands, TheLoopbackCallbackWakesTheMainWindowAndThePollSignsIn) {
    // Hidden first, so that finding it visible at the end can only be the work of the wake-up.
    shell_.main().visible = false;
    Reply started = call("auth_google_loopback_start");
    ASSERT_TRUE(started.ok) << started.value;
    const std::string nonce = started.value["nonce"];
    // Port and nonce of the running listener go to the service, which keeps them with the state;
    // the visit below finds the listener that way.
    Reply address =
        call("auth_google_login_url", {{"callbackPort", started.value["port"]}, {"callbackNonce", nonce}});
    ASSERT_TRUE(address.ok) << address.value;
    const std::string state = address.value["state"];

    // The browser ends the consent at the loopback address the service was given.
    central_.finish_google(state, {.result = "done"});
    // A real request to the listener, answered on another thread. The event can follow the 200 a
    // little later, which is why the test waits before it reads the events.
    EXPECT_EQ(central_.visit_google_callback(state), 200);
    (void)test::eventually([&] { return !shell_.events().empty(); });
    const auto events = shell_.events();
    // Also catches a wait that ran out, whose own result is dropped.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "google-oauth-loopback-complete");
    // The event carries the nonce and nothing of the session. It only tells the page to poll, and
    // it is the poll below that stores the sign-in.
    EXPECT_EQ(events[0].payload, Json({{"nonce", nonce}}));
    EXPECT_TRUE(shell_.main().visible);
    EXPECT_TRUE(shell_.main().focused);

    ASSERT_TRUE(call("auth_google_login_poll", {{"state", state}}).ok);
    EXPECT_TRUE(stored());
}

}  // namespace
}  // namespace vtx
