#pragma once

namespace vtx::commands {

void register_skin_commands();

}  // namespace vtx::commands
