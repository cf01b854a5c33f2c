#pragma once

namespace vtx::commands {
// The launch of a pack's game, and the start-up wiring the launch needs.
void register_launch_commands();
}  // namespace vtx::commands
