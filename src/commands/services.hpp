#pragma once

namespace vtx::commands {
// The small main-thread commands of the accounts and pack-update features.
void register_service_commands();
}  // namespace vtx::commands
