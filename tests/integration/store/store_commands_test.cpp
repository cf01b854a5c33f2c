// The store commands through the dispatcher against the fake central service: what goes out (method,
// path, query, body, token), what comes back, and the cash that follows the service.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_fixture.hpp"

namespace vtx {
namespace {

using test::FakeCentral;

// Has to be the address of default_account(), since the tests use it to give that account a gift
// and to read its balance on the service.
constexpr std::string_view kEmail = "ana@vantorix.test";

// Tests send commands through call() and then look at three places: the reply, the requests the
// fake service recorded, and the balance kept in the client's session.
class StoreCommands : public test::CommandTest {
  protected:
    // The default account at the "gold" level with `cash`.
    void gold_account(std::int64_t cash) {
        // Only the TOTP code, the linked Google id and the balance differ from the default
        // account. The tests call this before sign_in(), so the session is opened on the changed
        // account.
        FakeCentral::Account a = FakeCentral::default_account();
        a.totp_code = "135790";
        a.player = {{"google_id", "g-ana"}};
        a.cash = cash;
        central_.add_account(a);
    }
    // Fails the test unless exactly one request was recorded for `path`. The reference points into
    // sent_, which the next call overwrites, so it must be used up before then.
    const test::TestRequest& only_request(std::string_view path) {
        sent_ = central_.requests_to(path);
        EXPECT_EQ(sent_.size(), 1U) << path;
        // front() on an empty vector is undefined behaviour. The blank entry lets the test report
        // the missing request and carry on.
        if (sent_.empty())
            sent_.emplace_back();
        return sent_.front();
    }
    // This is the balance the client has stored, not the service's own; cash_of() reads that one.
    // The two can differ when a profile reload fails.
    std::int64_t stored_cash() {
        auto reply = call("auth_get_session");
        return reply.value["player"]["cash"].get<std::int64_t>();
    }
    std::vector<test::TestRequest> sent_;
};

TEST_F(StoreCommands, PublicReadsSendNoTokenWhileSignedIn) {
    // A token has to exist for its absence from these requests to mean something.
    sign_in();
    const std::pair<std::string_view, std::string_view> reads[] = {
        {"store_catalog", "/api/store/catalog"},
        {"store_packages", "/api/store/packages"},
        {"store_top_donators", "/api/store/top-donators"},
        {"store_recent_donations", "/api/store/recent-donations"},
    };
    for (const auto& [command, path] : reads) {
        auto reply = call(std::string(command));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        const auto& r = only_request(path);
        EXPECT_EQ(r.method, "GET");
        EXPECT_FALSE(r.header("Authorization")) << command;
    }
    // The commands were called without arguments, so 3 and 10 are limits they fill in themselves.
    EXPECT_EQ(only_request("/api/store/top-donators").query, "limit=3");
    EXPECT_EQ(only_request("/api/store/recent-donations").query, "limit=10");
    auto catalog = call("store_catalog");
    EXPECT_EQ(catalog.value["items"][0]["id"], "vip_ouro");
    EXPECT_EQ(catalog.value["items"][3]["cosmetic_data"], nullptr);
}

TEST_F(StoreCommands, SignedInCommandsWithoutSessionAnswerTheirOwnTextAndSendNothing) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"store_purchase", "Faça login para comprar na loja."},
        {"store_checkout", "Faça login para adicionar fundos."},
        {"store_order_status", "Faça login para consultar pedido."},
        {"store_simulate_pay", "Faça login."},
        {"store_pending_orders", "Faça login para consultar pedidos PIX."},
        {"store_history", "Faça login para ver o histórico."},
        {"store_gifts_list", "Faça login para ver presentes."},
        {"store_gifts_unread_count", "Faça login para ver presentes."},
        {"store_gift_send", "Faça login para enviar presentes."},
        {"store_gift_claim", "Faça login para coletar presentes."},
    };
    // One object serves all ten commands: it holds every argument any of them requires, and the
    // extra ones do no harm.
    const Json args = {{"itemId", "i"},  {"requestId", "r"}, {"packageId", 1},
                       {"orderId", "o"}, {"recipientId", 2}, {"giftId", "g"}};
    for (const auto& [command, text] : cases) {
        auto reply = call(std::string(command), args);
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.value, text) << command;
    }
    EXPECT_TRUE(central_.requests().empty());
}

TEST_F(StoreCommands, RequestsGoOutAsTheServiceReadsThem) {
    gold_account(100000);
    sign_in();
    EXPECT_TRUE(
        call("store_checkout", {{"packageId", 2}, {"requestId", "c-1"}, {"cpfCnpj", " 12345678909 "}}).ok);
    const auto& checkout = only_request("/api/store/checkout");
    EXPECT_EQ(checkout.method, "POST");
    // The document number is trimmed and the argument names become the service's own, in sorted
    // order.
    EXPECT_EQ(checkout.body, R"({"cpf_cnpj":"12345678909","package_id":2,"request_id":"c-1"})");
    // A missing header becomes an empty string, which does not begin with "Bearer ", so that case
    // fails as well.
    EXPECT_EQ(checkout.header("Authorization").value_or("").rfind("Bearer ", 0), 0U);

    // The request id keeps its spaces, unlike the document number above: it goes out exactly as
    // the caller gave it.
    EXPECT_TRUE(call("store_purchase", {{"itemId", "kit_pedra"}, {"requestId", " p-1 "}}).ok);
    EXPECT_EQ(only_request("/api/store/purchase").body, R"({"item_id":"kit_pedra","request_id":" p-1 "})");

    // Bia is added before the gift is sent so that recipient 2 exists.
    FakeCentral::Account bia{.email = "bia@vantorix.test", .username = "Bia"};
    central_.add_account(bia);
    auto sent =
        call("store_gift_send", {{"itemId", "kit_pedra"}, {"recipientId", 2}, {"message", "  parabéns  "}});
    EXPECT_TRUE(sent.ok) << sent.value.dump();
    EXPECT_EQ(only_request("/api/store/gift").body,
              R"({"item_id":"kit_pedra","message":"parabéns","recipient_id":2})");

    // `status` is trimmed, while the null `kind` and page 0 are left out of the query altogether.
    EXPECT_TRUE(
        call("store_history", {{"status", " all "}, {"kind", nullptr}, {"page", 0}, {"pageSize", 15}}).ok);
    EXPECT_EQ(only_request("/api/store/history").query, "status=all&page_size=15");
    // A role of nothing but spaces falls back to the inbox.
    EXPECT_TRUE(call("store_gifts_list", {{"role", "  "}}).ok);
    EXPECT_EQ(only_request("/api/store/gifts").query, "role=inbox");

    // Path ids stay one segment, dot segments included: nothing reaches another endpoint.
    central_.clear_requests();
    for (std::string_view id : {"..", ".", "a/b?c"}) {
        // These ids match no gift or order, so both commands fail. What counts is the address each
        // request went to.
        EXPECT_FALSE(call("store_gift_claim", {{"giftId", std::string(id)}}).ok);
        EXPECT_FALSE(call("store_order_status", {{"orderId", std::string(id)}}).ok);
    }
    // The raw targets are compared as one ordered list: two requests for each id, claim first. A
    // retry or a request to any other endpoint would show up as an extra entry.
    std::vector<std::string> targets;
    for (const auto& r : central_.requests())
        targets.push_back(r.method + " " + r.target);
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "POST /api/store/gifts/%2E%2E/claim", "GET /api/store/orders/%2E%2E",
                           "POST /api/store/gifts/%2E/claim", "GET /api/store/orders/%2E",
                           "POST /api/store/gifts/a%2Fb%3Fc/claim", "GET /api/store/orders/a%2Fb%3Fc"}));
}

TEST_F(StoreCommands, MistypedArgumentsAreRefusedBeforeAnyRequest) {
    sign_in();
    // Neither number is bent into shape: 1.5 is not rounded and "12" is not converted. The third
    // call leaves out the required packageId.
    auto fraction = call("store_gift_send", {{"itemId", "i"}, {"recipientId", 1.5}});
    auto text = call("store_gift_send", {{"itemId", "i"}, {"recipientId", "12"}});
    auto missing = call("store_checkout", {{"requestId", "r"}});
    for (const auto& reply : {fraction, text, missing}) {
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value.get<std::string>().rfind("invalid args `", 0), 0U) << reply.value.dump();
    }
    // Signing in leaves requests of its own, so the checks look at these two endpoints and not at
    // the whole record.
    EXPECT_TRUE(central_.requests_to("/api/store/gift").empty());
    EXPECT_TRUE(central_.requests_to("/api/store/checkout").empty());
}

TEST_F(StoreCommands, RefusalsAndBadAnswersReachThePageAsTheirTexts) {
    struct Case {
        FakeCentral::Fault fault;
        std::string_view text;  // the whole text, or its beginning when it ends with "*"
    };
    // The status and the body decide together. A message in the body wins over the fixed 405 text,
    // yet "Internal Server Error" is replaced under 500 and passed on under 400. A validation list
    // gives its `msg`, and an empty detail stays empty. Under status 200, an empty body or
    // trailing characters still count as a failure.
    const Case cases[] = {
        {{.status = 405, .body = "nope", .content_type = "text/plain"},
         "Recurso indisponivel no servidor. Atualize a Central."},
        {{.status = 405, .body = R"({"message":"Use GET"})"}, "Use GET"},
        {{.status = 500, .body = R"({"detail":"Internal Server Error"})"},
         "Erro no servidor. Tente novamente."},
        {{.status = 400, .body = R"({"detail":"Internal Server Error"})"}, "Internal Server Error"},
        {{.status = 422, .body = R"({"detail":[{"msg":"campo ruim"}]})"}, "campo ruim"},
        {{.status = 404, .body = "sumiu", .content_type = "text/plain"}, "HTTP 404 Not Found: sumiu"},
        {{.status = 400, .body = R"({"detail":""})"}, ""},
        {{.status = 200, .body = ""}, "JSON invalido: *"},
        {{.status = 200, .body = R"({"items":[]} x)"}, "JSON invalido: *"},
        {{.hang_up = true}, "Falha de rede (*"},
    };
    for (const Case& c : cases) {
        central_.set_fault("/api/store/catalog", c.fault);
        auto reply = call("store_catalog");
        central_.clear_fault("/api/store/catalog");
        ASSERT_FALSE(reply.ok) << c.text;
        const std::string got = reply.value.get<std::string>();
        // The star is cut off and the rest must stand at position 0, so "JSON invalido: *" accepts
        // any parser message after the colon. The row with the empty text has no star and is
        // compared exactly.
        if (c.text.ends_with('*'))
            EXPECT_EQ(got.rfind(c.text.substr(0, c.text.size() - 1), 0), 0U) << got;
        else
            EXPECT_EQ(got, c.text);
    }
}

TEST_F(StoreCommands, OneRenewalAfterA401ThenTheAnswer) {
    sign_in();
    // The first try gets a 401, one refresh follows, and the second try succeeds. That makes two
    // requests to the orders endpoint and one to the refresh endpoint.
    central_.reject_valid_tokens(1);
    auto reply = call("store_pending_orders");
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, (Json{{"ok", true}, {"orders", Json::array()}}));
    EXPECT_EQ(central_.requests_to("/api/store/orders/pending").size(), 2U);
    EXPECT_EQ(central_.requests_to("/api/auth/refresh").size(), 1U);

    // With two rejections the retry fails as well. The command then gives up and reports the
    // session as expired instead of renewing again.
    central_.reject_valid_tokens(2);
    auto expired = call("store_gifts_unread_count");
    EXPECT_EQ(expired.value, "Sessao expirada. Faca login novamente.");
}

TEST_F(StoreCommands, StoredCashFollowsTheServiceAfterCashMoves) {
    gold_account(2000);
    sign_in();
    auto bought = call("store_purchase", {{"itemId", "kit_pedra"}, {"requestId", "p-1"}});
    ASSERT_TRUE(bought.ok) << bought.value.dump();
    // The kit costs 300, so 2000 - 300 leaves 1700, both in the reply and in the stored session.
    EXPECT_EQ(bought.value["cash"], 1700);
    EXPECT_EQ(stored_cash(), 1700);

    // Refused for its balance, then the same id goes through after a top-up.
    auto refused = call("store_purchase", {{"itemId", "vip_ouro"}, {"requestId", "p-2"}});
    // vip_ouro costs 5000 and only 1700 is left. The refusal is an object with `ok` false and a
    // `detail`, not a bare error text.
    EXPECT_EQ(refused.value["ok"], false);
    EXPECT_EQ(refused.value["detail"], "Saldo insuficiente");
    // store_simulate_pay works only on mock orders, so this must be set before the checkout.
    central_.set_mock_orders(true);
    auto order = call("store_checkout", {{"packageId", 4}, {"requestId", "c-1"}, {"cpfCnpj", "12345678909"}});
    ASSERT_TRUE(order.ok) << order.value.dump();
    EXPECT_EQ(order.value["mock"], true);
    const std::string id = order.value["order_id"].get<std::string>();
    // Repeating the request id returns the same order, marked as resumed, instead of opening a
    // second one.
    auto again = call("store_checkout", {{"packageId", 4}, {"requestId", "c-1"}, {"cpfCnpj", "12345678909"}});
    EXPECT_EQ(again.value["order_id"], id);
    EXPECT_EQ(again.value["resumed"], true);
    auto paid = call("store_simulate_pay", {{"orderId", id}});
    EXPECT_EQ(paid.value["status"], "paid");
    // Package 4 adds 12000 to the 1700 left after the kit, giving 13700.
    EXPECT_EQ(stored_cash(), 1700 + 12000);
    EXPECT_EQ(call("store_purchase", {{"itemId", "vip_ouro"}, {"requestId", "p-2"}}).value["ok"], true);
    EXPECT_EQ(stored_cash(), 13700 - 5000);

    // A failed reload after the move keeps the command's answer (and the last stored balance).
    central_.set_fault("/api/auth/me", {.hang_up = true});
    auto sent = call("store_purchase", {{"itemId", "kit_pedra"}, {"requestId", "p-3"}});
    EXPECT_TRUE(sent.ok) << sent.value.dump();
    // The service charged the 300, so the reply says 8400. The profile reload failed, so the
    // session still holds 8700.
    EXPECT_EQ(sent.value["cash"], 8400);
    EXPECT_EQ(stored_cash(), 8700);
}

TEST_F(StoreCommands, OrderStatusReloadsThePlayerOnlyWhenPaid) {
    gold_account(0);
    sign_in();
    auto order = call("store_checkout", {{"packageId", 1}, {"requestId", "c-9"}, {"cpfCnpj", "12345678909"}});
    ASSERT_TRUE(order.ok) << order.value.dump();
    const std::string id = order.value["order_id"].get<std::string>();
    EXPECT_FALSE(call("store_simulate_pay", {{"orderId", id}}).ok);  // a real order is the bank's to pay
    // The counts of /api/auth/me below must start from zero, without anything left from signing in
    // or the checkout.
    central_.clear_requests();
    EXPECT_EQ(call("store_order_status", {{"orderId", id}}).value["status"], "pending");
    EXPECT_TRUE(central_.requests_to("/api/auth/me").empty());
    central_.set_order_status(id, "paid");
    EXPECT_EQ(call("store_order_status", {{"orderId", id}}).value["status"], "paid");
    // One reload across both status calls: the pending answer caused none and the paid one caused
    // exactly one.
    EXPECT_EQ(central_.requests_to("/api/auth/me").size(), 1U);
    // Package 1 is worth 1000, and the account started at 0.
    EXPECT_EQ(stored_cash(), 1000);
}

TEST_F(StoreCommands, GiftsMoveCashAndClaimRefusalsStayResults) {
    gold_account(1000);
    FakeCentral::Account bia{.email = "bia@vantorix.test", .username = "Bia"};
    central_.add_account(bia);
    // The recipient comes first and the sender second, as the list below confirms by naming Bia as
    // the sender.
    central_.add_store_gift(kEmail, "bia@vantorix.test", "frame_aurora", "Para você");
    sign_in();
    auto list = call("store_gifts_list");
    ASSERT_TRUE(list.ok) << list.value.dump();
    EXPECT_EQ(list.value["pending_count"], 1);
    EXPECT_EQ(list.value["gifts"][0]["sender"]["username"], "Bia");
    const std::string gift = list.value["gifts"][0]["id"].get<std::string>();
    EXPECT_EQ(call("store_gift_claim", {{"giftId", gift}}).value["ok"], true);
    // The second claim is refused by the service, but the command itself succeeds: `reply.ok` is
    // true while the `ok` inside the value is false. A caller has to look at both.
    auto twice = call("store_gift_claim", {{"giftId", gift}});
    EXPECT_TRUE(twice.ok);
    EXPECT_EQ(twice.value["ok"], false);
    EXPECT_EQ(call("store_gifts_unread_count").value, (Json{{"pending_count", 0}}));

    auto sent = call("store_gift_send", {{"itemId", "banner_noite"}, {"recipientId", 2}});
    // Claiming the gift cost nothing, so the full 1000 was there to pay the banner's 800.
    EXPECT_EQ(sent.value["cash"], 200);
    EXPECT_EQ(stored_cash(), 200);
    // Reads the service's own balance, to show that the reply, the stored session and the account
    // all agree on 200.
    EXPECT_EQ(central_.cash_of(kEmail), 200);
}

}  // namespace
}  // namespace vtx
