#pragma once

namespace vtx::commands {
// The catalogue commands: the catalogue the pages show and the status of a pack's game server.
void register_packs_catalogue_commands();
}  // namespace vtx::commands
