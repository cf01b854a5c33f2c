#pragma once

namespace vtx::commands {
// The commands on running games: stop one, list them, show a pack's console.
void register_game_runtime_commands();
}  // namespace vtx::commands
