// The store's requests: catalogue, cash packages, rankings, wallet history, PIX orders, purchases
// and gifts. Each is one public read or one signed-in call (store/frame.hpp) answered as its record;
// the ones that move cash reload the player afterwards. Arguments go out as given except where a
// comment says otherwise; outside values in a path go through text::url_path_segment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "store/orders.hpp"
#include "store/records.hpp"

namespace vtx::store {

// Public reads.
[[nodiscard]] boost::asio::awaitable<Result<StoreCatalog>> catalog();
[[nodiscard]] boost::asio::awaitable<Result<CashPackagesResponse>> packages();
[[nodiscard]] boost::asio::awaitable<Result<TopDonatorsResponse>> top_donators();
[[nodiscard]] boost::asio::awaitable<Result<RecentDonationsResponse>> recent_donations();

// PIX orders.
struct CheckoutArgs {
    std::int64_t package_id = 0;
    std::string request_id;
    std::optional<std::string> cpf_cnpj;  // sent trimmed, and only when not blank
};
[[nodiscard]] json::Value checkout_body(const CheckoutArgs& args);
[[nodiscard]] boost::asio::awaitable<Result<CheckoutResult>> checkout(CheckoutArgs args);
// The player is reloaded only for an order answered exactly "paid".
[[nodiscard]] boost::asio::awaitable<Result<CheckoutResult>> order_status(std::string order_id);
[[nodiscard]] boost::asio::awaitable<Result<CheckoutResult>> simulate_pay(std::string order_id);
[[nodiscard]] boost::asio::awaitable<Result<PendingOrdersResponse>> pending_orders();

// Purchases and the wallet.
[[nodiscard]] boost::asio::awaitable<Result<StoreActionResult>> purchase(std::string item_id,
                                                                         std::string request_id);
struct HistoryQuery {
    std::optional<std::string> status;  // trimmed; sent when not empty
    std::optional<std::string> kind;    // trimmed; sent when not empty
    std::optional<std::int64_t> page;   // sent when above 0
    std::optional<std::int64_t> page_size;
};
[[nodiscard]] std::string history_query(const HistoryQuery& query);
[[nodiscard]] boost::asio::awaitable<Result<HistoryResponse>> history(HistoryQuery query);

// Gifts.
[[nodiscard]] std::string gifts_list_query(const std::optional<std::string>& role);  // "inbox" when blank
[[nodiscard]] boost::asio::awaitable<Result<StoreGiftsResponse>> gifts_list(std::optional<std::string> role);
[[nodiscard]] boost::asio::awaitable<Result<StoreGiftUnreadResponse>> gifts_unread_count();
struct GiftSendArgs {
    std::string item_id;
    std::int64_t recipient_id = 0;
    std::optional<std::string> message;  // sent trimmed, and only when not blank
};
[[nodiscard]] json::Value gift_send_body(const GiftSendArgs& args);
[[nodiscard]] boost::asio::awaitable<Result<StoreGiftSendResult>> gift_send(GiftSendArgs args);
[[nodiscard]] boost::asio::awaitable<Result<StoreGiftClaimResult>> gift_claim(std::string gift_id);

}  // namespace vtx::store
