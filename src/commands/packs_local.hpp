#pragma once

namespace vtx::commands {
// The installed packs' records, resources and configuration files, and the configuration editor window.
void register_pack_local_commands();
}  // namespace vtx::commands
