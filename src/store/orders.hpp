// The cash order of a PIX checkout as the central service answers it: to the checkout, the status
// query and the simulated payment, and listed by the pending orders. Money is whole numbers
// throughout (reais and cash); a fraction fails the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vtx::store {

struct CheckoutResult {
    bool ok = false;
    std::string order_id;
    std::int64_t package_id = 0;
    std::string status;  // pending, paid, refunded, partially_refunded, expired, canceled, creation_failed
    std::int64_t price_brl = 0;
    std::int64_t cash_base = 0;
    std::int64_t cash_bonus = 0;
    std::int64_t cash_total = 0;
    std::optional<std::string> pix_payload;    // the copy-and-paste code
    std::optional<std::string> pix_qr_base64;  // a PNG, for an order without a payload
    std::optional<std::string> pix_expiration;
    bool mock = false;  // a test order, paid by the simulated payment
    std::optional<std::int64_t> cash;
    std::optional<std::string> detail;
    std::string message;
    bool resumed = false;
};

struct PendingOrdersResponse {
    bool ok = false;
    std::vector<CheckoutResult> orders;
};

}  // namespace vtx::store

template <>
struct vtx::json::Record<vtx::store::CheckoutResult> {
    using T = vtx::store::CheckoutResult;
    static constexpr std::string_view name = "CheckoutResult";
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields = std::make_tuple(json::field("ok", &T::ok),
                                                   json::field("order_id", &T::order_id),
                                                   json::field("package_id", &T::package_id),
                                                   json::field("status", &T::status),
                                                   json::field("price_brl", &T::price_brl),
                                                   json::field("cash_base", &T::cash_base),
                                                   json::field("cash_bonus", &T::cash_bonus),
                                                   json::field("cash_total", &T::cash_total),
                                                   json::field("pix_payload", &T::pix_payload),
                                                   json::field("pix_qr_base64", &T::pix_qr_base64),
                                                   json::field("pix_expiration", &T::pix_expiration),
                                                   json::field("mock", &T::mock, D),
                                                   json::field("cash", &T::cash),
                                                   json::field("detail", &T::detail),
                                                   json::field("message", &T::message, D),
                                                   json::field("resumed", &T::resumed, D));
};

template <>
struct vtx::json::Record<vtx::store::PendingOrdersResponse> {
    using T = vtx::store::PendingOrdersResponse;
    static constexpr std::string_view name = "PendingOrdersResponse";
    static constexpr auto fields =
        std::make_tuple(json::field("ok", &T::ok),
                        json::field("orders", &T::orders, json::Presence::Default));
};
