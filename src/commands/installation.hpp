#pragma once

namespace vtx::commands {
// The commands that install, reinstall and delete a pack.
void register_installation_commands();
}  // namespace vtx::commands
