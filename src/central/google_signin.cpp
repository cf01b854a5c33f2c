/*
 * Carries a Google sign-in through the central service: fetching the address to open, polling for
 * the result and registering a new account. The poll and the registration both end in
 * finish_sign_in, which saves a completed session before the result is returned, so a caller that
 * gets a completed result with its token and player can rely on the session being stored.
 * google_login_for_pages is a separate step for whoever passes that result on to the pages.
 */
#include "central/google_signin.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "central/account.hpp"
#include "central/door.hpp"

// Stands ahead of the functions because a specialization must be declared before its first use,
// here json::to_body in google_registration_body.
template <>
struct vtx::json::Record<vtx::central::GoogleRegistration> {
    using T = vtx::central::GoogleRegistration;
    static constexpr std::string_view name = "GoogleRegistration";
    static constexpr auto fields = std::make_tuple(json::field("state", &T::state),
                                                   json::field("username", &T::username),
                                                   json::field("password", &T::password),
                                                   json::field("referrer_nickname", &T::referrer_nickname));
};

namespace vtx::central {
namespace {

namespace asio = boost::asio;

// Stands in when a completed answer has no expires_in.
constexpr std::uint64_t kDefaultExpiresIn = 900;

// Accepts 32 to 128 ASCII letters, digits, '-' and '_'. None of these needs escaping, so
// google_callback_query can put the nonce into the query as it is; the 48 characters from
// start_google_loopback fit.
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
Result<T> read_google_answer(const Result<http::Response>& sent) {
    // A failed send passes through with its own payload, so is_transient still works on it. The
    // status is checked before the body is parsed, since a refusal is read for its text and not as
    // a T.
    if (!sent)
        return fail(sent.error());
    if (!sent->success())
        return fail(message_error(google_failure_text(*sent)));
    auto record = json::read<T>(sent->body);
    if (!record)
        return fail(json_error(std::move(record.error())));
    return std::move(*record);
}

// An unfinished poll takes this path too: the save then writes nothing and succeeds, and the
// result goes back as it came. If saving fails, the caller gets that error instead of the result,
// even though the service had completed the sign-in.
asio::awaitable<Result<GoogleLoginPollResult>> finish_sign_in(Result<http::Response> sent) {
    auto result = read_google_answer<GoogleLoginPollResult>(sent);
    if (!result)
        co_return result;
    // The lambda holds its own copy, because result is still needed for the return after the save.
    auto save = [result = *result] { return save_google_login_result(result); };
    auto saved = co_await runtime::blocking(std::move(save));
    if (!saved)
        co_return fail(std::move(saved.error()));
    co_return result;
}

}  // namespace

Result<std::string> google_callback_query(std::optional<std::uint16_t> port,
                                          const std::optional<std::string>& nonce) {
    // Port and nonce come together or not at all: neither gives an empty query, one alone is an
    // error. Port 50123 with a valid nonce gives "?callback_port=50123&callback_nonce=" followed
    // by the nonce.
    if (!port && !nonce)
        return std::string();
    if (!port || !nonce || !valid_nonce(*nonce))
        return fail(message_error(std::string(kGoogleCallbackInvalidText)));
    return fmt::format("?callback_port={}&callback_nonce={}", *port, *nonce);
}

// Prefers the service's own "detail" text and falls back to the general HTTP text when the body
// has none.
std::string google_failure_text(const http::Response& response) {
    if (auto detail = json_text_member(response.body, "detail"))
        return std::move(*detail);
    return http_failure_text(response);
}

Result<GoogleAuthUrlResponse> read_google_address(std::string_view body) {
    auto address = json::read<GoogleAuthUrlResponse>(body);
    if (!address)
        return fail(json_error(std::move(address.error())));
    // The page hands the address to the desktop's default handler, which would open any scheme.
    if (!is_web_url(address->url))
        return fail(message_error(std::string(kGoogleAddressInvalidText)));
    return std::move(*address);
}

asio::awaitable<Result<GoogleAuthUrlResponse>> google_login_url(std::optional<std::uint16_t> port,
                                                                std::optional<std::string> nonce) {
    // Checked before anything is sent, so a half-given or malformed pair costs no request.
    auto query = google_callback_query(port, nonce);
    if (!query)
        co_return fail(std::move(query.error()));
    CentralRequest request{
        .path = "/api/auth/google/login/url",
        .query = std::move(*query),
        .client = CentralClient::Quick,
        .access = Access::Public,
        .words = kAccountWords,
    };
    auto sent = co_await send(std::move(request));
    if (!sent)
        co_return fail(std::move(sent.error()));
    if (!sent->success())
        co_return fail(message_error(google_failure_text(*sent)));
    co_return read_google_address(sent->body);
}

asio::awaitable<Result<GoogleLoginPollResult>> google_login_poll(std::string state) {
    // The state is encoded because it becomes part of the path. The time in "_t" changes the
    // address from poll to poll, so a cache cannot answer with an earlier result.
    CentralRequest request{
        .path = fmt::format("/api/auth/google/login/result/{}", text::url_encode(state)),
        .query = fmt::format("?_t={}", unix_millis()),
        .client = CentralClient::Quick,
        .access = Access::Public,
        .words = kAccountWords,
    };
    auto sent = co_await send(std::move(request));
    co_return co_await finish_sign_in(std::move(sent));
}

// Trims only the referrer, on a copy; user name and password are sent exactly as given.
json::Value google_registration_body(const GoogleRegistration& registration) {
    GoogleRegistration sent = registration;
    sent.referrer_nickname = trimmed_referrer(registration.referrer_nickname);
    return json::to_body(sent);
}

asio::awaitable<Result<GoogleLoginPollResult>> google_register(GoogleRegistration registration) {
    CentralRequest request{
        .method = "POST",
        .path = "/api/auth/google/register",
        .body = google_registration_body(registration),
        .access = Access::Public,
        .words = kAccountWords,
    };
    auto sent = co_await send(std::move(request));
    co_return co_await finish_sign_in(std::move(sent));
}

std::optional<AuthSession> google_login_session(const GoogleLoginPollResult& result) {
    // Completion alone is not enough: without an access token and a player there is nothing to
    // build a session from.
    if (!result.completed || !result.access_token || !result.player)
        return std::nullopt;
    AuthApiResponse answer;
    answer.access_token = *result.access_token;
    // Missing optional members get defaults: an empty refresh token, 900 for expires_in and
    // "bearer" as the type.
    answer.refresh_token = result.refresh_token.value_or("");
    answer.expires_in = result.expires_in.value_or(kDefaultExpiresIn);
    answer.token_type = result.token_type.value_or("bearer");
    answer.player = *result.player;
    answer.yggdrasil = result.yggdrasil;
    return session_from_answer(std::move(answer));
}

Result<void> save_google_login_result(const GoogleLoginPollResult& result) {
    auto session = google_login_session(result);
    // No session is a success, not an error, because a poll before the user has finished ends
    // here.
    if (!session)
        return {};
    // Only a warning: the session is still saved and usable until it expires.
    if (session->refresh_token.empty()) {
        log::warn(kAccountTarget, "Login Google sem refresh_token: a sessao nao podera ser renovada");
    }
    if (auto saved = save_session(*session); !saved)
        return std::unexpected(std::move(saved.error()));
    return {};
}

json::Value google_login_for_pages(const GoogleLoginPollResult& result) {
    json::Value value = json::to_value(result);
    // Both members stay in the object as null. Only the JSON value is changed, so result keeps its
    // tokens.
    value["refresh_token"] = nullptr;
    value["yggdrasil"] = nullptr;
    return value;
}

}  // namespace vtx::central
