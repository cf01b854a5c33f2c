// The road every store and progression request travels: a public read or a signed-in call through
// the central door, then the answer read as a typed record (or as any JSON value) with the central
// service's error texts.
//
// A signed-in call checks the stored session first: without one it fails with the command's own
// "not signed in" text and sends nothing. After a 401 the door renews the tokens once and sends once
// more. Commands that move cash await `refresh_profile_after_cash_move` before answering, so the
// stored player (and with it the balance the pages read) follows the service; its outcome never
// changes the command's answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "central/door.hpp"
#include "store/orders.hpp"

namespace vtx::store {

inline constexpr std::string_view kStoreTarget = "vantorix_lib::store";

// A signed-in request of a store or progression command.
struct StoreCall {
    std::string method = "GET";
    std::string path;   // begins with "/api/"; outside values in it went through text::url_path_segment
    std::string query;  // "" or "?name=value&..."
    std::optional<json::Value> body;
    std::string not_signed_in;  // the command's own text when no session is stored
};

// GET of `path_and_query` on the general client without an Authorization header, signed in or not;
// the answer read as T.
template <class T>
[[nodiscard]] boost::asio::awaitable<Result<T>> central_get_public(std::string path_and_query);

// The stored session checked (its own text, nothing sent without one), then the call sent with one
// renewal after a 401; the raw answer.
[[nodiscard]] boost::asio::awaitable<Result<http::Response>> central_send_signed_in(StoreCall call);

// The same, the answer read as T (a record, or json::Value for the service's JSON as it is).
template <class T>
[[nodiscard]] boost::asio::awaitable<Result<T>> central_call(StoreCall call);

// An order answer of checkout, status or simulated payment.
[[nodiscard]] Result<CheckoutResult> parse_store_order_response(const http::Response& response);

// Reloads the player into the stored session after a command moved cash; a failure is only logged.
[[nodiscard]] boost::asio::awaitable<void> refresh_profile_after_cash_move();

// A body member by member: keys in ascending order, absent optional members left out.
[[nodiscard]] json::Value sorted_body(
    std::initializer_list<std::pair<std::string_view, json::Value>> members);

// "?a=1&b=2" from the parts that apply (already encoded), "" when none does.
[[nodiscard]] std::string join_query(std::initializer_list<std::optional<std::string>> parts);

namespace detail {
[[nodiscard]] boost::asio::awaitable<Result<http::Response>> send_public(std::string path_and_query);
}

template <class T>
boost::asio::awaitable<Result<T>> central_get_public(std::string path_and_query) {
    auto sent = co_await detail::send_public(std::move(path_and_query));
    if (!sent)
        co_return fail(std::move(sent.error()));
    co_return central::parse_central_record<T>(*sent);
}

template <class T>
boost::asio::awaitable<Result<T>> central_call(StoreCall call) {
    auto sent = co_await central_send_signed_in(std::move(call));
    if (!sent)
        co_return fail(std::move(sent.error()));
    co_return central::parse_central_record<T>(*sent);
}

}  // namespace vtx::store
