#include "central/google_signin.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "central/account.hpp"
#include "central/http.hpp"
#include "central/requests.hpp"

namespace vtx::central {
namespace {

namespace asio = boost::asio;

constexpr std::uint64_t kDefaultExpiresIn = 900;

bool valid_nonce(std::string_view nonce) {
    if (nonce.size() < 32 || nonce.size() > 128)
        return false;
    return std::ranges::all_of(nonce, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// The answer handling of the three sign-in requests.
template <class T>
TextResult<T> read_google_answer(const TextResult<http::Response>& sent) {
    if (!sent)
        return std::unexpected(sent.error());
    if (!sent->success())
        return std::unexpected(google_failure_text(*sent));
    auto record = json::read<T>(sent->body);
    if (!record)
        return std::unexpected(json_error(std::move(record.error())).render());
    return std::move(*record);
}

asio::awaitable<TextResult<GoogleLoginPollResult>> finish_sign_in(TextResult<http::Response> sent) {
    auto result = read_google_answer<GoogleLoginPollResult>(sent);
    if (!result)
        co_return result;
    auto save = [result = *result] { return save_google_login_result(result); };
    auto saved = co_await runtime::blocking(std::move(save));
    if (!saved)
        co_return std::unexpected(saved.error().render());
    co_return result;
}

}  // namespace

TextResult<std::string> google_callback_query(std::optional<std::uint16_t> port,
                                              const std::optional<std::string>& nonce) {
    if (!port && !nonce)
        return std::string();
    if (!port || !nonce || !valid_nonce(*nonce))
        return std::unexpected(std::string(kGoogleCallbackInvalidText));
    return fmt::format("?callback_port={}&callback_nonce={}", *port, *nonce);
}

std::string google_failure_text(const http::Response& response) {
    if (auto detail = json_text_member(response.body, "detail"))
        return std::move(*detail);
    return http_failure_text(response);
}

TextResult<GoogleAuthUrlResponse> read_google_address(std::string_view body) {
    auto address = json::read<GoogleAuthUrlResponse>(body);
    if (!address)
        return std::unexpected(json_error(std::move(address.error())).render());
    // The page hands the address to the desktop's default handler, which would open any scheme.
    if (!is_web_url(address->url))
        return std::unexpected(std::string(kGoogleAddressInvalidText));
    return std::move(*address);
}

asio::awaitable<TextResult<GoogleAuthUrlResponse>> google_login_url(std::optional<std::uint16_t> port,
                                                                    std::optional<std::string> nonce) {
    auto query = google_callback_query(port, nonce);
    if (!query)
        co_return std::unexpected(std::move(query.error()));
    auto clients = clients_for_text();
    if (!clients)
        co_return std::unexpected(std::move(clients.error()));
    http::Request request;
    request.url = co_await central_url_async("/api/auth/google/login/url" + *query);
    auto sent = co_await send_for_text(clients->quick, std::move(request));
    if (!sent)
        co_return std::unexpected(std::move(sent.error()));
    if (!sent->success())
        co_return std::unexpected(google_failure_text(*sent));
    co_return read_google_address(sent->body);
}

asio::awaitable<TextResult<GoogleLoginPollResult>> google_login_poll(std::string state) {
    auto clients = clients_for_text();
    if (!clients)
        co_return std::unexpected(std::move(clients.error()));
    const std::string path =
        fmt::format("/api/auth/google/login/result/{}?_t={}", text::url_encode(state), unix_millis());
    http::Request request;
    request.url = co_await central_url_async(path);
    auto sent = co_await send_for_text(clients->quick, std::move(request));
    co_return co_await finish_sign_in(std::move(sent));
}

json::Value google_registration_body(const GoogleRegistration& registration) {
    json::Value body = json::Value::object();
    body["state"] = registration.state;
    body["username"] = registration.username;
    body["password"] = registration.password;
    put_referrer_nickname(body, registration.referrer_nickname);
    return body;
}

asio::awaitable<TextResult<GoogleLoginPollResult>> google_register(GoogleRegistration registration) {
    auto clients = clients_for_text();
    if (!clients)
        co_return std::unexpected(std::move(clients.error()));
    const std::string body = json::to_compact(google_registration_body(registration));
    http::Request request = central_json_post(co_await central_url_async("/api/auth/google/register"), body);
    auto sent = co_await send_for_text(clients->general, std::move(request));
    co_return co_await finish_sign_in(std::move(sent));
}

std::optional<AuthSession> google_login_session(const GoogleLoginPollResult& result) {
    if (!result.completed || !result.access_token || !result.player)
        return std::nullopt;
    AuthApiResponse answer;
    answer.access_token = *result.access_token;
    answer.refresh_token = result.refresh_token.value_or("");
    answer.expires_in = result.expires_in.value_or(kDefaultExpiresIn);
    answer.token_type = result.token_type.value_or("bearer");
    answer.player = *result.player;
    answer.yggdrasil = result.yggdrasil;
    return session_from_answer(std::move(answer));
}

Result<void> save_google_login_result(const GoogleLoginPollResult& result) {
    auto session = google_login_session(result);
    if (!session)
        return {};
    if (session->refresh_token.empty()) {
        log::warn(kAccountTarget, "Login Google sem refresh_token: a sessao nao podera ser renovada");
    }
    return save_session(*session);
}

json::Value google_login_for_pages(const GoogleLoginPollResult& result) {
    json::Value value = json::to_value(result);
    value["refresh_token"] = nullptr;
    value["yggdrasil"] = nullptr;
    return value;
}

}  // namespace vtx::central
