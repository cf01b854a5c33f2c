/*
 * Sends requests to the central API with the stored session's access token and renews that token
 * when an answer is 401. The authed entry points pass through send_on_general to
 * central_send_with_refresh, which loads the session, sends, and on a 401 asks
 * refresh_session_locked for other tokens before one second send. Renewals queue on a process-wide
 * lock and look at the stored session first, so tasks refused together share one renewal. Session
 * and address reads run on the blocking pool and do not hold up the runtime's threads. The
 * functions at the end turn an answer into a JSON value or into an error text.
 */
#include "central/client.hpp"

#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "central/http.hpp"
#include "config/central_url.hpp"

namespace vtx::central {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::string_view kUnavailableResource = "Recurso indisponivel no servidor. Atualize a Central.";
constexpr std::string_view kServerFailure = "Erro no servidor. Tente novamente.";
constexpr int kRenewalAttempts = 3;

// One permit, handed on in arrival order. A waiting task is a suspended coroutine: no thread of
// the runtime blocks while another task renews. The channel's one buffer slot is the permit:
// taking it is a send, giving it back a receive.
class RenewalLock {
  public:
    // Capacity 1 makes the lock exclusive: the first send fills the slot and completes, a second
    // stays pending until a receive empties it.
    explicit RenewalLock(asio::any_io_executor executor) : slot_(std::move(executor), 1) {}

    asio::awaitable<void> acquire() {
        co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
    }
    // With a task waiting, the receive lets the oldest pending send into the slot, so the permit
    // passes straight to it. Call it only while holding the permit: it would otherwise take the
    // slot from whichever task holds it.
    void release() {
        (void)slot_.try_receive([](boost::system::error_code) {});
    }

  private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

RenewalLock& renewal_lock() {
    static RenewalLock* lock = new RenewalLock(runtime::executor());  // lives as long as the process
    return *lock;
}

// Gives the permit back however the renewal ends.
struct Permit {
    // Constructing a Permit takes nothing, so acquire() must have completed first. Copies are
    // barred because each one would give the permit back again.
    Permit() = default;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { renewal_lock().release(); }
};

// An answer that broke off is a failure to read it; everything else is a network failure.
Error transfer_failure(std::string_view url, const Error& e) {
    const http::TransferError* transfer = http::transfer_error(e);
    if (transfer != nullptr && transfer->kind == http::TransferErrorKind::Body)
        return response_read_error(e);
    return network_error(url, e);
}

// A coroutine's by-value parameters live in its frame, so client and url stay valid while the send
// is suspended; url is needed afterwards for the error text.
asio::awaitable<Result<http::Response>> send_once(std::shared_ptr<http::Client> client,
                                                  http::Request request,
                                                  std::string url) {
    auto sent = co_await client->send(std::move(request));
    if (!sent)
        co_return fail(transfer_failure(url, sent.error()));
    co_return std::move(*sent);
}

// Decides from the error alone whether another attempt may help: network and read failures
// qualify, other kinds except Message do not, and a Message is searched for telltale words. The
// message for a refused renewal includes the answer's body, so a body saying "timeout" leads to
// another attempt, while "Timeout" does not match.
bool should_retry_renewal(const Error& e) {
    const CentralError* found = find_central_error(e);
    if (found == nullptr)
        return false;
    if (found->kind == CentralErrorKind::Network || found->kind == CentralErrorKind::ResponseRead)
        return true;
    if (found->kind != CentralErrorKind::Message)
        return false;
    const std::string text = e.render();
    for (std::string_view word : {"Falha de rede", "HTTP client", "timeout", "Resposta invalida"}) {
        if (text.find(word) != std::string::npos)
            return true;
    }
    return false;
}

AuthSession renewed_session(AuthApiResponse answer, const AuthSession& previous) {
    // An answer without game credentials keeps the ones the session had.
    const bool keep_game_session = !answer.yggdrasil;
    // The move empties answer, so keep_game_session had to be worked out first.
    AuthSession session = session_from_answer(std::move(answer));
    if (keep_game_session)
        session.yggdrasil = previous.yggdrasil;
    return session;
}

// The process-wide `general` client; a client that could not be built fails every request.
Result<std::shared_ptr<http::Client>> general_client() {
    auto clients = central_clients();
    if (!clients)
        return fail(message_error(clients.error().render()));
    return clients->general;
}

// Keeps the value and reduces the error to its rendered text. The void branch is needed because a
// void result has no value to move; the empty return there means success.
template <class T>
TextResult<T> as_text(Result<T> result) {
    if (!result)
        return std::unexpected(result.error().render());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Common path of the three authed functions below, which differ only in the body and the
// signed-out text. A client that could not be built ends the call here, before the session is
// read.
asio::awaitable<TextResult<http::Response>> send_on_general(std::string method,
                                                            std::string path,
                                                            std::optional<json::Value> body,
                                                            std::string not_logged_in_text) {
    auto client = general_client();
    if (!client)
        co_return std::unexpected(client.error().render());
    auto sent = co_await central_send_with_refresh(std::move(*client), std::move(method), std::move(path),
                                                   std::move(body), std::move(not_logged_in_text));
    co_return as_text(std::move(sent));
}

}  // namespace

AuthSession session_from_answer(AuthApiResponse answer) {
    // expires_in is unsigned: a lifetime past the end of the clock's range ends with the range.
    const std::int64_t now = unix_now();
    // With now at 1700000000 and expires_in 3600, expires_at becomes 1700003600. An expires_in
    // equal to room or larger gives the maximum instead. The comparison is made before the cast to
    // a signed type, so neither the cast nor the sum can overflow.
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - now);
    AuthSession session;
    session.access_token = std::move(answer.access_token);
    session.refresh_token = std::move(answer.refresh_token);
    session.expires_in = answer.expires_in;
    session.token_type = std::move(answer.token_type);
    session.player = std::move(answer.player);
    session.yggdrasil = std::move(answer.yggdrasil);
    session.expires_at = answer.expires_in >= room ? std::numeric_limits<std::int64_t>::max()
                                                   : now + static_cast<std::int64_t>(answer.expires_in);
    return session;
}

asio::awaitable<Result<std::optional<AuthSession>>> load_session_async() {
    auto work = [] { return load_session(); };
    co_return co_await runtime::blocking(std::move(work));
}

// path is only a view and is read after the suspension, so the text behind it must outlive the
// await; the callers here pass a literal or a string from their own frame.
asio::awaitable<std::string> central_url_async(std::string_view path) {
    auto work = [] { return config::central_base_url(); };
    std::string base = co_await runtime::blocking(std::move(work));
    co_return base + std::string(path);
}

http::Request central_json_post(std::string url, std::string body) {
    http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
    return request;
}

http::Request central_build_request(std::string method,
                                    std::string url,
                                    std::string_view access_token,
                                    const std::optional<json::Value>& body) {
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.emplace_back("Authorization", fmt::format("Bearer {}", access_token));
    // A body holding JSON null still counts as a body; only nullopt leaves out both the text and
    // its Content-Type.
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = json::to_compact(*body);
    }
    return request;
}

asio::awaitable<Result<http::Response>> central_send_with_refresh(std::shared_ptr<http::Client> client,
                                                                  std::string method,
                                                                  std::string path,
                                                                  std::optional<json::Value> body,
                                                                  std::string not_logged_in_text) {
    auto loaded = co_await load_session_async();
    if (!loaded)
        co_return fail(std::move(loaded.error()));
    if (!*loaded)
        co_return fail(message_error(std::move(not_logged_in_text)));
    // Kept unchanged to the end: its access token signs the first send, and its tokens later tell
    // whether the stored session is a different one.
    const AuthSession refused = std::move(**loaded);
    const std::string url = co_await central_url_async(path);

    http::Request first_request = central_build_request(method, url, refused.access_token, body);
    auto first = co_await send_once(client, std::move(first_request), url);
    if (!first || first->status != 401)
        co_return std::move(first);

    log::info(kHttpTarget, "Token da API expirado (401), tentando auto-refresh...");
    std::string token;
    auto renewed = co_await refresh_session_locked(refused);
    if (renewed) {
        token = renewed->access_token;
    } else {
        // The renewal's own failure is not reported: the player only needs to sign in again,
        // unless a session stored meanwhile (a new login) has a token worth one more try.
        auto stored = co_await load_session_async();
        // An unchanged access token is the one that just met the 401, so sending it again would
        // gain nothing. A failed load ends the same way.
        if (!stored || !*stored || (*stored)->access_token == refused.access_token)
            co_return fail(session_expired_error());
        token = (*stored)->access_token;
    }

    http::Request second_request = central_build_request(method, url, token, body);
    auto second = co_await send_once(client, std::move(second_request), url);
    // No further renewal follows, which bounds the call at two sends of the request.
    if (second && second->status == 401)
        co_return fail(session_expired_error());
    co_return std::move(second);
}

asio::awaitable<TextResult<http::Response>> central_send_authed(std::string method, std::string path) {
    co_return co_await send_on_general(std::move(method), std::move(path), std::nullopt,
                                       std::string(kNotLoggedInText));
}

asio::awaitable<TextResult<http::Response>> central_send_authed_with_message(std::string method,
                                                                             std::string path,
                                                                             std::string not_logged_in_text) {
    co_return co_await send_on_general(std::move(method), std::move(path), std::nullopt,
                                       std::move(not_logged_in_text));
}

asio::awaitable<TextResult<http::Response>> central_request_authed(std::string method,
                                                                   std::string path,
                                                                   std::optional<json::Value> body) {
    co_return co_await send_on_general(std::move(method), std::move(path), std::move(body),
                                       std::string(kNotLoggedInText));
}

asio::awaitable<Result<AuthSession>> refresh_session_locked(AuthSession refused) {
    // Tasks refused with the same token queue here. If two of them hold token A, the first renews
    // to B and saves it; the second then loads B, sees that it differs from A and returns it
    // without spending the refresh token again.
    co_await renewal_lock().acquire();
    // Held until the coroutine ends, past the save: released earlier, the next task could load the
    // old tokens and renew them a second time.
    const Permit permit;

    auto loaded = co_await load_session_async();
    if (!loaded)
        co_return fail(std::move(loaded.error()));
    if (*loaded && ((*loaded)->refresh_token != refused.refresh_token ||
                    (*loaded)->access_token != refused.access_token)) {
        co_return std::move(**loaded);
    }

    auto renewed = co_await refresh_api_tokens(std::move(refused));
    if (!renewed)
        co_return fail(std::move(renewed.error()));
    auto save = [session = *renewed] { return save_session(session); };
    auto saved = co_await runtime::blocking(std::move(save));
    if (!saved)
        co_return fail(std::move(saved.error()));
    co_return std::move(*renewed);
}

asio::awaitable<TextResult<AuthSession>> refresh_api_session(AuthSession session) {
    auto renewed = co_await refresh_session_locked(std::move(session));
    co_return as_text(std::move(renewed));
}

asio::awaitable<Result<AuthSession>> refresh_api_tokens(AuthSession session) {
    auto general = general_client();
    if (!general)
        co_return fail(std::move(general.error()));
    const std::shared_ptr<http::Client> client = std::move(*general);
    json::Value body = json::Value::object();
    body["refresh_token"] = session.refresh_token;
    const std::string body_text = json::to_compact(body);

    // Each pass either returns a session or sets last, so the error after the loop is that of the
    // latest attempt.
    Error last;
    for (int attempt = 0; attempt < kRenewalAttempts; ++attempt) {
        // No wait comes before the first attempt; the second waits 1000 ms and the third 2000 ms,
        // as adjusted by runtime::scaled.
        if (attempt > 0)
            co_await runtime::sleep_for(runtime::scaled(attempt == 1 ? 1000ms : 2000ms));
        const std::string url = co_await central_url_async("/api/auth/refresh");
        http::Request request = central_json_post(url, body_text);

        auto sent = co_await client->send(std::move(request));
        if (!sent) {
            last = transfer_failure(url, sent.error());
        } else if (!sent->success()) {
            // should_retry_renewal looks for its words in this text, so the body has to be part of
            // it.
            last = message_error(
                fmt::format("Refresh API HTTP {}: {}", http::status_text(sent->status), sent->body));
        } else {
            auto answer = json::read<AuthApiResponse>(sent->body);
            if (answer)
                co_return renewed_session(std::move(*answer), session);
            last = json_error(std::move(answer.error()));
        }
        if (!should_retry_renewal(last))
            break;
    }
    co_return fail(std::move(last));
}

TextResult<json::Value> parse_central_json(const http::Response& response) {
    // The status is checked before the body is parsed, so an error answer that happens to be valid
    // JSON does not pass as a value.
    if (!response.success())
        return std::unexpected(central_response_error(response));
    auto value = json::read<json::Value>(response.body);
    if (!value)
        return std::unexpected(json_error(std::move(value.error())).render());
    return std::move(*value);
}

std::string central_response_error(const http::Response& response) {
    return central_error_text(static_cast<std::uint16_t>(response.status), response.body);
}

std::string central_error_text(std::uint16_t status, std::string_view body) {
    // The fixed 405 text replaces the fallback and a detail string, while a msg or message text
    // found in the body is still returned.
    const bool unavailable = status == 405;
    auto fallback = [&] {
        return unavailable ? std::string(kUnavailableResource)
                           : fmt::format("HTTP {}: {}", http::status_text(status), body);
    };
    // A repeated key keeps the later value, as the service's own JSON reader would.
    auto parsed = json::read<json::Value>(body);
    if (!parsed || !parsed->is_object())
        return fallback();
    const json::Value& object = *parsed;

    if (auto detail = object.find("detail"); detail != object.end()) {
        if (detail->is_string()) {
            if (unavailable)
                return std::string(kUnavailableResource);
            const auto& text = detail->get_ref<const std::string&>();
            if (status >= 500 && status <= 599 && text == "Internal Server Error")
                return std::string(kServerFailure);
            return text;
        }
        // From [{"msg": "a"}, {"msg": "b"}] the text is a. An empty list, or a first element
        // without a msg string, falls through to message.
        if (detail->is_array() && !detail->empty()) {
            const json::Value& first = detail->front();
            if (first.is_object()) {
                if (auto msg = first.find("msg"); msg != first.end() && msg->is_string())
                    return msg->get<std::string>();
            }
        }
    }
    if (auto message = object.find("message"); message != object.end() && message->is_string())
        return message->get<std::string>();
    return fallback();
}

}  // namespace vtx::central
