#pragma once

namespace vtx::commands {
// detect_java, get_app_version, open_folder, open_pack_folder.
void register_system_commands();
}  // namespace vtx::commands
