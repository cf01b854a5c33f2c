// The skin and cape commands: the local library, the account textures, their export for the
// companion mod and the pictures for the pages.
#pragma once

#include "central/texture_export.hpp"

namespace vtx::commands {

void register_skin_commands();

// What the texture export needs of the installed instances and the running games; the launch
// passes it to export_vtxcore_textures_for_game.
[[nodiscard]] central::TextureContext texture_context();

}  // namespace vtx::commands
