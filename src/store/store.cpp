#include "store/store.hpp"

#include <utility>

#include "base/text.hpp"
#include "store/frame.hpp"

namespace vtx::store {

namespace asio = boost::asio;

namespace {

// A trimmed text, none when blank.
std::optional<std::string> trimmed(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    const std::string_view t = text::trim_unicode(*value);
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

json::Value text_or_null(const std::optional<std::string>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}

// The call's record; then, for an answer that moved cash, the player reloaded before answering.
template <class T>
asio::awaitable<Result<T>> call_moving_cash(StoreCall call) {
    auto answer = co_await central_call<T>(std::move(call));
    if (answer)
        co_await refresh_profile_after_cash_move();
    co_return answer;
}

asio::awaitable<Result<CheckoutResult>> order_call(StoreCall call, bool refresh_only_when_paid) {
    auto sent = co_await central_send_signed_in(std::move(call));
    if (!sent)
        co_return fail(std::move(sent.error()));
    auto order = parse_store_order_response(*sent);
    if (order && (!refresh_only_when_paid || order->status == "paid"))
        co_await refresh_profile_after_cash_move();
    co_return order;
}

}  // namespace

asio::awaitable<Result<StoreCatalog>> catalog() {
    co_return co_await central_get_public<StoreCatalog>("/api/store/catalog");
}

asio::awaitable<Result<CashPackagesResponse>> packages() {
    co_return co_await central_get_public<CashPackagesResponse>("/api/store/packages");
}

asio::awaitable<Result<TopDonatorsResponse>> top_donators() {
    co_return co_await central_get_public<TopDonatorsResponse>("/api/store/top-donators?limit=3");
}

asio::awaitable<Result<RecentDonationsResponse>> recent_donations() {
    co_return co_await central_get_public<RecentDonationsResponse>("/api/store/recent-donations?limit=10");
}

json::Value checkout_body(const CheckoutArgs& args) {
    return sorted_body({{"cpf_cnpj", text_or_null(trimmed(args.cpf_cnpj))},
                        {"package_id", args.package_id},
                        {"request_id", args.request_id}});
}

asio::awaitable<Result<CheckoutResult>> checkout(CheckoutArgs args) {
    StoreCall call{.method = "POST",
                   .path = "/api/store/checkout",
                   .body = checkout_body(args),
                   .not_signed_in = "Faça login para adicionar fundos."};
    co_return co_await order_call(std::move(call), false);
}

asio::awaitable<Result<CheckoutResult>> order_status(std::string order_id) {
    StoreCall call{.path = "/api/store/orders/" + text::url_path_segment(order_id),
                   .not_signed_in = "Faça login para consultar pedido."};
    co_return co_await order_call(std::move(call), true);
}

asio::awaitable<Result<CheckoutResult>> simulate_pay(std::string order_id) {
    StoreCall call{.method = "POST",
                   .path = "/api/store/orders/" + text::url_path_segment(order_id) + "/simulate-pay",
                   .not_signed_in = "Faça login."};
    co_return co_await order_call(std::move(call), false);
}

asio::awaitable<Result<PendingOrdersResponse>> pending_orders() {
    StoreCall call{.path = "/api/store/orders/pending",
                   .not_signed_in = "Faça login para consultar pedidos PIX."};
    co_return co_await central_call<PendingOrdersResponse>(std::move(call));
}

asio::awaitable<Result<StoreActionResult>> purchase(std::string item_id, std::string request_id) {
    StoreCall call{
        .method = "POST",
        .path = "/api/store/purchase",
        .body = sorted_body({{"item_id", std::move(item_id)}, {"request_id", std::move(request_id)}}),
        .not_signed_in = "Faça login para comprar na loja."};
    co_return co_await call_moving_cash<StoreActionResult>(std::move(call));
}

std::string history_query(const HistoryQuery& query) {
    auto text_part = [](std::string_view name,
                        const std::optional<std::string>& value) -> std::optional<std::string> {
        auto t = trimmed(value);
        if (!t)
            return std::nullopt;
        return std::string(name) + "=" + text::url_encode(*t);
    };
    auto number_part = [](std::string_view name,
                          std::optional<std::int64_t> value) -> std::optional<std::string> {
        if (!value || *value <= 0)
            return std::nullopt;
        return std::string(name) + "=" + std::to_string(*value);
    };
    return join_query({text_part("status", query.status), text_part("kind", query.kind),
                       number_part("page", query.page), number_part("page_size", query.page_size)});
}

asio::awaitable<Result<HistoryResponse>> history(HistoryQuery query) {
    StoreCall call{.path = "/api/store/history",
                   .query = history_query(query),
                   .not_signed_in = "Faça login para ver o histórico."};
    co_return co_await central_call<HistoryResponse>(std::move(call));
}

std::string gifts_list_query(const std::optional<std::string>& role) {
    return "?role=" + text::url_encode(trimmed(role).value_or("inbox"));
}

asio::awaitable<Result<StoreGiftsResponse>> gifts_list(std::optional<std::string> role) {
    StoreCall call{.path = "/api/store/gifts",
                   .query = gifts_list_query(role),
                   .not_signed_in = "Faça login para ver presentes."};
    co_return co_await central_call<StoreGiftsResponse>(std::move(call));
}

asio::awaitable<Result<StoreGiftUnreadResponse>> gifts_unread_count() {
    StoreCall call{.path = "/api/store/gifts/unread-count",
                   .not_signed_in = "Faça login para ver presentes."};
    co_return co_await central_call<StoreGiftUnreadResponse>(std::move(call));
}

json::Value gift_send_body(const GiftSendArgs& args) {
    return sorted_body({{"item_id", args.item_id},
                        {"message", text_or_null(trimmed(args.message))},
                        {"recipient_id", args.recipient_id}});
}

asio::awaitable<Result<StoreGiftSendResult>> gift_send(GiftSendArgs args) {
    StoreCall call{.method = "POST",
                   .path = "/api/store/gift",
                   .body = gift_send_body(args),
                   .not_signed_in = "Faça login para enviar presentes."};
    co_return co_await call_moving_cash<StoreGiftSendResult>(std::move(call));
}

asio::awaitable<Result<StoreGiftClaimResult>> gift_claim(std::string gift_id) {
    StoreCall call{.method = "POST",
                   .path = "/api/store/gifts/" + text::url_path_segment(gift_id) + "/claim",
                   .not_signed_in = "Faça login para coletar presentes."};
    co_return co_await call_moving_cash<StoreGiftClaimResult>(std::move(call));
}

}  // namespace vtx::store
