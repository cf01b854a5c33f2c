// The commands on games the launcher started. A stop holds the registry while it waits for the game,
// so it waits on the blocking pool; the friends' and Discord's activity is cleared and
// "instance_stopped" {packId} sent only when a game was stopped.
#include "commands/game_runtime.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/runtime.hpp"
#include "commands/dispatch.hpp"
#include "commands/launch_windows.hpp"
#include "game/instance_runtime.hpp"
#include "launch/console.hpp"
#include "launch/discord_presence.hpp"
#include "social/presence.hpp"

namespace vtx::commands {
namespace {
namespace asio = boost::asio;
}  // namespace

void register_game_runtime_commands() {
    on_task("stop_instance", [](Invocation& inv, std::string pack_id) -> asio::awaitable<Answer> {
        auto work = [pack_id] { return game::kill_instance(pack_id); };
        auto stopped = co_await runtime::blocking(std::move(work));
        if (!stopped)
            co_return reject(stopped.error());
        if (!*stopped)
            co_return Json(false);
        social::clear_game_activity();
        // Whether friends heard of it changes nothing here.
        (void)co_await social::report_friends_presence(std::nullopt, true);
        launch::clear_discord_activity();
        inv.shell.emit("instance_stopped", Json{{"packId", pack_id}});
        co_return Json(true);
    });

    on_task("get_running_instances", [](Invocation&) -> asio::awaitable<Answer> {
        auto work = [] { return game::list_running_instances(); };
        auto ids = co_await runtime::blocking(std::move(work));
        Json out = Json::array();
        for (auto& id : ids)
            out.push_back(std::move(id));
        co_return out;
    });

    on_task("open_console", [](Invocation& inv, std::string pack_id) -> asio::awaitable<Answer> {
        if (auto opened = launch::open_console_window(console_windows(inv.shell), pack_id); !opened)
            co_return reject(opened.error());
        co_return Json(nullptr);
    });
}

}  // namespace vtx::commands
