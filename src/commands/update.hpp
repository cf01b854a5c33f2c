#pragma once

namespace vtx::commands {
// The launcher's self-update commands: the update check and the installation of an offered build.
void register_update_commands();
}  // namespace vtx::commands
