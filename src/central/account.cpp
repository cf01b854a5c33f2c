#include "central/account.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/http.hpp"
#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "central/http.hpp"
#include "central/requests.hpp"
#include "central/yggdrasil.hpp"
#include "config/central_url.hpp"

namespace vtx::central {
namespace {

namespace asio = boost::asio;

// The second request of the profile reload names itself in its network failure.
enum class Attempt { First, Retry };

// Sends on the `general` client. A transfer that fails before a status arrives is a network
// failure; one that breaks off after it is an unreadable answer.
asio::awaitable<TextResult<http::Response>> send(http::Request request, Attempt attempt) {
    auto clients = clients_for_text();
    if (!clients)
        co_return std::unexpected(std::move(clients.error()));
    const std::string url = request.url;
    const std::string method = request.method;
    auto sent =
        co_await send_for_text(clients->general, std::move(request),
                               attempt == Attempt::Retry ? "Falha de rede no retry" : "Falha de rede");
    if (sent)
        log::debug(kAccountTarget, "{} {} -> {}", method, url, sent->status);
    co_return sent;
}

// Sign-in and registration share everything but the path, the body and the word in the warning.
asio::awaitable<TextResult<AuthSession>> sign_in(std::string_view path,
                                                 json::Value body,
                                                 std::string_view what) {
    http::Request request = central_json_post(co_await central_url_async(path), json::to_compact(body));
    auto sent = co_await send(std::move(request), Attempt::First);
    if (!sent)
        co_return std::unexpected(std::move(sent.error()));
    if (!sent->success()) {
        // A text `detail` is the service's own word ("2FA_REQUIRED" among them), which the sign-in
        // view matches; a list of problems keeps the status, so the view sees "HTTP 422".
        if (auto detail = json_text_member(sent->body, "detail"))
            co_return std::unexpected(std::move(*detail));
        co_return std::unexpected(http_failure_text(*sent));
    }
    auto answer = json::read<AuthApiResponse>(sent->body);
    if (!answer)
        co_return std::unexpected(fmt::format("JSON auth invalido: {}", answer.error().render()));

    AuthSession session = session_from_answer(std::move(*answer));
    auto save = [session] { return save_session(session); };
    auto saved = co_await runtime::blocking(std::move(save));
    if (!saved)
        co_return std::unexpected(saved.error().render());
    auto write = [session] { return write_yggdrasil_live(session); };
    auto written = co_await runtime::blocking(std::move(write));
    if (!written)
        log::warn(kAccountTarget, "yggdrasil_live apos {}: {}", what, written.error().render());
    co_return session;
}

}  // namespace

json::Value session_for_pages(const AuthSession& session) {
    json::Value value = json::to_value(session);
    value["refresh_token"] = nullptr;
    value["yggdrasil"] = nullptr;
    return value;
}

json::Value login_body(const LoginRequest& request) {
    json::Value body = json::Value::object();
    body["email"] = request.email;
    body["password"] = request.password;
    if (request.totp_code)
        body["totp_code"] = *request.totp_code;
    return body;
}

json::Value registration_body(const RegistrationRequest& request) {
    json::Value body = json::Value::object();
    body["username"] = request.username;
    body["email"] = request.email;
    body["password"] = request.password;
    put_referrer_nickname(body, request.referrer_nickname);
    return body;
}

asio::awaitable<TextResult<AuthSession>> login(LoginRequest request) {
    json::Value body = login_body(request);
    co_return co_await sign_in("/api/auth/login", std::move(body), "login");
}

asio::awaitable<TextResult<AuthSession>> register_account(RegistrationRequest request) {
    json::Value body = registration_body(request);
    co_return co_await sign_in("/api/auth/register", std::move(body), "register");
}

asio::awaitable<TextResult<void>> logout() {
    auto loaded = co_await load_session_async();
    if (!loaded) {
        // Its reader's text may quote the stored content, so it stays out of the log.
        log::warn(kAccountTarget, "Sessao armazenada ilegivel no logout; limpando sem avisar a Central");
    } else if (*loaded) {
        json::Value body = json::Value::object();
        body["refresh_token"] = (*loaded)->refresh_token;
        http::Request request =
            central_json_post(co_await central_url_async("/api/auth/logout"), json::to_compact(body));
        // Whatever the service answers, or if it cannot be reached, the player is signed out here.
        (void)co_await send(std::move(request), Attempt::First);
    }

    auto clear = [] { return clear_session(); };
    auto cleared = co_await runtime::blocking(std::move(clear));
    auto forget = [] { remove_yggdrasil_live(); };
    co_await runtime::blocking(std::move(forget));
    if (!cleared)
        co_return std::unexpected(cleared.error().render());
    co_return TextResult<void>{};
}

asio::awaitable<TextResult<void>> forgot_password(std::string email) {
    json::Value body = json::Value::object();
    body["email"] = std::move(email);
    http::Request request =
        central_json_post(co_await central_url_async("/api/auth/forgot-password"), json::to_compact(body));
    auto sent = co_await send(std::move(request), Attempt::First);
    if (!sent)
        co_return std::unexpected(std::move(sent.error()));
    if (sent->success())
        co_return TextResult<void>{};
    if (auto detail = json_text_member(sent->body, "detail")) {
        // An old service without the endpoint answers its framework's 404 "Not Found".
        if (sent->status == 404)
            co_return std::unexpected(std::string(kPasswordResetUnavailableText));
        co_return std::unexpected(std::move(*detail));
    }
    if (auto message = json_text_member(sent->body, "message"))
        co_return std::unexpected(std::move(*message));
    co_return std::unexpected(http_failure_text(*sent));
}

asio::awaitable<TextResult<PlayerInfo>> refresh_player_profile() {
    auto signed_in = co_await load_signed_in();
    if (!signed_in)
        co_return std::unexpected(std::move(signed_in.error()));
    AuthSession session = std::move(*signed_in);
    const std::string url = co_await central_url_async("/api/auth/me");

    http::Request first = central_build_request("GET", url, session.access_token, std::nullopt);
    auto sent = co_await send(std::move(first), Attempt::First);
    if (!sent)
        co_return std::unexpected(std::move(sent.error()));
    if (sent->status == 401) {
        log::info(kAccountTarget, "/api/auth/me retornou 401 — renovando sessao...");
        auto renewed = co_await refresh_api_session(std::move(session));
        if (!renewed)
            co_return std::unexpected(std::move(renewed.error()));
        // Renewed once at most: a second 401 is a refusal like any other.
        http::Request second = central_build_request("GET", url, renewed->access_token, std::nullopt);
        sent = co_await send(std::move(second), Attempt::Retry);
        if (!sent)
            co_return std::unexpected(std::move(sent.error()));
    }
    if (!sent->success())
        co_return std::unexpected(http_failure_text(*sent));
    auto me = json::read<MeResponse>(sent->body);
    if (!me)
        co_return std::unexpected(json_error(std::move(me.error())).render());

    if (auto updated = update_cached_player(me->player)) {
        auto store = [session = std::move(*updated)] { return save_session(session); };
        if (auto stored = co_await runtime::blocking(std::move(store)); !stored) {
            // The fresh record still reaches the page; the next reload stores it again.
            log::warn(kAccountTarget, "Perfil atualizado nao foi salvo: {}", stored.error().render());
        }
    }
    co_return std::move(me->player);
}

asio::awaitable<TextResult<void>> refresh_session_if_due() {
    auto signed_in = co_await load_signed_in();
    if (!signed_in)
        co_return std::unexpected(std::move(signed_in.error()));
    AuthSession session = std::move(*signed_in);
    // More than a minute of life left: nothing to do. An unknown expiry is always renewed.
    if (api_tokens_fresh(session))
        co_return TextResult<void>{};
    auto renewed = co_await refresh_api_session(std::move(session));
    if (!renewed)
        co_return std::unexpected(std::move(renewed.error()));
    co_return TextResult<void>{};
}

}  // namespace vtx::central
