#include "commands/account.hpp"

#include <utility>

#include "base/runtime.hpp"
#include "central/account.hpp"
#include "central/session.hpp"
#include "commands/dispatch.hpp"

namespace vtx::commands {

namespace asio = boost::asio;

namespace {

template <class T>
Answer rejected(const central::TextResult<T>& result) {
    return reject_text(result.error());
}

}  // namespace

void register_account_commands() {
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
        auto load = [] { return central::get_session(); };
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
