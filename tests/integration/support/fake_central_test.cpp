// The fake central service itself: what later tests rely on when they drive the launcher against it.
#include "support/fake_central.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "base/http.hpp"
#include "support/ws_client.hpp"

namespace vtx::test {
namespace {

using Json = FakeCentral::Json;
using namespace std::chrono_literals;

// Starts a fake central service in each test and drives it over real HTTP, and in one test over a
// WebSocket, checking both its answers and the log it keeps of them. Tokens handed out by a login,
// a registration or `sign_in` go into the next requests, so most steps depend on those before
// them. The switches on the service (expire, revoke, reject, faults, scenarios) change what the
// following requests get. The log is read by position, so a request added in the middle of a test
// shifts the indexes checked at its end.
http::Response send(http::Request request) {
    // Built on the first call and shared by the later ones. Its user agent is the value the
    // control route test finds in the recorded headers.
    static auto client = *http::Client::create({.user_agent = "fake-central-test"});
    auto sent = client->send_blocking(std::move(request));
    // A request that gets no answer fails the test but does not stop it: the caller goes on with a
    // default response. A test that expects the transfer itself to fail therefore needs a client
    // of its own.
    EXPECT_TRUE(sent) << sent.error().render();
    return sent ? *sent : http::Response{};
}

TEST(FakeCentral, RealTimeChannelPushesAndCloses) {
    FakeCentral central;
    auto client = WsClient::connect(central.port(), "/ws?token=abc%20def");
    ASSERT_TRUE(client) << client.error().render();
    // The socket has to be counted on the service's side before its token is read and before a
    // push can reach it; a connected client alone does not show that.
    ASSERT_TRUE(central.wait_for_sockets(1));
    // `%20` comes out as a space: this list holds the token decoded and in full, while the request
    // log below shows the same token masked.
    EXPECT_EQ(central.socket_tokens(), std::vector<std::string>{"abc def"});

    const Json notice = FakeCentral::notice(
        "PLAYER_STATE_UPDATED", {{"player_id", 7}, {"changed_fields", {"skin"}}, {"reason", "x"}});
    central.push(notice);
    auto frame = (*client)->read();
    ASSERT_TRUE(frame) << frame.error().render();
    EXPECT_EQ(Json::parse(*frame), notice);

    central.close_sockets();
    EXPECT_FALSE((*client)->read(5s));

    // The upgrade is logged like an ordinary request, once for the one connection.
    auto upgrades = central.requests_to("/ws");
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0].target, "/ws?token=***");
}

TEST(FakeCentral, RecordsRequestsWithoutSecrets) {
    FakeCentral central;
    http::Request badges;
    badges.url = central.url("/api/badges");
    badges.headers = {{"Authorization", "Bearer segredo"}, {"Cookie", "sessao=1"}};
    http::Response answer = send(badges);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(Json::parse(answer.body), Json({{"badges", FakeCentral::default_badges()}}));

    http::Request login;
    login.method = "POST";
    login.url = central.url("/api/auth/login?refresh_token=r1&x=2");
    login.headers = {{"Content-Type", "application/json"}};
    // There is a `username` but no `email`, so the login is refused. The body still has secrets at
    // two depths, which the log must mask even for a refused request.
    login.body = R"({"username":"ana","password":"p4ss","nested":{"access_token":"t"}})";
    EXPECT_EQ(send(login).status, 422);  // no e-mail

    auto seen = central.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer ***");
    EXPECT_EQ(seen[0].header("Cookie"), "***");
    // Masking goes by parameter: the token's value is replaced, while `x=2` and the order of the
    // query stay.
    EXPECT_EQ(seen[1].query, "refresh_token=***&x=2");
    EXPECT_EQ(Json::parse(seen[1].body),
              Json({{"username", "ana"}, {"password", "***"}, {"nested", {{"access_token", "***"}}}}));
}

// POSTs a JSON body, with a Bearer token when one is given.
http::Response post_json(const FakeCentral& central, std::string_view path, const Json& body) {
    http::Request r;
    r.method = "POST";
    r.url = central.url(path);
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body.dump();
    return send(std::move(r));
}

http::Response get_me(const FakeCentral& central, std::string_view access_token) {
    http::Request r;
    r.url = central.url("/api/auth/me");
    // An empty token sends no Authorization header at all, rather than a Bearer with nothing after
    // it. This is how a test asks as somebody who is not signed in.
    if (!access_token.empty())
        r.headers = {{"Authorization", fmt::format("Bearer {}", access_token)}};
    return send(std::move(r));
}

Json detail_of(const http::Response& r) {
    // Parsing with exceptions off turns a broken or empty body into a discarded value, which is
    // not an object. The result is then null, as it is for an object without `detail`, and the
    // caller's comparison fails instead of the parse throwing.
    const Json body = Json::parse(r.body, nullptr, false);
    return body.is_object() && body.contains("detail") ? body["detail"] : Json();
}

TEST(FakeCentral, AccountTokensRotateAndEnd) {
    FakeCentral central;
    // This account can log in without being added; `bia` is passed to `add_account` before her
    // first login.
    const FakeCentral::Account ana = FakeCentral::default_account();
    FakeCentral::Account bia{.email = "bia@vantorix.test",
                             .password = "senha-da-bia",
                             .username = "Bia",
                             .totp_code = "123456",
                             .player = {{"cash", 250}}};
    central.add_account(bia);

    http::Response wrong = post_json(central, "/api/auth/login", {{"email", ana.email}, {"password", "x"}});
    EXPECT_EQ(wrong.status, 401);
    // Two-factor: the service only says a code is needed until the right one comes.
    for (const Json& code : {Json(nullptr), Json(""), Json("000000")}) {
        Json body = {{"email", bia.email}, {"password", bia.password}};
        // A null code stands for leaving the member out of the body. The three rounds so send no
        // code, an empty one and a wrong one, and all get the same detail.
        if (!code.is_null())
            body["totp_code"] = code;
        http::Response refused = post_json(central, "/api/auth/login", body);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(detail_of(refused), "2FA_REQUIRED") << code;
    }
    http::Response bia_in =
        post_json(central, "/api/auth/login",
                  {{"email", bia.email}, {"password", bia.password}, {"totp_code", "123456"}});
    ASSERT_EQ(bia_in.status, 200);
    EXPECT_EQ(Json::parse(bia_in.body)["player"]["cash"], 250);

    http::Response login =
        post_json(central, "/api/auth/login", {{"email", ana.email}, {"password", ana.password}});
    // The status is asserted before the body is used: `first` is const, and indexing a const Json
    // by a member it lacks is undefined.
    ASSERT_EQ(login.status, 200) << login.body;
    const Json first = Json::parse(login.body);
    EXPECT_EQ(first["expires_in"], 900);
    EXPECT_EQ(first["token_type"], "bearer");
    EXPECT_EQ(first["player"], central.player(ana.email));
    // The number of members in the player object is pinned here, so adding or dropping one means
    // changing this number.
    EXPECT_EQ(first["player"].size(), 23u);
    EXPECT_EQ(first["yggdrasil"]["profile"]["name"], "Ana");
    const std::string access = first["access_token"];
    const std::string refresh = first["refresh_token"];

    http::Response me = get_me(central, access);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(Json::parse(me.body), Json({{"player", central.player(ana.email)}}));
    EXPECT_EQ(get_me(central, "at-999").status, 401);
    EXPECT_EQ(get_me(central, "").status, 401);
    // One request with a good token is refused, and the token itself stays valid: the first call
    // below gets 401 and the second, with the same token, 200.
    central.reject_valid_tokens(1);
    EXPECT_EQ(get_me(central, access).status, 401);
    EXPECT_EQ(get_me(central, access).status, 200);

    // A refresh spends the token it was given and hands out a new pair, so from here on only the
    // tokens in `second` are of use.
    http::Response renewed = post_json(central, "/api/auth/refresh", {{"refresh_token", refresh}});
    ASSERT_EQ(renewed.status, 200);
    const Json second = Json::parse(renewed.body);
    EXPECT_NE(second["access_token"], access);
    EXPECT_NE(second["refresh_token"], refresh);
    EXPECT_FALSE(second.contains("yggdrasil"));  // the launcher keeps the game credentials it has
    http::Response reused = post_json(central, "/api/auth/refresh", {{"refresh_token", refresh}});
    EXPECT_EQ(reused.status, 401);
    // The conversion throws unless the detail is a string, so a refusal without a text does not
    // slip past the word search below.
    const std::string reused_detail = detail_of(reused);
    for (std::string_view retry_word : {"Falha de rede", "HTTP client", "timeout", "Resposta invalida"})
        EXPECT_EQ(reused_detail.find(retry_word), std::string::npos) << reused_detail;
    EXPECT_EQ(get_me(central, second["access_token"].get<std::string>()).status, 200);

    // Logging out names only the refresh token, yet it ends the access token of the same pair too;
    // both are tried below.
    EXPECT_EQ(post_json(central, "/api/auth/logout", {{"refresh_token", second["refresh_token"]}}).status,
              200);
    EXPECT_EQ(get_me(central, second["access_token"].get<std::string>()).status, 401);
    EXPECT_EQ(post_json(central, "/api/auth/refresh", {{"refresh_token", second["refresh_token"]}}).status,
              401);

    // Tokens issued without a request expire and are revoked by the switches.
    const Json seeded = central.sign_in(ana.email);
    central.expire_access_tokens();
    EXPECT_EQ(get_me(central, seeded["access_token"].get<std::string>()).status, 401);
    // This refresh token has not been used yet, so the 401 that follows comes from the revocation
    // and not from the token being spent.
    central.revoke_refresh_tokens();
    EXPECT_EQ(post_json(central, "/api/auth/refresh", {{"refresh_token", seeded["refresh_token"]}}).status,
              401);

    // The log holds no secret.
    const auto logins = central.requests_to("/api/auth/login");
    ASSERT_FALSE(logins.empty());
    // Logins are counted from 0 in the order sent: 0 is the wrong password, 1 to 3 are the rounds
    // without the right code, 4 is Bia's accepted login and 5 is Ana's.
    EXPECT_EQ(Json::parse(logins[4].body),
              Json({{"email", bia.email}, {"password", "***"}, {"totp_code", "***"}}));
    EXPECT_EQ(Json::parse(logins[2].body)["totp_code"], "");  // an empty code shows as sent
    for (const TestRequest& r : central.requests()) {
        for (const std::string& secret :
             {access, refresh, ana.password, bia.password, std::string("123456")}) {
            EXPECT_EQ(r.body.find(secret), std::string::npos) << r.target << " " << r.body;
            // Many of the requests carry no Authorization header; an empty string takes its place
            // so that the search has something to look through.
            EXPECT_EQ(r.header("Authorization").value_or("").find(secret), std::string::npos) << r.target;
        }
    }
}

TEST(FakeCentral, RegistrationRefusesLikeTheService) {
    FakeCentral central;
    http::Response invalid = post_json(central, "/api/auth/register",
                                       {{"username", "a b"}, {"email", "sem-arroba"}, {"password", "curta"}});
    EXPECT_EQ(invalid.status, 422);
    const Json problems = detail_of(invalid);
    ASSERT_TRUE(problems.is_array());
    // Each of the three members breaks a rule, and the service reports them together instead of
    // stopping at the first.
    ASSERT_EQ(problems.size(), 3u);
    for (const Json& p : problems)
        EXPECT_TRUE(p["msg"].is_string() && p["loc"][0] == "body") << p;
    // `loc` is a path into the request: the part it came in, then the member. Here the e-mail is
    // given and the password is missing, so the first problem names the password.
    EXPECT_EQ(detail_of(post_json(central, "/api/auth/login", {{"email", "x@y.z"}}))[0]["loc"],
              Json({"body", "password"}));

    // The e-mail is a new one, so the conflict comes from the name: `ana` clashes with the default
    // account's `Ana` although the case differs.
    const Json taken = {{"username", "ana"}, {"email", "outra@vantorix.test"}, {"password", "12345678"}};
    EXPECT_EQ(post_json(central, "/api/auth/register", taken).status, 409);

    http::Response created = post_json(central, "/api/auth/register",
                                       {{"username", "Caio_2"},
                                        {"email", "caio@vantorix.test"},
                                        {"password", "12345678"},
                                        {"referrer_nickname", "Ana"}});
    ASSERT_EQ(created.status, 201) << created.body;
    // A registration answers with a session, so the new account is signed in without a login of
    // its own.
    const Json session = Json::parse(created.body);
    EXPECT_EQ(session["player"]["username"], "Caio_2");
    EXPECT_EQ(get_me(central, session["access_token"].get<std::string>()).status, 200);
    // The address was registered in lower case; the login finds the account whatever the case of
    // its letters.
    EXPECT_EQ(
        post_json(central, "/api/auth/login", {{"email", "CAIO@vantorix.test"}, {"password", "12345678"}})
            .status,
        200);
    EXPECT_EQ(post_json(central, "/api/auth/forgot-password", {{"email", "ninguem@x.y"}}).status, 200);
}

TEST(FakeCentral, GameSessionValidatesAndRenews) {
    FakeCentral central;
    const Json ygg = central.sign_in(FakeCentral::default_account().email)["yggdrasil"];
    // The session names these tokens with underscores, while the game's own routes take them in
    // camel case.
    const Json pair = {{"accessToken", ygg["access_token"]}, {"clientToken", ygg["client_token"]}};
    EXPECT_EQ(post_json(central, "/authserver/validate", pair).status, 204);
    EXPECT_EQ(
        post_json(central, "/authserver/validate", {{"accessToken", "gat-0"}, {"clientToken", "x"}}).status,
        403);

    // An expired game token no longer validates but can still be renewed, unlike a revoked one
    // further down.
    central.expire_game_tokens();
    EXPECT_EQ(post_json(central, "/authserver/validate", pair).status, 403);
    // A copy, since `pair` stays as it is while this body gains the profile and later the newer
    // access token.
    Json renew = pair;
    renew["selectedProfile"] = ygg["profile"];
    http::Response renewed = post_json(central, "/authserver/refresh", renew);
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    const Json fresh = Json::parse(renewed.body);
    EXPECT_NE(fresh["accessToken"], ygg["access_token"]);
    EXPECT_EQ(fresh["clientToken"], ygg["client_token"]);
    EXPECT_EQ(fresh["selectedProfile"], ygg["profile"]);
    EXPECT_EQ(post_json(central, "/authserver/refresh", renew).status, 403);  // renewed once only
    EXPECT_EQ(post_json(central, "/authserver/validate",
                        {{"accessToken", fresh["accessToken"]}, {"clientToken", fresh["clientToken"]}})
                  .status,
              204);

    central.revoke_game_tokens();
    // The fresh token has not been renewed before, so the 403 is due to the revocation; the old
    // one would be refused in either case.
    renew["accessToken"] = fresh["accessToken"];
    EXPECT_EQ(post_json(central, "/authserver/refresh", renew).status, 403);
    const auto logged = central.requests_to("/authserver/refresh");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(Json::parse(logged[0].body)["accessToken"], "***");
    EXPECT_EQ(Json::parse(logged[0].body)["clientToken"], "***");
}

TEST(FakeCentral, FaultsApplyPerPathAndCount) {
    FakeCentral central;
    // A result of `nullopt` means the scenario was accepted; otherwise the text says what is wrong
    // with it. A fault with `times` wears off after that many requests to its path, and one
    // without it holds until a later scenario sets the path to null. A `body` given as a string
    // goes out as it stands, which allows JSON that breaks off.
    ASSERT_EQ(central.apply_scenario(Json::parse(R"({"faults": {
        "/api/auth/me": {"status": 503, "body": {"detail": "Internal Server Error"}, "times": 1},
        "/api/badges": {"status": 200, "body": "{\"badges\": [", "times": 2},
        "/api/auth/forgot-password": {"cut": true},
        "/api/auth/refresh": {"delay_ms": 3000}
    }})")),
              std::nullopt);
    const Json session = central.sign_in(FakeCentral::default_account().email);
    const std::string access = session["access_token"];

    http::Response failed = get_me(central, access);
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(detail_of(failed), "Internal Server Error");
    EXPECT_EQ(get_me(central, access).status, 200);  // used up

    http::Request badges;
    badges.url = central.url("/api/badges");
    EXPECT_EQ(send(badges).body, R"({"badges": [)");
    EXPECT_EQ(send(badges).body, R"({"badges": [)");
    // The fault was good for two requests, so the third gets the whole list again.
    EXPECT_EQ(Json::parse(send(badges).body)["badges"], FakeCentral::default_badges());

    // `send` would count a missing answer as a failure, and the next two requests are meant to get
    // none.
    static auto client = *http::Client::create({.user_agent = "fake-central-test"});
    http::Request forgot;
    forgot.method = "POST";
    forgot.url = central.url("/api/auth/forgot-password");
    forgot.body = R"({"email":"ana@vantorix.test"})";
    auto cut = client->send_blocking(forgot);
    ASSERT_FALSE(cut);
    ASSERT_TRUE(http::transfer_error(cut.error()));
    // The kind tells that the transfer broke off in the body, not while connecting or by running
    // out of time.
    EXPECT_EQ(http::transfer_error(cut.error())->kind, http::TransferErrorKind::Body);

    http::Request slow;
    slow.method = "POST";
    slow.url = central.url("/api/auth/refresh");
    slow.body = Json({{"refresh_token", session["refresh_token"]}}).dump();
    // Well below the 3000 ms delay, so the client gives up first.
    slow.timeout = 300ms;
    auto timed_out = client->send_blocking(slow);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(http::transfer_error(timed_out.error())->kind, http::TransferErrorKind::Timeout);

    // `slow` keeps its 300 ms limit, so the delay has to be gone before it is sent again, or it
    // would time out instead of getting a status.
    EXPECT_EQ(central.apply_scenario(Json::parse(R"({"faults": {"/api/auth/refresh": null}})")),
              std::nullopt);
    // The slow answer was computed when the request came, as a service that answers late does: its
    // refresh token is spent.
    EXPECT_EQ(send(slow).status, 401);
    EXPECT_EQ(central.apply_scenario(Json::parse(R"({"faults": {"/x": 5}})")),
              "the fault of `/x` is an object or null");
}

TEST(FakeCentral, ControlRoutesSelectScenarios) {
    FakeCentral central;
    central.enable_control_routes();
    // Sends the body untouched, unlike `post_json`, because the installer route takes plain bytes.
    auto post = [&](std::string path, std::string body) {
        http::Request r;
        r.method = "POST";
        r.url = central.url(path);
        r.body = std::move(body);
        return send(std::move(r));
    };

    EXPECT_EQ(post("/__fake/installer", "bytes of an installer").status, 200);
    EXPECT_EQ(post("/__fake/scenario", R"({"update":"offer","digest":"wrong","channel":"beta"})").status,
              200);
    http::Request check;
    check.url = central.url("/api/update/check");
    const Json offer = Json::parse(send(check).body);
    EXPECT_EQ(offer["channel"], "beta");
    // The length of the text posted as the installer: the offer describes the uploaded bytes.
    EXPECT_EQ(offer["size"], 21);
    EXPECT_EQ(offer["sha256"].get<std::string>().size(), 64u);
    // A wrong digest still has the 64 hex digits of a SHA-256; only its value does not match the
    // bytes.
    EXPECT_NE(offer["sha256"], digest::sha256_hex("bytes of an installer"));
    EXPECT_EQ(offer["download_url"], central.url(FakeCentral::kInstallerPath));

    // The member is `update`; the unknown `updates` is refused rather than ignored, so a misspelt
    // scenario shows up at once.
    http::Response refused = post("/__fake/scenario", R"({"updates":"none"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(post("/__fake/scenario", R"({"update":"none"})").status, 200);
    EXPECT_EQ(send(check).status, 204);

    http::Request list;
    list.url = central.url("/__fake/requests");
    const Json recorded = Json::parse(send(list).body);
    ASSERT_EQ(recorded.size(), 2u);  // the two checks; control requests are not recorded
    EXPECT_EQ(recorded[0]["path"], "/api/update/check");
    // Header names are recorded in lower case, so they have to be looked up that way.
    EXPECT_EQ(recorded[0]["headers"]["user-agent"], "fake-central-test");
}

}  // namespace
}  // namespace vtx::test
