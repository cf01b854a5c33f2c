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

central::CentralRequest public_request(std::string path_and_query) {
    central::CentralRequest request{.access = central::Access::Public, .words = kStoreWords};
    const std::size_t query_at = path_and_query.find('?');
    request.path = path_and_query.substr(0, query_at);
    if (query_at != std::string::npos)
        request.query = path_and_query.substr(query_at);
    return request;
}

asio::awaitable<Result<void>> check_signed_in(central::CentralRequest& request) {
    // The command's own text when nobody is signed in; the door's "Faca login." only for a session
    // that vanished between this check and the send.
    auto signed_in = co_await central::load_signed_in(request.not_signed_in);
    if (!signed_in)
        co_return fail(std::move(signed_in.error()));
    request.not_signed_in = std::string(central::kNotLoggedInText);
    co_return Result<void>{};
}

}  // namespace detail

central::CentralRequest store_request(std::string method, std::string path, std::string_view not_signed_in) {
    return central::CentralRequest{
        .method = std::move(method),
        .path = std::move(path),
        .access = central::Access::Renewing,
        .after_renewal = central::AfterRenewal::Expired,
        .not_signed_in = std::string(not_signed_in),
        .words = kStoreWords,
        .retry_words = kStoreWords,
    };
}

asio::awaitable<void> refresh_profile_after_cash_move() {
    auto refreshed = co_await central::refresh_player_profile();
    if (!refreshed)
        log::warn(kStoreTarget, "Perfil nao atualizado apos movimentar cash: {}", refreshed.error().render());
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
