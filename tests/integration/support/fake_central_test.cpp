// The fake central service itself: what later tests rely on when they drive the launcher against it.
#include "support/fake_central.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "base/http.hpp"
#include "support/ws_client.hpp"

namespace vtx::test {
namespace {

using Json = FakeCentral::Json;
using namespace std::chrono_literals;

http::Response send(http::Request request) {
    static auto client = *http::Client::create({.user_agent = "fake-central-test"});
    auto sent = client->send_blocking(std::move(request));
    EXPECT_TRUE(sent) << sent.error().render();
    return sent ? *sent : http::Response{};
}

TEST(FakeCentral, RealTimeChannelPushesAndCloses) {
    FakeCentral central;
    auto client = WsClient::connect(central.port(), "/ws?token=abc%20def");
    ASSERT_TRUE(client) << client.error().render();
    ASSERT_TRUE(central.wait_for_sockets(1));
    EXPECT_EQ(central.socket_tokens(), std::vector<std::string>{"abc def"});

    const Json notice = FakeCentral::notice(
        "PLAYER_STATE_UPDATED", {{"player_id", 7}, {"changed_fields", {"skin"}}, {"reason", "x"}});
    central.push(notice);
    auto frame = (*client)->read();
    ASSERT_TRUE(frame) << frame.error().render();
    EXPECT_EQ(Json::parse(*frame), notice);

    central.close_sockets();
    EXPECT_FALSE((*client)->read(5s));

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
    login.body = R"({"username":"ana","password":"p4ss","nested":{"access_token":"t"}})";
    EXPECT_EQ(send(login).status, 404);

    auto seen = central.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer ***");
    EXPECT_EQ(seen[0].header("Cookie"), "***");
    EXPECT_EQ(seen[1].query, "refresh_token=***&x=2");
    EXPECT_EQ(Json::parse(seen[1].body),
              Json({{"username", "ana"}, {"password", "***"}, {"nested", {{"access_token", "***"}}}}));
}

TEST(FakeCentral, ControlRoutesSelectScenarios) {
    FakeCentral central;
    central.enable_control_routes();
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
    EXPECT_EQ(offer["size"], 21);
    EXPECT_EQ(offer["sha256"].get<std::string>().size(), 64u);
    EXPECT_NE(offer["sha256"], digest::sha256_hex("bytes of an installer"));
    EXPECT_EQ(offer["download_url"], central.url(FakeCentral::kInstallerPath));

    http::Response refused = post("/__fake/scenario", R"({"updates":"none"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(post("/__fake/scenario", R"({"update":"none"})").status, 200);
    EXPECT_EQ(send(check).status, 204);

    http::Request list;
    list.url = central.url("/__fake/requests");
    const Json recorded = Json::parse(send(list).body);
    ASSERT_EQ(recorded.size(), 2u);  // the two checks; control requests are not recorded
    EXPECT_EQ(recorded[0]["path"], "/api/update/check");
    EXPECT_EQ(recorded[0]["headers"]["user-agent"], "fake-central-test");
}

}  // namespace
}  // namespace vtx::test
