/*
 * Builds each store request, sends it and gives its answer back as a typed result. The public
 * reads pass a fixed path to central_get_public; the signed-in calls start from store_request, add
 * a body or query where they need one, and then await central_call directly or through one of two
 * helpers that also reload the player. Nothing is kept between calls: a coroutine owns its
 * arguments and its request, so they outlive every suspension.
 */
#include "store/store.hpp"

#include <utility>

#include "base/text.hpp"
#include "store/frame.hpp"

namespace vtx::store {
namespace {

struct PurchaseBody {
    // Both texts go out exactly as the caller gave them; nothing here trims them or makes up a
    // request id.
    std::string item_id;
    std::string request_id;
};

// A blank document or message is not sent at all.
struct CheckoutBody {
    std::optional<std::string> cpf_cnpj;
    std::int64_t package_id = 0;
    std::string request_id;
};

struct GiftSendBody {
    std::string item_id;
    std::optional<std::string> message;
    std::int64_t recipient_id = 0;
};

}  // namespace
}  // namespace vtx::store

// The specializations stand outside vtx::store because a template may only be specialized from a
// namespace that encloses it. They must also come before the first json::to_body that uses them.
template <>
struct vtx::json::Record<vtx::store::PurchaseBody> {
    using T = vtx::store::PurchaseBody;
    static constexpr std::string_view name = "PurchaseBody";
    // Each entry pairs a key with the member it stands for, so a member can be renamed here
    // without changing the key.
    static constexpr auto fields = std::make_tuple(json::field("item_id", &T::item_id),
                                                   json::field("request_id", &T::request_id));
};
template <>
struct vtx::json::Record<vtx::store::CheckoutBody> {
    using T = vtx::store::CheckoutBody;
    static constexpr std::string_view name = "CheckoutBody";
    static constexpr auto fields = std::make_tuple(json::field("cpf_cnpj", &T::cpf_cnpj),
                                                   json::field("package_id", &T::package_id),
                                                   json::field("request_id", &T::request_id));
};
template <>
struct vtx::json::Record<vtx::store::GiftSendBody> {
    using T = vtx::store::GiftSendBody;
    static constexpr std::string_view name = "GiftSendBody";
    static constexpr auto fields = std::make_tuple(json::field("item_id", &T::item_id),
                                                   json::field("message", &T::message),
                                                   json::field("recipient_id", &T::recipient_id));
};

namespace vtx::store {

namespace asio = boost::asio;

namespace {

// A trimmed text, none when blank.
std::optional<std::string> trimmed(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    // `t` only views the caller's text, hence the copy on return. " 123 " gives "123", while "   "
    // leaves nothing and gives none.
    const std::string_view t = text::trim_unicode(*value);
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

// The call's record; then, for an answer that moved cash, the player reloaded before answering.
template <class T>
asio::awaitable<Result<T>> call_moving_cash(central::CentralRequest request) {
    auto answer = co_await central_call<T>(std::move(request));
    // A failed call skips the reload and its error is returned as it came. On success the reload
    // is awaited first, so the caller resumes with the player already refreshed; the reload's own
    // outcome does not alter the answer.
    if (answer)
        co_await refresh_profile_after_cash_move();
    co_return answer;
}

// Same order as call_moving_cash, with a condition on the order's state: with the flag false every
// successful answer reloads the player, with true only a paid one does.
asio::awaitable<Result<CheckoutResult>> order_call(central::CentralRequest request,
                                                   bool refresh_only_when_paid) {
    auto order = co_await central_call<CheckoutResult>(std::move(request));
    // `order` is tested first because there is no status to read on failure. With the flag true,
    // "pending" or "Paid" does not reload, as the comparison is exact.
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
    // The limit is part of the path, so callers cannot ask for another number of rows.
    co_return co_await central_get_public<TopDonatorsResponse>("/api/store/top-donators?limit=3");
}

asio::awaitable<Result<RecentDonationsResponse>> recent_donations() {
    co_return co_await central_get_public<RecentDonationsResponse>("/api/store/recent-donations?limit=10");
}

json::Value checkout_body(const CheckoutArgs& args) {
    // The values are positional and must follow CheckoutBody's member order, which differs from
    // that of CheckoutArgs. A document of only spaces becomes none here.
    return json::to_body(CheckoutBody{trimmed(args.cpf_cnpj), args.package_id, args.request_id});
}

asio::awaitable<Result<CheckoutResult>> checkout(CheckoutArgs args) {
    central::CentralRequest request =
        store_request("POST", "/api/store/checkout", "Faça login para adicionar fundos.");
    request.body = checkout_body(args);
    // False: any successful checkout reloads the player, whatever status the order has.
    co_return co_await order_call(std::move(request), false);
}

asio::awaitable<Result<CheckoutResult>> order_status(std::string order_id) {
    // The id is encoded as a single path segment, so a "/" inside it cannot lead to another route.
    central::CentralRequest request = store_request(
        "GET", "/api/store/orders/" + text::url_path_segment(order_id), "Faça login para consultar pedido.");
    // True: asking repeatedly about an unpaid order does not reload the player each time.
    co_return co_await order_call(std::move(request), true);
}

asio::awaitable<Result<CheckoutResult>> simulate_pay(std::string order_id) {
    central::CentralRequest request = store_request(
        "POST", "/api/store/orders/" + text::url_path_segment(order_id) + "/simulate-pay", "Faça login.");
    co_return co_await order_call(std::move(request), false);
}

asio::awaitable<Result<PendingOrdersResponse>> pending_orders() {
    central::CentralRequest request =
        store_request("GET", "/api/store/orders/pending", "Faça login para consultar pedidos PIX.");
    // A plain central_call: listing orders moves no cash, so no reload follows.
    co_return co_await central_call<PendingOrdersResponse>(std::move(request));
}

asio::awaitable<Result<StoreActionResult>> purchase(std::string item_id, std::string request_id) {
    central::CentralRequest request =
        store_request("POST", "/api/store/purchase", "Faça login para comprar na loja.");
    // Both strings are this coroutine's own copies and are not used again, so they are moved into
    // the body.
    request.body = json::to_body(PurchaseBody{std::move(item_id), std::move(request_id)});
    co_return co_await call_moving_cash<StoreActionResult>(std::move(request));
}

// Each filter becomes a "name=value" part or none, and join_query puts them together. Status "
// paid ", no kind, page 2 and page_size 0 give the parts "status=paid" and "page=2".
std::string history_query(const HistoryQuery& query) {
    auto text_part = [](std::string_view name,
                        const std::optional<std::string>& value) -> std::optional<std::string> {
        // Trimmed before encoding; otherwise the outer spaces would be encoded as part of the
        // value.
        auto t = trimmed(value);
        if (!t)
            return std::nullopt;
        return std::string(name) + "=" + text::url_encode(*t);
    };
    auto number_part = [](std::string_view name,
                          std::optional<std::int64_t> value) -> std::optional<std::string> {
        // Zero and negative numbers count as not given, the same as none.
        if (!value || *value <= 0)
            return std::nullopt;
        return std::string(name) + "=" + std::to_string(*value);
    };
    return join_query({text_part("status", query.status), text_part("kind", query.kind),
                       number_part("page", query.page), number_part("page_size", query.page_size)});
}

asio::awaitable<Result<HistoryResponse>> history(HistoryQuery query) {
    central::CentralRequest request =
        store_request("GET", "/api/store/history", "Faça login para ver o histórico.");
    request.query = history_query(query);
    co_return co_await central_call<HistoryResponse>(std::move(request));
}

std::string gifts_list_query(const std::optional<std::string>& role) {
    // None and blank both give "?role=inbox", and " sent " gives "?role=sent". Any other text is
    // passed on encoded, without a check against known roles.
    return "?role=" + text::url_encode(trimmed(role).value_or("inbox"));
}

asio::awaitable<Result<StoreGiftsResponse>> gifts_list(std::optional<std::string> role) {
    central::CentralRequest request =
        store_request("GET", "/api/store/gifts", "Faça login para ver presentes.");
    request.query = gifts_list_query(role);
    co_return co_await central_call<StoreGiftsResponse>(std::move(request));
}

asio::awaitable<Result<StoreGiftUnreadResponse>> gifts_unread_count() {
    central::CentralRequest request =
        store_request("GET", "/api/store/gifts/unread-count", "Faça login para ver presentes.");
    co_return co_await central_call<StoreGiftUnreadResponse>(std::move(request));
}

json::Value gift_send_body(const GiftSendArgs& args) {
    // Positional again: the message comes before the recipient in GiftSendBody but after it in
    // GiftSendArgs.
    return json::to_body(GiftSendBody{args.item_id, trimmed(args.message), args.recipient_id});
}

asio::awaitable<Result<StoreGiftSendResult>> gift_send(GiftSendArgs args) {
    central::CentralRequest request =
        store_request("POST", "/api/store/gift", "Faça login para enviar presentes.");
    request.body = gift_send_body(args);
    // The player is reloaded only if the gift was accepted; a refused one returns its error at
    // once.
    co_return co_await call_moving_cash<StoreGiftSendResult>(std::move(request));
}

asio::awaitable<Result<StoreGiftClaimResult>> gift_claim(std::string gift_id) {
    // The gift is named by the path alone, so no body is set. A successful claim is treated as
    // moving cash and reloads the player too.
    central::CentralRequest request =
        store_request("POST", "/api/store/gifts/" + text::url_path_segment(gift_id) + "/claim",
                      "Faça login para coletar presentes.");
    co_return co_await call_moving_cash<StoreGiftClaimResult>(std::move(request));
}

}  // namespace vtx::store
