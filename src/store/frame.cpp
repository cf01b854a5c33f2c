#include "store/frame.hpp"

#include <utility>

#include "base/log.hpp"
#include "central/account.hpp"

namespace vtx::store {

namespace asio = boost::asio;

namespace {

// A service that closes the connection before any status is a network failure, not a broken answer.
constexpr central::TransferWords kStoreWords{.unreadable_needs_status = true};

}  // namespace

namespace detail {

asio::awaitable<Result<http::Response>> send_public(std::string path_and_query) {
    central::CentralRequest request{.access = central::Access::Public, .words = kStoreWords};
    const std::size_t query_at = path_and_query.find('?');
    request.path = path_and_query.substr(0, query_at);
    if (query_at != std::string::npos)
        request.query = path_and_query.substr(query_at);
    co_return co_await central::send(std::move(request));
}

}  // namespace detail

asio::awaitable<Result<http::Response>> central_send_signed_in(StoreCall call) {
    // The command's own text when nobody is signed in; the door's "Faca login." only for a session
    // that vanished between this check and the send.
    auto signed_in = co_await central::load_signed_in(call.not_signed_in);
    if (!signed_in)
        co_return fail(std::move(signed_in.error()));
    central::CentralRequest request{
        .method = std::move(call.method),
        .path = std::move(call.path),
        .query = std::move(call.query),
        .body = std::move(call.body),
        .access = central::Access::Renewing,
        .after_renewal = central::AfterRenewal::Expired,
        .words = kStoreWords,
        .retry_words = kStoreWords,
    };
    co_return co_await central::send(std::move(request));
}

Result<CheckoutResult> parse_store_order_response(const http::Response& response) {
    return central::parse_central_record<CheckoutResult>(response);
}

asio::awaitable<void> refresh_profile_after_cash_move() {
    auto refreshed = co_await central::refresh_player_profile();
    if (!refreshed)
        log::warn(kStoreTarget, "Perfil nao atualizado apos movimentar cash: {}", refreshed.error().render());
}

json::Value sorted_body(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
    std::vector<std::pair<std::string_view, const json::Value*>> present;
    for (const auto& [key, value] : members) {
        if (!value.is_null())
            present.emplace_back(key, &value);
    }
    std::ranges::sort(present, {}, &std::pair<std::string_view, const json::Value*>::first);
    json::Value body = json::Value::object();
    for (const auto& [key, value] : present)
        body[std::string(key)] = *value;
    return body;
}

std::string join_query(std::initializer_list<std::optional<std::string>> parts) {
    std::string query;
    for (const auto& part : parts) {
        if (!part)
            continue;
        query += query.empty() ? '?' : '&';
        query += *part;
    }
    return query;
}

}  // namespace vtx::store
