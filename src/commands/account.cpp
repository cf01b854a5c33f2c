#include "commands/account.hpp"

#include <utility>

#include "base/runtime.hpp"
#include "central/account.hpp"
#include "central/google_signin.hpp"
#include "central/security.hpp"
#include "central/session.hpp"
#include "commands/central_answer.hpp"
#include "commands/dispatch.hpp"

namespace vtx::commands {

namespace asio = boost::asio;

namespace {

std::optional<std::uint16_t> callback_port(const Args& args) {
    const Json* raw = args.raw("callbackPort");
    if (raw == nullptr || raw->is_null())
        return std::nullopt;
    return raw->get<std::uint16_t>();
}

void register_security_commands() {
    on_task("auth_2fa_setup", [](Invocation&) -> asio::awaitable<Answer> {
        auto setup = co_await central::two_factor_setup();
        if (!setup)
            co_return rejected(setup);
        co_return json::to_value(*setup);
    });
    on_task("auth_2fa_enable", [](Invocation& inv) -> asio::awaitable<Answer> {
        auto done = co_await central::two_factor_enable(inv.args.text("code"));
        co_return null_or_rejected(done);
    });
    on_task("auth_2fa_disable", [](Invocation& inv) -> asio::awaitable<Answer> {
        auto done = co_await central::two_factor_disable(inv.args.text("password"), inv.args.text("code"));
        co_return null_or_rejected(done);
    });
    on_task("auth_change_password", [](Invocation& inv) -> asio::awaitable<Answer> {
        auto done =
            co_await central::change_password(inv.args.text("currentPassword"), inv.args.text("newPassword"));
        co_return null_or_rejected(done);
    });
    on_task("auth_google_url", [](Invocation& inv) -> asio::awaitable<Answer> {
        auto address =
            co_await central::google_link_url(callback_port(inv.args), inv.args.opt_text("callbackNonce"));
        if (!address)
            co_return rejected(address);
        co_return json::to_value(*address);
    });
    on_task("auth_google_poll", [](Invocation& inv) -> asio::awaitable<Answer> {
        auto polled = co_await central::google_link_poll(inv.args.text("state"));
        if (!polled)
            co_return rejected(polled);
        co_return json::to_value(*polled);
    });
    on_task("auth_google_unlink", [](Invocation&) -> asio::awaitable<Answer> {
        auto done = co_await central::google_unlink();
        co_return null_or_rejected(done);
    });
}

void register_google_signin_commands() {
    on_task("auth_google_login_url", [](Invocation& inv) -> asio::awaitable<Answer> {
        auto address =
            co_await central::google_login_url(callback_port(inv.args), inv.args.opt_text("callbackNonce"));
        if (!address)
            co_return rejected(address);
        co_return json::to_value(*address);
    });
    on_task("auth_google_login_poll", [](Invocation& inv) -> asio::awaitable<Answer> {
        auto polled = co_await central::google_login_poll(inv.args.text("state"));
        if (!polled)
            co_return rejected(polled);
        co_return central::google_login_for_pages(*polled);
    });
    on_task("auth_google_register", [](Invocation& inv) -> asio::awaitable<Answer> {
        central::GoogleRegistration registration{inv.args.text("state"), inv.args.text("username"),
                                                 inv.args.text("password"),
                                                 inv.args.opt_text("referrerNickname")};
        auto registered = co_await central::google_register(std::move(registration));
        if (!registered)
            co_return rejected(registered);
        co_return central::google_login_for_pages(*registered);
    });
}

}  // namespace

void register_account_commands() {
    register_security_commands();
    register_google_signin_commands();

    on_task("auth_login", [](Invocation& inv) -> asio::awaitable<Answer> {
        central::LoginRequest request{inv.args.text("email"), inv.args.text("password"),
                                      inv.args.opt_text("totpCode")};
        auto session = co_await central::login(std::move(request));
        if (!session)
            co_return rejected(session);
        co_return central::session_for_pages(*session);
    });

    on_task("auth_register", [](Invocation& inv) -> asio::awaitable<Answer> {
        central::RegistrationRequest request{inv.args.text("username"), inv.args.text("email"),
                                             inv.args.text("password"),
                                             inv.args.opt_text("referrerNickname")};
        auto session = co_await central::register_account(std::move(request));
        if (!session)
            co_return rejected(session);
        co_return central::session_for_pages(*session);
    });

    on_task("auth_logout", [](Invocation&) -> asio::awaitable<Answer> {
        auto done = co_await central::logout();
        if (!done)
            co_return rejected(done);
        co_return Json(nullptr);
    });

    on_task("auth_forgot_password", [](Invocation& inv) -> asio::awaitable<Answer> {
        std::string email = inv.args.text("email");
        auto sent = co_await central::forgot_password(std::move(email));
        if (!sent)
            co_return rejected(sent);
        co_return Json(nullptr);
    });

    on_task("auth_get_session", [](Invocation&) -> asio::awaitable<Answer> {
        auto load = [] { return central::load_session(); };
        auto stored = co_await runtime::blocking(std::move(load));
        if (!stored)
            co_return rejected(stored);
        if (!*stored)
            co_return Json(nullptr);
        co_return central::session_for_pages(**stored);
    });

    on_task("auth_refresh_me", [](Invocation&) -> asio::awaitable<Answer> {
        auto player = co_await central::refresh_player_profile();
        if (!player)
            co_return rejected(player);
        co_return json::to_value(*player);
    });

    on_task("auth_refresh_session", [](Invocation&) -> asio::awaitable<Answer> {
        auto renewed = co_await central::refresh_session_if_due();
        if (!renewed)
            co_return rejected(renewed);
        co_return Json(nullptr);
    });
}

}  // namespace vtx::commands
