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
#include "base/json.hpp"
#include "central/door.hpp"

namespace vtx::store {

inline constexpr std::string_view kStoreTarget = "vantorix_lib::store";

// A signed-in request of a store or progression command: one renewal after a 401, and
// `not_signed_in` the command's own text when no session is stored.
[[nodiscard]] central::CentralRequest store_request(std::string method,
                                                    std::string path,
                                                    std::string_view not_signed_in);

// GET of `path_and_query` on the general client without an Authorization header, signed in or not;
// the answer read as T.
template <class T>
[[nodiscard]] boost::asio::awaitable<Result<T>> central_get_public(std::string path_and_query);

// The stored session checked (the request's own text, nothing sent without one), then the request
// sent; the answer read as T (a record, or json::Value for the service's JSON as it is).
template <class T>
[[nodiscard]] boost::asio::awaitable<Result<T>> central_call(central::CentralRequest request);

// Reloads the player into the stored session after a command moved cash; a failure is only logged.
[[nodiscard]] boost::asio::awaitable<void> refresh_profile_after_cash_move();

// "?a=1&b=2" from the parts that apply (already encoded), "" when none does.
[[nodiscard]] std::string join_query(std::initializer_list<std::optional<std::string>> parts);

namespace detail {
[[nodiscard]] central::CentralRequest public_request(std::string path_and_query);
[[nodiscard]] boost::asio::awaitable<Result<void>> check_signed_in(central::CentralRequest& request);
}  // namespace detail

template <class T>
boost::asio::awaitable<Result<T>> central_get_public(std::string path_and_query) {
    central::CentralRequest request = detail::public_request(std::move(path_and_query));
    co_return co_await central::send_for<T>(std::move(request));
}

template <class T>
boost::asio::awaitable<Result<T>> central_call(central::CentralRequest request) {
    auto signed_in = co_await detail::check_signed_in(request);
    if (!signed_in)
        co_return fail(std::move(signed_in.error()));
    co_return co_await central::send_for<T>(std::move(request));
}

}  // namespace vtx::store
