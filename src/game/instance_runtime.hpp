// The registry of running games: one entry per pack whose game the launcher started.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace vtx::game {

struct RunningInstance {
    // The game's process id, also the id of its process group (started with spawn_in_group).
    pid_t pid = -1;
    bool quit_after_game_stop = false;
    friend bool operator==(const RunningInstance&, const RunningInstance&) = default;
};

// Registers the pack's started game; the registry then owns the child and its reaping. Entries whose
// game has ended are dropped (and reaped, what they left running ended) first. While the pack's
// registered game still runs, the new process is ended with what it started, waited for a bounded
// time (and reaped when it ended), and the call fails with "Este modpack ja esta em execucao.".
[[nodiscard]] Result<void> register_running_instance(const std::string& pack_id,
                                                     pid_t pid,
                                                     bool quit_after_game_stop = false);

// Takes the pack's entry out of the registry, handing the child (and its reaping) back to the caller.
[[nodiscard]] std::optional<RunningInstance> unregister_running_instance(std::string_view pack_id);

// Whether the registry holds the pack and its game has not ended; a failed check counts as running.
[[nodiscard]] bool is_instance_running(std::string_view pack_id);

// The packs whose game has not ended (same check), in the registry's order (by pack id).
[[nodiscard]] std::vector<std::string> list_running_instances();

// Whether the registry holds the pack, whatever its game's state.
[[nodiscard]] bool is_instance_registered(std::string_view pack_id);

// The process id of the pack's registered game, if any.
[[nodiscard]] std::optional<pid_t> registered_instance_pid(std::string_view pack_id);

// The pack's process id and quit flag, the flag then set to false (so that the game's end does not
// end the launcher); nothing without an entry.
[[nodiscard]] std::optional<std::pair<pid_t, bool>> take_instance_quit_flag(std::string_view pack_id);

// Gives the flag back to the pack's entry when it still holds the game `pid`; nothing otherwise.
void restore_instance_quit_flag(std::string_view pack_id, pid_t pid, bool quit_after_game_stop);

// Polls the child `pid` up to `tries` times, 100 ms apart (a sleep after each unsuccessful look, the
// last one included), without reaping it: whether it has ended. A failed look answers false at once.
[[nodiscard]] bool wait_for_exit(pid_t pid, std::uint32_t tries);

// Ends the pack's game and takes its entry out, holding the registry for the whole stop: false
// without an entry, true once the game has ended (one that had already ended included). The game
// gets SIGKILL and up to 30 polls; then its whole group gets SIGKILL and up to 50 more polls. Before
// that, what the game started is ended, in its group or not (a helper in a session of its own), the
// game frozen meanwhile; once the game has ended its group is killed too, so nothing of it stays
// behind.
// Fails with "Falha ao encerrar processo: {}" (the system's text, or "o processo {} não encerrou
// após kill + taskkill"); the entry is gone all the same. Blocks: run it on the blocking pool.
[[nodiscard]] Result<bool> kill_instance(std::string_view pack_id);

// Kills every registered game with what it started (its process group and what left it), waits a
// bounded time for each (reaping those that ended) and empties the registry, ignoring every error;
// logs nothing. Harmless when repeated.
void kill_all_instances();

// What an exit watcher finds when it looks at its game.
struct GameExitCheck {
    enum class State {
        gone,     // no entry for the pack, or one that holds another process
        running,  // the game has not ended
        unknown,  // its state could not be read (`error` says why)
        ended,    // the game has ended (`exit_code` empty when a signal ended it)
    };
    State state = State::gone;
    std::optional<int> exit_code;
    bool quit_after_game_stop = false;
    std::string error;
};

// Looks, under the registry's lock, at the pack's game `pid` without reaping it or changing the entry.
[[nodiscard]] GameExitCheck check_game_exit(std::string_view pack_id, pid_t pid);

// Ends, when the pack's entry still holds the ended game `pid`, every process the game left running
// (what it started, in its group or not), waiting a bounded time for them to end; nothing otherwise.
// Blocks: run it on the blocking pool.
void end_game_leftovers(std::string_view pack_id, pid_t pid);

// Removes the pack's entry and reaps its game, when the entry still holds the game `pid` (a game
// started since stays registered).
void finish_game_exit(std::string_view pack_id, pid_t pid);

}  // namespace vtx::game
