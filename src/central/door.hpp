// The one way to the central service. A request is described by a CentralRequest (method, path,
// query, body, which of the shared clients, signed in or public, the text for "not signed in")
// and sent by `send`, which answers the response or an Error carrying a CentralError payload: the
// kind of the failure (Network, SessionExpired, ...) is what callers decide on, and the error's
// rendered text is what a command finally hands to the page.
//
// The signed-in requests carry the stored session's access token; after an HTTP 401 the tokens are
// renewed once under the process-wide renewal lock (so N parallel refusals cause one renewal) and
// the request is sent once more. The central base address is resolved once and kept with its
// source, and resolved again only when the settings that name it change. Nothing here logs a
// token, a password or a request body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "central/error.hpp"
#include "central/session.hpp"
#include "config/central_url.hpp"

namespace vtx::central {

inline constexpr std::string_view kHttpTarget = "vantorix_lib::central::http";

// ---- the shared clients -------------------------------------------------------------------------

// "Vantorix/2.0.11": the product name, a slash and the version.
[[nodiscard]] std::string user_agent();

// The general client's total time-out.
inline constexpr std::chrono::seconds kGeneralClientTimeout{15};

// Five clients built together on first use and kept for the life of the process; each has the
// product user agent, a 30 s connect time-out and its own total time-out.
struct CentralClients {
    std::shared_ptr<http::Client> general;          // 15 s: every other central request
    std::shared_ptr<http::Client> quick;            // 10 s: texture information, Google sign-in polls
    std::shared_ptr<http::Client> upload;           // 30 s: texture uploads
    std::shared_ptr<http::Client> update_check;     // 20 s: the launcher update check
    std::shared_ptr<http::Client> update_download;  // 600 s: the launcher update download
};

enum class CentralClient { General, Quick, Upload, UpdateCheck, UpdateDownload };

// One client; a client that cannot be built fails with "Falha ao criar o cliente HTTP da Central: {}"
// (nothing works without it, so start-up ends the program on it).
[[nodiscard]] Result<std::shared_ptr<http::Client>> build_central_client(std::string_view user_agent,
                                                                         std::chrono::seconds total_timeout);
[[nodiscard]] Result<CentralClients> build_central_clients();
// The process-wide record, built on first use; handles on its clients (a failed build stays failed).
// Every caller takes its client from here.
[[nodiscard]] Result<CentralClients> central_clients();
[[nodiscard]] Result<std::shared_ptr<http::Client>> central_client(CentralClient which);

// ---- the address --------------------------------------------------------------------------------

struct CentralAddress {
    std::string base;  // never ends in "/"
    config::CentralUrlSource source = config::CentralUrlSource::Production;
};

// The base address, resolved on the blocking pool the first time and again only when the
// environment variable or config.json that name it changed since.
[[nodiscard]] boost::asio::awaitable<CentralAddress> central_address();
// The base address followed by `path` as it is.
[[nodiscard]] boost::asio::awaitable<std::string> central_url_async(std::string path);

// ---- the request --------------------------------------------------------------------------------

enum class Access {
    Public,    // no Authorization header
    SignedIn,  // the stored session's access token; a 401 is answered as it is
    Renewing,  // SignedIn, and one renewal and one more send after a 401
};

// What a 401 after the renewal, or a failed renewal, gives.
enum class AfterRenewal {
    Expired,  // SessionExpired (unless a session stored meanwhile has a token worth one more try)
    AsItIs,   // the renewal's own error; a second 401 is answered as it is
};

// The words a failed transfer reads with: "{network} ({url}): {cause}" for one that failed before
// a status arrived, "{unreadable}: {cause}" for an answer that broke off. `plain` leaves the
// client's own text alone. The kind of the error is Network or ResponseRead either way.
// `unreadable_needs_status`: an answer that broke off before its status came counts as a network
// failure.
struct TransferWords {
    std::string_view network = "Falha de rede";
    std::string_view unreadable = "Falha ao ler resposta";
    bool unreadable_needs_status = false;
    bool plain = false;
};
inline constexpr TransferWords kAccountWords{.network = "Falha de rede",
                                             .unreadable = "Resposta invalida",
                                             .unreadable_needs_status = true};
inline constexpr TransferWords kPlainWords{.plain = true};

struct CentralRequest {
    std::string method = "GET";
    std::string path;   // begins with "/"
    std::string query;  // "" or "?name=value&...", appended as it is
    // Written compactly with "Content-Type: application/json"; a record goes through json::to_body.
    std::optional<json::Value> body;
    std::vector<http::FormPart> form;
    CentralClient client = CentralClient::General;
    Access access = Access::Renewing;
    AfterRenewal after_renewal = AfterRenewal::Expired;
    // The error (kind NotLoggedIn) when the access needs a session and none is stored.
    std::string not_signed_in = std::string(kNotLoggedInText);
    TransferWords words{};
    TransferWords retry_words{};  // the send after a renewal
    // The line logged (at info) when a 401 leads to the renewal, and its log target: constants.
    std::string_view renewal_note = "Token da API expirado (401), tentando auto-refresh...";
    std::string_view log_target = kHttpTarget;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::optional<std::chrono::milliseconds> timeout;  // overrides the client's total time-out
};

// Sends the request as its description says. Any status is answered as it is, but for the 401
// handled by the access; the errors carry a CentralError: NotLoggedIn (with the request's text),
// Network, ResponseRead, SessionExpired, or the session store's own kinds.
[[nodiscard]] boost::asio::awaitable<Result<http::Response>> send(CentralRequest request);

// ---- reading the answer -------------------------------------------------------------------------

// What the HTTP client says of a body that is not the record it should be: the account of an
// unreadable answer in the requests that keep the reader's own account out of their text.
inline constexpr std::string_view kUndecodableBody = "error decoding response body";

// An answer whose body broke off after its status came.
enum class BrokenOff {
    Failure,         // the transfer failure as it is (kind ResponseRead)
    AfterSuccess,    // after a 2xx status, answered but unreadable; after another, the transfer failure
    AfterAnyStatus,  // as AfterSuccess, and after another status refused as if its body were empty
};

// The words of an answer `send_for` does not hand back. An answered but unreadable one (a 2xx whose
// body is not the record) fails with kind Json as "{unreadable}: {account}", the account being the
// reader's own text ("missing field `id` at line 1 column 2"), or kUndecodableBody when
// `short_account`; an empty `unreadable` leaves the account alone. Any other status is refused:
// by `refused`, else with the service's text (central_response_error, kind Message).
struct AnswerWords {
    std::string unreadable = "JSON invalido";
    bool short_account = false;
    BrokenOff broken_off = BrokenOff::Failure;
    std::function<Error(const http::Response&)> refused;
};

// Sends the request and reads a 2xx answer as `T` by the strict record rules (json::Value for the
// service's JSON as it is); `void` reads nothing, so any 2xx answer is the success.
template <class T>
[[nodiscard]] boost::asio::awaitable<Result<T>> send_for(CentralRequest request, AnswerWords words);
// The same in the default words.
template <class T>
[[nodiscard]] boost::asio::awaitable<Result<T>> send_for(CentralRequest request);

// The same with the caller's reader of the body (`Result<T>(std::string_view)`): its failure is an
// unreadable answer as above.
template <class T, class Reader>
[[nodiscard]] boost::asio::awaitable<Result<T>> send_reading(CentralRequest request,
                                                             AnswerWords words,
                                                             Reader read);

// The failure of an answered but unreadable answer in the words, `account` the reader's.
[[nodiscard]] Error unreadable_answer(const AnswerWords& words, const Error& account);

// ---- the session and its renewal ----------------------------------------------------------------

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
// The stored session; without one a NotLoggedIn error with `not_signed_in`.
[[nodiscard]] boost::asio::awaitable<Result<AuthSession>> load_signed_in(
    std::string_view not_signed_in = kNotSignedInText);

// Renews the tokens of `refused` (the session whose access token met a 401) while holding the
// process-wide renewal lock, so at most one renewal runs at a time: when the stored session already
// has other tokens (another task renewed, or a login happened), that session is the answer without a
// request; otherwise the tokens are renewed and the new session is saved, but only while no sign-in
// or sign-out came meanwhile (save_session_if_generation). Nothing stored, before or after the
// renewal, fails as not signed in ("Nao logado."); a sign-in during it answers the new session.
[[nodiscard]] boost::asio::awaitable<Result<AuthSession>> refresh_session_locked(AuthSession refused);

// Changes the stored session while holding the renewal lock, so that a token renewal on another
// task and this change never interleave (neither undoes the other): loads the stored session, lets
// `change` alter it (answering whether it did) and saves it when it did, unless a sign-in or
// sign-out came meanwhile. Nothing stored runs nothing. Answers whether the session was saved.
[[nodiscard]] boost::asio::awaitable<Result<bool>> change_stored_session(
    std::function<bool(AuthSession&)> change);

// POST "/api/auth/refresh" with the session's refresh token: up to 3 attempts, 1 s and 2 s apart,
// repeated only after a failure whose kind is transient (a transfer failure, or a refusal whose
// body names one). Answers the new session (game credentials kept when the answer has none)
// without saving it.
[[nodiscard]] boost::asio::awaitable<Result<AuthSession>> refresh_api_tokens(AuthSession session);

// ---- reading answers ----------------------------------------------------------------------------

// A successful answer's body as a JSON value (only blanks may follow it); an unsuccessful one gives
// the text of central_error_text.
[[nodiscard]] Result<json::Value> parse_central_json(const http::Response& response);

// central_error_text for a response that did not succeed.
[[nodiscard]] std::string central_response_error(const http::Response& response);

// The text shown for a failed answer: the body's `detail` text, else the `msg` of the first
// element of a `detail` list, else the body's `message`, else "HTTP {status}: {body}", with the
// fixed texts for 405 and for a 5xx "Internal Server Error".
[[nodiscard]] std::string central_error_text(std::uint16_t status, std::string_view body);

// "HTTP {status with reason phrase}: {raw body}".
[[nodiscard]] std::string http_failure_text(const http::Response& response);

// The body's member `name` when the body is a JSON object holding it as a text.
[[nodiscard]] std::optional<std::string> json_text_member(std::string_view body, std::string_view name);

// The same for a typed record, read by the strict record rules.
template <class T>
[[nodiscard]] Result<T> parse_central_record(const http::Response& response) {
    if (!response.success())
        return fail(message_error(central_response_error(response)));
    auto record = json::read<T>(response.body);
    if (!record)
        return fail(json_error(std::move(record.error())));
    return std::move(*record);
}

// An http or https address with something after the scheme: what may be opened in a browser or
// downloaded as a picture.
[[nodiscard]] bool is_web_url(std::string_view url) noexcept;

// Milliseconds since 1970-01-01 UTC, the cache-busting value of the polls.
[[nodiscard]] std::int64_t unix_millis();

// The referrer's nickname of a registration as it is sent: trimmed, and a blank one not at all.
[[nodiscard]] std::optional<std::string> trimmed_referrer(const std::optional<std::string>& nickname);

namespace detail {

// A 2xx answer; when the words count a body that broke off as answered, with that failure.
struct Answered {
    http::Response response;
    std::optional<Error> broken_off;
};

// The send of send_for: the 2xx answer, or the failure in the words.
[[nodiscard]] boost::asio::awaitable<Result<Answered>> send_answered(CentralRequest request,
                                                                     const AnswerWords& words);

}  // namespace detail

template <class T, class Reader>
boost::asio::awaitable<Result<T>> send_reading(CentralRequest request, AnswerWords words, Reader read) {
    auto answered = co_await detail::send_answered(std::move(request), words);
    if (!answered)
        co_return fail(std::move(answered.error()));
    if constexpr (std::is_void_v<T>) {
        (void)read;
        co_return Result<void>{};
    } else {
        if (answered->broken_off)
            co_return fail(unreadable_answer(words, *answered->broken_off));
        Result<T> record = read(std::string_view(answered->response.body));
        if (!record)
            co_return fail(unreadable_answer(words, record.error()));
        co_return std::move(*record);
    }
}

template <class T>
boost::asio::awaitable<Result<T>> send_for(CentralRequest request, AnswerWords words) {
    auto read = [](std::string_view body) {
        if constexpr (std::is_void_v<T>)
            return Result<void>{};
        else
            return json::read<T>(body);
    };
    co_return co_await send_reading<T>(std::move(request), std::move(words), read);
}

template <class T>
boost::asio::awaitable<Result<T>> send_for(CentralRequest request) {
    AnswerWords words;
    co_return co_await send_for<T>(std::move(request), std::move(words));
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
