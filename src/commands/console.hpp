#pragma once

namespace vtx::commands {

// console_window_ready: the backlog a freshly created console window shows before its live lines.
void register_console_commands();

}  // namespace vtx::commands
