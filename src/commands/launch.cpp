// The play button: one launch at a time, and never beside another pack operation. The permit is only
// tried, held while the launch runs and given back before the answer, so it is free while the game
// plays. The update restart ("Atualizar agora") takes the same permit and ends in a launch.
#include "commands/launch.hpp"

#include <optional>
#include <string>
#include <utility>

#include "commands/dispatch.hpp"
#include "commands/launch_windows.hpp"
#include "commands/types.hpp"
#include "launch/game_process.hpp"
#include "launch/launch.hpp"
#include "launch/pack_operation_permit.hpp"
#include "pack_updates/bridge.hpp"
#include "pack_updates/pack_updates.hpp"
#include "pack_updates/restart.hpp"

namespace vtx::commands {
namespace {
namespace asio = boost::asio;
}  // namespace

void register_launch_commands() {
    launch::set_installed_update_clear([](const events::Sink& sink, const packs::Instance& record) {
        pack_updates::clear_installed_pack_update(sink, record);
    });
    // Every game start registers the pack's bridge, so the running game hears of updates.
    launch::set_pack_bridge_step(
        [](const std::string& pack_id) { return pack_updates::register_pack_bridge(pack_id); });

    on_task(
        "launch_instance",
        [](Invocation& inv, std::string pack_id, std::optional<bool> skip_sync) -> asio::awaitable<Answer> {
            auto permit = launch::try_pack_operation_permit();
            if (!permit)
                co_return reject_text(std::string(launch::kPackOperationBusy));
            auto launched = co_await launch::launch_pack(launch_windows(inv.shell), inv.state.http,
                                                         std::move(pack_id), skip_sync.value_or(false));
            permit.reset();
            if (!launched)
                co_return reject(launched.error());
            co_return Json(true);
        });

    on_task("restart_for_pack_update", [](Invocation& inv, std::string pack_id) -> asio::awaitable<Answer> {
        const pack_updates::AppHandle app{.sinks = launch_windows(inv.shell), .http = inv.state.http};
        auto restarted = co_await pack_updates::run_pack_update_restart(app, std::move(pack_id));
        if (!restarted)
            co_return reject(restarted.error());
        co_return Json(*restarted);
    });
}

}  // namespace vtx::commands
