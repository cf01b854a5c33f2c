/*
 * Carries out the account's security commands as signed-in requests to the central service. Most
 * go through `auth_api_request`, which turns a refused answer into an error and hands back the
 * body text; the caller then either parses that text or ignores it. The Google link poll builds
 * its own request instead, since it needs another client, a query and different failure wording.
 * Nothing is kept between calls, so the commands depend on each other only through what the
 * service remembers.
 */
#include "central/security.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "central/door.hpp"

namespace vtx::central {
namespace {

namespace asio = boost::asio;

// Turns a parse failure into the central error type, so a 2xx answer with an unexpected body still
// fails.
template <class T>
Result<T> read_answer(const std::string& body) {
    auto record = json::read<T>(body);
    if (!record)
        return fail(json_error(std::move(record.error())));
    return std::move(*record);
}

// A command whose 2xx answer means success whatever its body holds.
asio::awaitable<Result<void>> post_expecting_nothing(std::string path, std::optional<json::Value> body) {
    // The body text is dropped unparsed, so an empty or non-JSON answer cannot turn a success into
    // a failure.
    auto answered = co_await auth_api_request("POST", std::move(path), std::move(body));
    if (!answered)
        co_return fail(std::move(answered.error()));
    co_return Result<void>{};
}

// The request bodies are named types private to this file; their JSON form comes from the `Record`
// specialisations below.
struct TwoFactorCode {
    std::string code;
};
struct TwoFactorDisable {
    std::string password;
    std::string code;
};
struct PasswordChange {
    std::string current_password;
    std::string new_password;
};

}  // namespace
}  // namespace vtx::central

// A specialisation has to stand in a namespace enclosing `vtx::json`, which `vtx::central` is not,
// so the namespaces are closed above and reopened below. It must also come before the first
// `to_body` that uses it.
template <>
struct vtx::json::Record<vtx::central::TwoFactorCode> {
    using T = vtx::central::TwoFactorCode;
    static constexpr std::string_view name = "TwoFactorCode";
    // The quoted text is the JSON member name, so renaming the C++ member alone leaves the request
    // unchanged.
    static constexpr auto fields = std::make_tuple(json::field("code", &T::code));
};
template <>
struct vtx::json::Record<vtx::central::TwoFactorDisable> {
    using T = vtx::central::TwoFactorDisable;
    static constexpr std::string_view name = "TwoFactorDisable";
    static constexpr auto fields =
        std::make_tuple(json::field("password", &T::password), json::field("code", &T::code));
};
template <>
struct vtx::json::Record<vtx::central::PasswordChange> {
    using T = vtx::central::PasswordChange;
    static constexpr std::string_view name = "PasswordChange";
    static constexpr auto fields = std::make_tuple(json::field("current_password", &T::current_password),
                                                   json::field("new_password", &T::new_password));
};

namespace vtx::central {

// A member counts only when it is text: {"detail": [], "message": "x"} gives "x". An empty
// `detail` text still wins over `message`.
std::string auth_failure_text(const http::Response& response) {
    if (auto detail = json_text_member(response.body, "detail"))
        return std::move(*detail);
    if (auto message = json_text_member(response.body, "message"))
        return std::move(*message);
    return http_failure_text(response);
}

asio::awaitable<Result<std::string>> auth_api_request(std::string method,
                                                      std::string path,
                                                      std::optional<json::Value> body) {
    // `client` is not set here, so these requests take the default of `CentralRequest`, unlike the
    // poll below.
    CentralRequest request{
        .method = std::move(method),
        .path = std::move(path),
        .body = std::move(body),
        .access = Access::SignedIn,
        .not_signed_in = std::string(kNotSignedInText),
        .words = kAccountWords,
    };
    // An error here means there is no answer to read, so it is passed on unchanged; a refusal by
    // the service is an answer and is handled next.
    auto sent = co_await send(std::move(request));
    if (!sent)
        co_return fail(std::move(sent.error()));
    if (!sent->success())
        co_return fail(message_error(auth_failure_text(*sent)));
    co_return std::move(sent->body);
}

// Unlike enabling and disabling, this needs the answer's content, so the body must parse for the
// call to succeed.
asio::awaitable<Result<TwoFactorSetupData>> two_factor_setup() {
    auto answered = co_await auth_api_request("POST", "/api/auth/2fa/setup", std::nullopt);
    if (!answered)
        co_return fail(std::move(answered.error()));
    co_return read_answer<TwoFactorSetupData>(*answered);
}

// The code is taken by value because the coroutine runs only when awaited, by which time a
// referenced argument could be gone.
asio::awaitable<Result<void>> two_factor_enable(std::string code) {
    json::Value body = json::to_body(TwoFactorCode{std::move(code)});
    co_return co_await post_expecting_nothing("/api/auth/2fa/enable", std::move(body));
}

asio::awaitable<Result<void>> two_factor_disable(std::string password, std::string code) {
    // Members are filled by position and both are strings, so swapping them would compile and send
    // each under the other's name.
    json::Value body = json::to_body(TwoFactorDisable{std::move(password), std::move(code)});
    co_return co_await post_expecting_nothing("/api/auth/2fa/disable", std::move(body));
}

asio::awaitable<Result<void>> change_password(std::string current_password, std::string new_password) {
    // The order matters here too: current password first, then the new one.
    json::Value body = json::to_body(PasswordChange{std::move(current_password), std::move(new_password)});
    co_return co_await post_expecting_nothing("/api/auth/change-password", std::move(body));
}

asio::awaitable<Result<GoogleAuthUrlResponse>> google_link_url(std::optional<std::uint16_t> port,
                                                               std::optional<std::string> nonce) {
    // Checked before anything is sent: a port without a nonce ends here. With neither, the query
    // is empty and the path goes out bare.
    auto query = google_callback_query(port, nonce);
    if (!query)
        co_return fail(std::move(query.error()));
    auto answered = co_await auth_api_request("GET", "/api/auth/google/url" + *query, std::nullopt);
    if (!answered)
        co_return fail(std::move(answered.error()));
    // The address is checked as well as parsed, so a 2xx answer can still end in an error.
    co_return read_google_address(*answered);
}

asio::awaitable<Result<GooglePollResult>> google_link_poll(std::string state) {
    // The state is encoded because it forms one path segment, where a slash or question mark would
    // change the address. The millisecond value makes repeated polls differ, so a cached answer is
    // not reused.
    CentralRequest request{
        .path = fmt::format("/api/auth/google/result/{}", text::url_encode(state)),
        .query = fmt::format("?_t={}", unix_millis()),
        .client = CentralClient::Quick,
        .access = Access::SignedIn,
        .not_signed_in = std::string(kNotSignedInText),
        .words = kAccountWords,
    };
    AnswerWords words{
        .refused = [](const http::Response& answer) { return message_error(google_failure_text(answer)); }};
    // A result with `completed` false is still a success of this call, so the caller has to look
    // at the members to know whether to poll again.
    co_return co_await send_for<GooglePollResult>(std::move(request), std::move(words));
}

asio::awaitable<Result<void>> google_unlink() {
    co_return co_await post_expecting_nothing("/api/auth/google/unlink", std::nullopt);
}

}  // namespace vtx::central
