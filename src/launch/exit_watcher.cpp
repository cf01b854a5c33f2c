/*
 * Polls a running game until its process ends, then carries out the end-of-game steps in a fixed
 * order. The watcher is a coroutine: it sleeps between looks and hands slow work, such as ending
 * leftover processes and draining output, to blocking jobs. The pid taken when the watcher is
 * spawned ties it to that one run of the pack.
 */
#include "launch/exit_watcher.hpp"

#include <chrono>
#include <utility>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "game/instance_runtime.hpp"
#include "launch/console.hpp"
#include "launch/discord_presence.hpp"
#include "social/presence.hpp"

namespace vtx::launch {
namespace {

using namespace std::chrono_literals;
using State = game::GameExitCheck::State;

constexpr std::chrono::milliseconds kWatchPeriod = 1s;
// How long the end of the game waits for the rest of its output to reach the console.
constexpr std::chrono::milliseconds kOutputDrainBound = 5s;

// Only exit code 0 counts as a normal end, which closes the console and drops its session. Any
// other code, or none (shown as "?"), is reported as a crash and the session is kept.
void write_exit_to_console(const ConsoleSink& console, const std::string& pack_id, std::optional<int> code) {
    if (code && *code == 0) {
        append_console_line(console, pack_id, "launcher", "Processo do jogo encerrado.");
        close_console_window(console, pack_id);
        remove_console_session(pack_id);
        return;
    }
    const bool open_on_error = console_show_on_error(pack_id);
    append_console_line(
        console, pack_id, "launcher",
        fmt::format("CRASH: o jogo encerrou com código de saída {}.", code ? std::to_string(*code) : "?"));
    if (open_on_error)
        (void)open_console_window(console, pack_id);
}

}  // namespace

// An exit code of 1 gives "exitCode": 1; an unknown one gives null, so the member is present
// either way.
json::Value instance_stopped_payload(const std::string& pack_id, std::optional<int> exit_code) {
    json::Value payload{{"packId", pack_id}};
    payload["exitCode"] = exit_code ? json::Value(*exit_code) : json::Value(nullptr);
    return payload;
}

void spawn_exit_watcher(const LaunchSinks& sinks, const std::string& pack_id) {
    // The pid is read now and not at the first look, so a game started later for the same pack is
    // not mistaken for this one.
    runtime::spawn(watch_game_exit(sinks, pack_id, game::registered_instance_pid(pack_id)));
}

// The parameters are values because the coroutine outlives the call that starts it; references
// would dangle after its first suspension.
boost::asio::awaitable<void> watch_game_exit(LaunchSinks sinks,
                                             std::string pack_id,
                                             std::optional<pid_t> expected_pid) {
    game::GameExitCheck check;
    for (;;) {
        co_await runtime::sleep_for(runtime::scaled(kWatchPeriod));
        if (!expected_pid)
            co_return;
        // An unknown state is neither an end nor a reason to give up: it is logged and the next
        // round looks again.
        check = game::check_game_exit(pack_id, *expected_pid);
        if (check.state == State::gone)
            co_return;
        if (check.state == State::ended)
            break;
        if (check.state == State::unknown)
            log::warn(kRuntimeTarget, "Não foi possível confirmar saída do jogo {}: {}", pack_id,
                      check.error);
    }

    // Nothing of the game may still run once it is reported stopped: what it started goes first.
    auto leftovers = [pack_id, pid = *expected_pid] { game::end_game_leftovers(pack_id, pid); };
    // The job holds its own copies of the pack id and pid, as it runs outside this coroutine.
    co_await runtime::blocking(std::move(leftovers));

    // The registry's lock is not held here: the exit path's clean-up takes it.
    ask(sinks.launcher_window, check.quit_after_game_stop ? LauncherWindow::quit : LauncherWindow::show);

    social::clear_game_activity();
    (void)co_await social::report_friends_presence(std::nullopt, true);
    clear_discord_activity();
    auto drain = [pack_id] { return wait_for_output_readers(pack_id, kOutputDrainBound); };
    (void)co_await runtime::blocking(std::move(drain));
    // Comes after the wait for the output readers, so the exit line follows what the game itself
    // printed, unless the wait reached its bound.
    write_exit_to_console(sinks.console, pack_id, check.exit_code);
    events::send(sinks.events, "instance_stopped", instance_stopped_payload(pack_id, check.exit_code));
    game::finish_game_exit(pack_id, *expected_pid);
}

}  // namespace vtx::launch
