// The registry of running games: one entry per pack whose game the launcher started.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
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
// game has ended are dropped (and reaped) first. While the pack's registered game still runs, the new
// process is ended and reaped and the call fails with "Este modpack ja esta em execucao.".
[[nodiscard]] Result<void> register_running_instance(const std::string& pack_id,
                                                     pid_t pid,
                                                     bool quit_after_game_stop = false);

// Takes the pack's entry out of the registry, handing the child (and its reaping) back to the caller.
[[nodiscard]] std::optional<RunningInstance> unregister_running_instance(std::string_view pack_id);

// Whether the registry holds the pack and its game has not ended; a failed check counts as running.
[[nodiscard]] bool is_instance_running(std::string_view pack_id);

// The packs whose game has not ended (same check), in the registry's order (by pack id).
[[nodiscard]] std::vector<std::string> list_running_instances();

// Kills every registered game with its process group, waits for each and empties the registry,
// ignoring every error; logs nothing. Harmless when repeated.
void kill_all_instances();

}  // namespace vtx::game
