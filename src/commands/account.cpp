/*
 * Registers the page's account commands, each as a coroutine handler that hands its arguments to
 * one call in central and turns the result into an Answer. Every handler tests the result before
 * it reads the value: a failure goes out through rejected, a success as a record, a session form
 * for pages, or null. No handler keeps state between calls, so whatever links two steps, such as a
 * Google sign-in's state string, has to come back from the page.
 */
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

// Handlers take their strings by value and capture nothing, so each coroutine owns its arguments
// while it is suspended and does not depend on the lambda object outliving the registration.
void register_security_commands() {
    on_task("auth_2fa_setup", [](Invocation&) -> asio::awaitable<Answer> {
        auto setup = co_await central::two_factor_setup();
        if (!setup)
            co_return rejected(setup);
        co_return json::to_value(*setup);
    });
    // Success carries no value, so the page gets null and must learn the new state of the account
    // by another command.
    on_task("auth_2fa_enable", [](Invocation&, std::string code) -> asio::awaitable<Answer> {
        auto done = co_await central::two_factor_enable(std::move(code));
        co_return null_or_rejected(done);
    });
    on_task("auth_2fa_disable",
            [](Invocation&, std::string password, std::string code) -> asio::awaitable<Answer> {
                auto done = co_await central::two_factor_disable(std::move(password), std::move(code));
                co_return null_or_rejected(done);
            });
    // Both parameters are strings and are passed in the order current, then new. A swapped pair
    // would still compile, so keep the order in step with central::change_password.
    on_task(
        "auth_change_password",
        [](Invocation&, std::string current_password, std::string new_password) -> asio::awaitable<Answer> {
            auto done =
                co_await central::change_password(std::move(current_password), std::move(new_password));
            co_return null_or_rejected(done);
        });
    // An absent port or nonce travels on as an empty optional. No default is filled in here, so
    // the choice of callback belongs to central::google_link_url.
    on_task("auth_google_url",
            [](Invocation&, std::optional<std::uint16_t> callback_port,
               std::optional<std::string> callback_nonce) -> asio::awaitable<Answer> {
                auto address = co_await central::google_link_url(callback_port, std::move(callback_nonce));
                if (!address)
                    co_return rejected(address);
                co_return json::to_value(*address);
            });
    // Nothing is remembered between polls: the page passes the state string again each time, and
    // it is moved into the call.
    on_task("auth_google_poll", [](Invocation&, std::string state) -> asio::awaitable<Answer> {
        auto polled = co_await central::google_link_poll(std::move(state));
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
    on_task("auth_google_login_url",
            [](Invocation&, std::optional<std::uint16_t> callback_port,
               std::optional<std::string> callback_nonce) -> asio::awaitable<Answer> {
                auto address = co_await central::google_login_url(callback_port, std::move(callback_nonce));
                if (!address)
                    co_return rejected(address);
                co_return json::to_value(*address);
            });
    // The answer goes through google_login_for_pages instead of json::to_value, unlike the link
    // poll above. auth_google_register uses the same function, so the page can read both answers
    // in the same way.
    on_task("auth_google_login_poll", [](Invocation&, std::string state) -> asio::awaitable<Answer> {
        auto polled = co_await central::google_login_poll(std::move(state));
        if (!polled)
            co_return rejected(polled);
        co_return central::google_login_for_pages(*polled);
    });
    on_task("auth_google_register",
            [](Invocation&, std::string state, std::string username, std::string password,
               std::optional<std::string> referrer_nickname) -> asio::awaitable<Answer> {
                // Filled by position: state, username, password, referrer. The first three are all
                // strings, so reordering the fields of GoogleRegistration would still compile here
                // and send the password as something else.
                central::GoogleRegistration registration{std::move(state), std::move(username),
                                                         std::move(password), std::move(referrer_nickname)};
                auto registered = co_await central::google_register(std::move(registration));
                if (!registered)
                    co_return rejected(registered);
                co_return central::google_login_for_pages(*registered);
            });
}

}  // namespace

// The one entry point also covers the two-factor, password change and Google commands, through the
// two helpers it calls first. A new command needs an on_task call reached from here.
void register_account_commands() {
    register_security_commands();
    register_google_signin_commands();

    on_task("auth_login",
            [](Invocation&, std::string email, std::string password,
               std::optional<std::string> totp_code) -> asio::awaitable<Answer> {
                // Positional again: email and password are both strings, so their order must match
                // LoginRequest. An absent totp_code stays an empty optional, and the handler does
                // not judge whether one is needed.
                central::LoginRequest request{std::move(email), std::move(password), std::move(totp_code)};
                auto session = co_await central::login(std::move(request));
                if (!session)
                    co_return rejected(session);
                co_return central::session_for_pages(*session);
            });

    on_task("auth_register",
            [](Invocation&, std::string username, std::string email, std::string password,
               std::optional<std::string> referrer_nickname) -> asio::awaitable<Answer> {
                // The username comes before the email here, as in the command's parameters. All
                // three leading fields are strings, so the compiler would not notice a swap.
                central::RegistrationRequest request{std::move(username), std::move(email),
                                                     std::move(password), std::move(referrer_nickname)};
                auto session = co_await central::register_account(std::move(request));
                if (!session)
                    co_return rejected(session);
                co_return central::session_for_pages(*session);
            });

    // A failed logout is rejected, so null tells the page that central::logout reported success.
    on_task("auth_logout", [](Invocation&) -> asio::awaitable<Answer> {
        auto done = co_await central::logout();
        if (!done)
            co_return rejected(done);
        co_return Json(nullptr);
    });

    on_task("auth_forgot_password", [](Invocation&, std::string email) -> asio::awaitable<Answer> {
        auto sent = co_await central::forgot_password(std::move(email));
        if (!sent)
            co_return rejected(sent);
        co_return Json(nullptr);
    });

    // Has three outcomes: a failed load is rejected, a load that finds no session answers null,
    // and a stored session answers its form for pages. The page can therefore tell "not signed in"
    // from "could not read".
    on_task("auth_get_session", [](Invocation&) -> asio::awaitable<Answer> {
        auto load = [] { return central::load_session(); };
        // The load runs through runtime::blocking, and the handler is suspended until it is done
        // instead of loading the session within the coroutine itself.
        auto stored = co_await runtime::blocking(std::move(load));
        if (!stored)
            co_return rejected(stored);
        // The outer result must be tested first, because *stored may be read only on success. The
        // second test looks inside it for a session, and only then is **stored valid.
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

    // Null means only that the call succeeded. The page cannot see from it whether anything was
    // renewed, and reads the session with auth_get_session if it needs it.
    on_task("auth_refresh_session", [](Invocation&) -> asio::awaitable<Answer> {
        auto renewed = co_await central::refresh_session_if_due();
        if (!renewed)
            co_return rejected(renewed);
        co_return Json(nullptr);
    });
}

}  // namespace vtx::commands
