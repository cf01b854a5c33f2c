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
#include "central/door.hpp"
#include "central/yggdrasil.hpp"

namespace vtx::central {
namespace {

namespace asio = boost::asio;

// The sign-in's requests name what broke off as "Resposta invalida".
asio::awaitable<Result<http::Response>> send_public(std::string path, json::Value body) {
    CentralRequest request{
        .method = "POST",
        .path = std::move(path),
        .body = std::move(body),
        .access = Access::Public,
        .words = kAccountWords,
    };
    const std::string logged_path = request.path;
    auto sent = co_await send(std::move(request));
    if (sent)
        log::debug(kAccountTarget, "POST {} -> {}", logged_path, sent->status);
    co_return sent;
}

// Sign-in and registration share everything but the path, the body and the word in the warning.
asio::awaitable<Result<AuthSession>> sign_in(std::string path, json::Value body, std::string what) {
    auto sent = co_await send_public(std::move(path), std::move(body));
    if (!sent)
        co_return fail(std::move(sent.error()));
    if (!sent->success()) {
        // A text `detail` is the service's own word ("2FA_REQUIRED" among them), which the sign-in
        // view matches; a list of problems keeps the status, so the view sees "HTTP 422".
        if (auto detail = json_text_member(sent->body, "detail"))
            co_return fail(message_error(std::move(*detail)));
        co_return fail(message_error(http_failure_text(*sent)));
    }
    auto answer = json::read<AuthApiResponse>(sent->body);
    if (!answer)
        co_return fail(message_error(fmt::format("JSON auth invalido: {}", answer.error().render())));

    AuthSession session = session_from_answer(std::move(*answer));
    auto save = [session] { return save_session(session); };
    auto saved = co_await runtime::blocking(std::move(save));
    if (!saved)
        co_return fail(std::move(saved.error()));
    // Published only while this sign-in is still the stored one: a sign-out that came in between
    // has removed the file and it stays removed.
    auto write = [session, generation = *saved] {
        return write_yggdrasil_live_if_current(generation, session);
    };
    auto written = co_await runtime::blocking(std::move(write));
    if (!written)
        log::warn(kAccountTarget, "yggdrasil_live apos {}: {}", what, written.error().render());
    co_return session;
}

struct EmailBody {
    std::string email;
};
struct RefreshTokenBody {
    std::string refresh_token;
};

}  // namespace
}  // namespace vtx::central

template <>
struct vtx::json::Record<vtx::central::LoginRequest> {
    using T = vtx::central::LoginRequest;
    static constexpr std::string_view name = "LoginRequest";
    static constexpr auto fields = std::make_tuple(json::field("email", &T::email),
                                                   json::field("password", &T::password),
                                                   json::field("totp_code", &T::totp_code));
};
template <>
struct vtx::json::Record<vtx::central::RegistrationRequest> {
    using T = vtx::central::RegistrationRequest;
    static constexpr std::string_view name = "RegistrationRequest";
    static constexpr auto fields = std::make_tuple(json::field("username", &T::username),
                                                   json::field("email", &T::email),
                                                   json::field("password", &T::password),
                                                   json::field("referrer_nickname", &T::referrer_nickname));
};
template <>
struct vtx::json::Record<vtx::central::EmailBody> {
    using T = vtx::central::EmailBody;
    static constexpr std::string_view name = "EmailBody";
    static constexpr auto fields = std::make_tuple(json::field("email", &T::email));
};
template <>
struct vtx::json::Record<vtx::central::RefreshTokenBody> {
    using T = vtx::central::RefreshTokenBody;
    static constexpr std::string_view name = "RefreshTokenBody";
    static constexpr auto fields = std::make_tuple(json::field("refresh_token", &T::refresh_token));
};

namespace vtx::central {

json::Value session_for_pages(const AuthSession& session) {
    json::Value value = json::to_value(session);
    value["refresh_token"] = nullptr;
    value["yggdrasil"] = nullptr;
    return value;
}

json::Value login_body(const LoginRequest& request) {
    return json::to_body(request);
}

json::Value registration_body(const RegistrationRequest& request) {
    RegistrationRequest sent = request;
    sent.referrer_nickname = trimmed_referrer(request.referrer_nickname);
    return json::to_body(sent);
}

asio::awaitable<Result<AuthSession>> login(LoginRequest request) {
    json::Value body = login_body(request);
    co_return co_await sign_in("/api/auth/login", std::move(body), "login");
}

asio::awaitable<Result<AuthSession>> register_account(RegistrationRequest request) {
    json::Value body = registration_body(request);
    co_return co_await sign_in("/api/auth/register", std::move(body), "register");
}

asio::awaitable<Result<void>> logout() {
    auto loaded = co_await load_session_async();
    if (!loaded) {
        // Its reader's text may quote the stored content, so it stays out of the log.
        log::warn(kAccountTarget, "Sessao armazenada ilegivel no logout; limpando sem avisar a Central");
    } else if (*loaded) {
        // Whatever the service answers, or if it cannot be reached, the player is signed out here.
        json::Value body = json::to_body(RefreshTokenBody{(*loaded)->refresh_token});
        (void)co_await send_public("/api/auth/logout", std::move(body));
    }

    auto clear = [] { return clear_session(); };
    auto cleared = co_await runtime::blocking(std::move(clear));
    auto forget = [] { remove_yggdrasil_live(); };
    co_await runtime::blocking(std::move(forget));
    if (!cleared)
        co_return fail(std::move(cleared.error()));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> forgot_password(std::string email) {
    json::Value body = json::to_body(EmailBody{std::move(email)});
    auto sent = co_await send_public("/api/auth/forgot-password", std::move(body));
    if (!sent)
        co_return fail(std::move(sent.error()));
    if (sent->success())
        co_return Result<void>{};
    if (auto detail = json_text_member(sent->body, "detail")) {
        // An old service without the endpoint answers its framework's 404 "Not Found".
        if (sent->status == 404)
            co_return fail(message_error(std::string(kPasswordResetUnavailableText)));
        co_return fail(message_error(std::move(*detail)));
    }
    if (auto message = json_text_member(sent->body, "message"))
        co_return fail(message_error(std::move(*message)));
    co_return fail(message_error(http_failure_text(*sent)));
}

asio::awaitable<Result<PlayerInfo>> refresh_player_profile() {
    // Renewed once at most: a failed renewal is answered with its own text, and a second 401 is a
    // refusal like any other.
    CentralRequest request{
        .path = "/api/auth/me",
        .access = Access::Renewing,
        .after_renewal = AfterRenewal::AsItIs,
        .not_signed_in = std::string(kNotSignedInText),
        .words = kAccountWords,
        .retry_words = {.network = "Falha de rede no retry",
                        .unreadable = "Resposta invalida",
                        .unreadable_needs_status = true},
        .renewal_note = "/api/auth/me retornou 401 — renovando sessao...",
        .log_target = kAccountTarget,
    };
    auto sent = co_await send(std::move(request));
    if (!sent)
        co_return fail(std::move(sent.error()));
    log::debug(kAccountTarget, "GET /api/auth/me -> {}", sent->status);
    if (!sent->success())
        co_return fail(message_error(http_failure_text(*sent)));
    auto me = json::read<MeResponse>(sent->body);
    if (!me)
        co_return fail(json_error(std::move(me.error())));

    if (auto updated = update_cached_player(me->player)) {
        // Not over a sign-out or a sign-in that came during the request.
        auto store = [session = std::move(*updated)] {
            return save_session_if_current(session.refresh_token, session);
        };
        if (auto stored = co_await runtime::blocking(std::move(store)); !stored) {
            // The fresh record still reaches the page; the next reload stores it again.
            log::warn(kAccountTarget, "Perfil atualizado nao foi salvo: {}", stored.error().render());
        }
    }
    co_return std::move(me->player);
}

asio::awaitable<Result<void>> refresh_session_if_due() {
    auto signed_in = co_await load_signed_in();
    if (!signed_in)
        co_return fail(std::move(signed_in.error()));
    AuthSession session = std::move(*signed_in);
    // More than a minute of life left: nothing to do. An unknown expiry is always renewed.
    if (api_tokens_fresh(session))
        co_return Result<void>{};
    auto renewed = co_await refresh_session_locked(std::move(session));
    if (!renewed)
        co_return fail(std::move(renewed.error()));
    co_return Result<void>{};
}

}  // namespace vtx::central
