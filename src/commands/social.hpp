#pragma once

namespace vtx::commands {
// The friends' view of the player: what is being played and the presence report.
void register_social_commands();
}  // namespace vtx::commands
