/*
 * Registers the commands with which a page says what the player is playing, then the friends
 * commands. Setting and clearing change the stored game activity first and send a presence report
 * afterwards, while a ping sends a report alone. The answer of all three is made from the outcome
 * of that report.
 */
#include "commands/social.hpp"

#include <optional>
#include <string>
#include <utility>

#include "commands/central_answer.hpp"
#include "commands/dispatch.hpp"
#include "social/presence.hpp"

namespace vtx::commands {

namespace asio = boost::asio;

// The slot keeps what a command set or cleared even when the report after it fails.
void register_social_commands() {
    on_task("friends_set_playing",
            [](Invocation&, std::string modpack_id, std::string modpack_name) -> asio::awaitable<Answer> {
                // Built from copies, because the next statement moves both strings away; in the
                // other order the report could carry emptied text.
                std::optional<social::GameActivity> activity(std::in_place, modpack_id, modpack_name);
                social::set_game_activity(std::move(modpack_id), std::move(modpack_name));
                auto reported = co_await social::report_friends_presence(std::move(activity), false);
                co_return null_or_rejected(reported);
            });
    on_task("friends_clear_playing", [](Invocation&) -> asio::awaitable<Answer> {
        social::clear_game_activity();
        auto reported = co_await social::report_friends_presence(std::nullopt, true);
        co_return null_or_rejected(reported);
    });
    on_task("friends_presence_ping", [](Invocation&) -> asio::awaitable<Answer> {
        auto reported = co_await social::report_friends_presence(std::nullopt, false);
        co_return null_or_rejected(reported);
    });
    register_friends_commands();
}

}  // namespace vtx::commands
