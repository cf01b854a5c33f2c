#include "central/security.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "central/http.hpp"
#include "central/requests.hpp"

namespace vtx::central {
namespace {

namespace asio = boost::asio;

template <class T>
TextResult<T> read_answer(const std::string& body) {
    auto record = json::read<T>(body);
    if (!record)
        return std::unexpected(json_error(std::move(record.error())).render());
    return std::move(*record);
}

// A command whose 2xx answer means success whatever its body holds.
asio::awaitable<TextResult<void>> post_expecting_nothing(std::string path, std::optional<json::Value> body) {
    auto answered = co_await auth_api_request("POST", std::move(path), std::move(body));
    if (!answered)
        co_return std::unexpected(std::move(answered.error()));
    co_return TextResult<void>{};
}

json::Value text_body(std::initializer_list<std::pair<std::string_view, std::string>> members) {
    json::Value body = json::Value::object();
    for (const auto& [key, value] : members)
        body[std::string(key)] = value;
    return body;
}

}  // namespace

std::string auth_failure_text(const http::Response& response) {
    if (auto detail = json_text_member(response.body, "detail"))
        return std::move(*detail);
    if (auto message = json_text_member(response.body, "message"))
        return std::move(*message);
    return http_failure_text(response);
}

asio::awaitable<TextResult<std::string>> auth_api_request(std::string method,
                                                          std::string path,
                                                          std::optional<json::Value> body) {
    auto session = co_await load_signed_in();
    if (!session)
        co_return std::unexpected(std::move(session.error()));
    auto clients = clients_for_text();
    if (!clients)
        co_return std::unexpected(std::move(clients.error()));
    const std::string url = co_await central_url_async(path);
    http::Request request = central_build_request(std::move(method), url, session->access_token, body);
    auto sent = co_await send_for_text(clients->general, std::move(request));
    if (!sent)
        co_return std::unexpected(std::move(sent.error()));
    if (!sent->success())
        co_return std::unexpected(auth_failure_text(*sent));
    co_return std::move(sent->body);
}

asio::awaitable<TextResult<TwoFactorSetupData>> two_factor_setup() {
    auto answered = co_await auth_api_request("POST", "/api/auth/2fa/setup", std::nullopt);
    if (!answered)
        co_return std::unexpected(std::move(answered.error()));
    co_return read_answer<TwoFactorSetupData>(*answered);
}

asio::awaitable<TextResult<void>> two_factor_enable(std::string code) {
    json::Value body = text_body({{"code", std::move(code)}});
    co_return co_await post_expecting_nothing("/api/auth/2fa/enable", std::move(body));
}

asio::awaitable<TextResult<void>> two_factor_disable(std::string password, std::string code) {
    json::Value body = text_body({{"password", std::move(password)}, {"code", std::move(code)}});
    co_return co_await post_expecting_nothing("/api/auth/2fa/disable", std::move(body));
}

asio::awaitable<TextResult<void>> change_password(std::string current_password, std::string new_password) {
    json::Value body = text_body(
        {{"current_password", std::move(current_password)}, {"new_password", std::move(new_password)}});
    co_return co_await post_expecting_nothing("/api/auth/change-password", std::move(body));
}

asio::awaitable<TextResult<GoogleAuthUrlResponse>> google_link_url(std::optional<std::uint16_t> port,
                                                                   std::optional<std::string> nonce) {
    auto query = google_callback_query(port, nonce);
    if (!query)
        co_return std::unexpected(std::move(query.error()));
    auto answered = co_await auth_api_request("GET", "/api/auth/google/url" + *query, std::nullopt);
    if (!answered)
        co_return std::unexpected(std::move(answered.error()));
    co_return read_google_address(*answered);
}

asio::awaitable<TextResult<GooglePollResult>> google_link_poll(std::string state) {
    auto session = co_await load_signed_in();
    if (!session)
        co_return std::unexpected(std::move(session.error()));
    auto clients = clients_for_text();
    if (!clients)
        co_return std::unexpected(std::move(clients.error()));
    const std::string url = co_await central_url_async(
        fmt::format("/api/auth/google/result/{}?_t={}", text::url_encode(state), unix_millis()));
    http::Request request = central_build_request("GET", url, session->access_token, std::nullopt);
    auto sent = co_await send_for_text(clients->quick, std::move(request));
    if (!sent)
        co_return std::unexpected(std::move(sent.error()));
    if (!sent->success())
        co_return std::unexpected(google_failure_text(*sent));
    co_return read_answer<GooglePollResult>(sent->body);
}

asio::awaitable<TextResult<void>> google_unlink() {
    co_return co_await post_expecting_nothing("/api/auth/google/unlink", std::nullopt);
}

}  // namespace vtx::central
