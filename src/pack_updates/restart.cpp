/*
 * Runs an update restart in three layers. The task wrapper keeps a failure for the game to see,
 * the middle layer holds the pack-operation permit and does the clean-up, and the inner layer asks
 * the game to close, waits and launches. The inner layer can therefore leave at any point, by a
 * failure or a standard exception, without undoing the marks itself. The one thing it must put
 * back is the quit flag it took, when the game stays open.
 */
#include "pack_updates/restart.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "config/paths.hpp"
#include "game/instance_runtime.hpp"
#include "launch/launch.hpp"
#include "launch/pack_operation_permit.hpp"
#include "pack_updates/bridge.hpp"
#include "pack_updates/pack_updates.hpp"

namespace vtx::pack_updates {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kCloseWait = 60s;
constexpr std::chrono::milliseconds kClosePoll = 250ms;

// How long the game is given to close. A Java process on a loaded machine takes seconds to end,
// so the wait never shrinks below that when the periods are shortened.
std::chrono::milliseconds close_wait() {
    // If the 60 s were shortened to 600 ms, the wait would still be 5 s.
    return std::max(runtime::scaled(kCloseWait), std::chrono::milliseconds(5s));
}

// Steps 2 to 8 of the flow: everything between taking the permit and the clean-up.
asio::awaitable<Result<bool>> restart_under_permit(const AppHandle& app, const std::string& pack_id) {
    const std::optional<PackUpdateInfo> entry = pack_update_entry(pack_id);
    // Refused before any mark is set or the game is asked for anything.
    if (!entry || !entry->available)
        co_return fail(std::string(kNoPendingUpdate));
    // Registry calls run on the blocking pool: a stop may hold the registry for seconds.
    auto look = [id = pack_id] { return game::is_instance_running(id); };
    const bool running = co_await runtime::blocking(std::move(look));
    // Without a bridge a running game cannot be asked to close, so the player has to do it; a pack
    // that is not running needs no bridge.
    if (running && !pack_bridge(pack_id))
        co_return fail(std::string(kCloseNormallyFirst));

    (void)set_pack_update_restarting(pack_id, true);
    // Sent after the mark is set, so the list it carries already shows the pack as restarting.
    emit_pack_updates_changed(app.sink());
    events::send(app.sink(), "pack_update_restart_started", json::Value{{"packId", pack_id}});
    launch::ask(app.sinks.launcher_window, launch::LauncherWindow::bring_to_view);

    // The game's end must not end the launcher: the flag goes back only when the game stays.
    auto take = [id = pack_id] { return game::take_instance_quit_flag(id); };
    const auto quit_flag = co_await runtime::blocking(std::move(take));
    // Without a quit flag there is no close request and no wait, and the flow goes straight to the
    // launch.
    if (quit_flag) {
        (void)update_pack_bridge(pack_id, [](PackBridge& bridge) {
            // Sets the request in memory only; the watcher's next tick writes the pack's
            // state.json while the game runs.
            bridge.restart_requested = true;
            bridge.error.reset();
        });
        const auto deadline = std::chrono::steady_clock::now() + close_wait();
        for (;;) {
            auto still = [id = pack_id] { return game::is_instance_registered(id); };
            // Looks before checking the deadline, so a game that left during the last pause still
            // counts as closed.
            if (!co_await runtime::blocking(std::move(still)))
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                (void)update_pack_bridge(pack_id,
                                         [](PackBridge& bridge) { bridge.restart_requested = false; });
                // The withdrawn request is written out at once, so a game that is still open does
                // not go on seeing it until the next tick.
                auto write = [id = pack_id] { return write_bridge_state(id); };
                (void)co_await runtime::blocking(std::move(write));
                auto restore = [id = pack_id, flag = *quit_flag] {
                    game::restore_instance_quit_flag(id, flag.first, flag.second);
                };
                // Gives back the flag taken above, so that closing the game later has its usual
                // effect on the launcher.
                co_await runtime::blocking(std::move(restore));
                co_return fail(std::string(kGameDidNotClose));
            }
            co_await runtime::sleep_for(runtime::scaled(kClosePoll));
        }
    }

    log::info(kPackUpdatesLog, "Aplicando atualização solicitada {} para {}", entry->revision, pack_id);
    // The caller still holds the permit here, so the launch runs under it.
    auto launched = co_await launch::launch_pack(app.sinks, app.http, pack_id, false);
    if (!launched)
        co_return fail(std::move(launched.error()));
    co_return true;
}

}  // namespace

asio::awaitable<Result<bool>> run_pack_update_restart(AppHandle app, std::string pack_id) {
    // Failures up to the permit return directly: no mark has been set yet, and with a busy permit
    // the marks may belong to another restart.
    if (auto checked = config::check_pack_id(pack_id); !checked)
        co_return fail(std::move(checked.error()));
    auto permit = launch::try_pack_operation_permit();
    if (!permit)
        co_return fail(std::string(launch::kPackOperationBusy));

    // A placeholder that either the call or the handler below replaces.
    Result<bool> outcome = fail("");
    try {
        outcome = co_await restart_under_permit(app, pack_id);
    } catch (const std::exception& e) {
        // Turned into an ordinary failure so that the clean-up still runs and the end is still
        // reported.
        outcome = fail(e.what());
    }

    // The clean-up, whatever happened after the permit was taken.
    std::optional<std::string> error;
    if (!outcome)
        error = outcome.error().render();
    (void)set_pack_update_restarting(pack_id, false);
    (void)update_pack_bridge(pack_id, [&](PackBridge& bridge) {
        bridge.restart_requested = false;
        // Assigned on success too, which clears an error left by an earlier attempt.
        bridge.error = error;
    });
    if (error) {
        log::warn(kPackUpdatesLog, "Reinício para atualização {}: {}", pack_id, *error);
        launch::ask(app.sinks.launcher_window, launch::LauncherWindow::bring_to_view);
    }
    emit_pack_updates_changed(app.sink());
    events::send(
        app.sink(), "pack_update_restart_finished",
        json::Value{{"packId", pack_id}, {"error", error ? json::Value(*error) : json::Value(nullptr)}});
    // Released last, so no other holder of the permit can start before the marks are cleared and
    // the end is reported.
    permit.reset();
    co_return outcome;
}

asio::awaitable<void> pack_update_restart_task(AppHandle app, std::string pack_id) {
    auto outcome = co_await run_pack_update_restart(app, pack_id);
    if (!outcome) {
        // Failures after the permit are already stored by the clean-up; this covers the early
        // returns, such as a busy permit, which skip it.
        const std::string text = outcome.error().render();
        (void)update_pack_bridge(pack_id, [&](PackBridge& bridge) { bridge.error = text; });
    }
}

}  // namespace vtx::pack_updates
