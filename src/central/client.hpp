// Requests to the central API that carry the player's access token: building them, sending them
// with one token renewal after an HTTP 401, the renewal itself, reading the answers and turning a
// failed answer into the one text the player sees.
//
// The central base address is resolved afresh for every request and a path (beginning with "/")
// is appended to it as it is. Nothing here logs a token, a password or a request body.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "central/error.hpp"
#include "central/session.hpp"

namespace vtx::central {

inline constexpr std::string_view kHttpTarget = "vantorix_lib::central::http";

// A result whose error is already the text a command hands to the page.
template <class T>
using TextResult = std::expected<T, std::string>;

// The token answer of "/api/auth/refresh", "/api/auth/login" and "/api/auth/register".
struct AuthApiResponse {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 0;
    std::string token_type;
    PlayerInfo player;
    std::optional<YggdrasilGameSession> yggdrasil;
};

// The session an answer of login, registration or renewal stands for, its `expires_at` counted
// from now.
[[nodiscard]] AuthSession session_from_answer(AuthApiResponse answer);

// The stored session (load_session), read on the blocking pool.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<AuthSession>>> load_session_async();

// The central base address followed by `path`; config.json may be read to find the address, so it
// is worked out on the blocking pool.
[[nodiscard]] boost::asio::awaitable<std::string> central_url_async(std::string_view path);

// A POST of a JSON body (written compactly) without an Authorization header.
[[nodiscard]] http::Request central_json_post(std::string url, std::string body);

// A request to `url` with "Authorization: Bearer {access_token}"; a body is written compactly with
// "Content-Type: application/json". A malformed address is not refused here: the send fails.
[[nodiscard]] http::Request central_build_request(std::string method,
                                                  std::string url,
                                                  std::string_view access_token,
                                                  const std::optional<json::Value>& body);

// Sends `method path` with the stored session's access token on `client`. Any status but 401 is
// answered as it is. After a 401 the tokens are renewed once under the renewal lock and the request
// is sent once more; when that gives no usable token, or the second send meets a 401 too, the error
// is SessionExpired. No stored session: a Message error with `not_logged_in_text`.
[[nodiscard]] boost::asio::awaitable<Result<http::Response>> central_send_with_refresh(
    std::shared_ptr<http::Client> client,
    std::string method,
    std::string path,
    std::optional<json::Value> body,
    std::string not_logged_in_text);

// The same on the `general` client, the error given as its text: without a body and with
// "Faca login.", without a body and with the caller's text, or with an optional body.
[[nodiscard]] boost::asio::awaitable<TextResult<http::Response>> central_send_authed(std::string method,
                                                                                     std::string path);
[[nodiscard]] boost::asio::awaitable<TextResult<http::Response>>
central_send_authed_with_message(std::string method, std::string path, std::string not_logged_in_text);
[[nodiscard]] boost::asio::awaitable<TextResult<http::Response>>
central_request_authed(std::string method, std::string path, std::optional<json::Value> body);

// Renews the tokens of `refused` (the session whose access token met a 401) while holding the
// process-wide renewal lock, so at most one renewal runs at a time: when the stored session already
// has other tokens (another task renewed, or a login happened), that session is the answer without a
// request; otherwise the tokens are renewed and the new session is saved.
[[nodiscard]] boost::asio::awaitable<Result<AuthSession>> refresh_session_locked(AuthSession refused);
[[nodiscard]] boost::asio::awaitable<TextResult<AuthSession>> refresh_api_session(AuthSession session);

// POST "/api/auth/refresh" with the session's refresh token: up to 3 attempts, 1 s and 2 s apart,
// repeated only after a transport failure or a refusal whose text names one. Answers the new
// session (game credentials kept when the answer has none) without saving it.
[[nodiscard]] boost::asio::awaitable<Result<AuthSession>> refresh_api_tokens(AuthSession session);

// A successful answer's body as a JSON value (only blanks may follow it); an unsuccessful one gives
// the text of central_error_text.
[[nodiscard]] TextResult<json::Value> parse_central_json(const http::Response& response);

// central_error_text for a response that did not succeed.
[[nodiscard]] std::string central_response_error(const http::Response& response);

// The text shown for a failed answer: the body's `detail` text, else the `msg` of the first
// element of a `detail` list, else the body's `message`, else "HTTP {status}: {body}", with the
// fixed texts for 405 and for a 5xx "Internal Server Error".
[[nodiscard]] std::string central_error_text(std::uint16_t status, std::string_view body);

// The same for a typed record, read by the strict record rules.
template <class T>
[[nodiscard]] TextResult<T> parse_central_record(const http::Response& response) {
    if (!response.success())
        return std::unexpected(central_response_error(response));
    auto record = json::read<T>(response.body);
    if (!record)
        return std::unexpected(json_error(std::move(record.error())).render());
    return std::move(*record);
}

}  // namespace vtx::central

template <>
struct vtx::json::Record<vtx::central::AuthApiResponse> {
    using T = vtx::central::AuthApiResponse;
    static constexpr std::string_view name = "AuthApiResponse";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("access_token", &T::access_token),
                                                   json::field("refresh_token", &T::refresh_token),
                                                   json::field("expires_in", &T::expires_in),
                                                   json::field("token_type", &T::token_type),
                                                   json::field("player", &T::player),
                                                   json::field("yggdrasil", &T::yggdrasil));
};
