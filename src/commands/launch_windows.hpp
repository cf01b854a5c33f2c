// The shell's side of a launch: the pack's console window, the launcher window and the events to
// every window, wired to the callbacks the launch, the console, the exit watcher and the update
// restart report through (launch/sinks.hpp). The shell must outlive every sink made from it (the
// relay that commands and start-up hold does).
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "launch/sinks.hpp"
#include "platform/shell.hpp"

namespace vtx::commands {

// "console_line" to the window "console-{packId}" alone; the window found or made on the main
// thread (860 × 540, at least 480 × 280, resizable, centred, without the system frame, titled
// "Console — {pack name}"), failing with "Falha ao criar janela de console: {}"; and its close.
[[nodiscard]] launch::ConsoleSink console_windows(platform::Shell& shell);

// The console windows above, every event to every window, and the launcher window's requests.
[[nodiscard]] launch::LaunchSinks launch_windows(platform::Shell& shell);

}  // namespace vtx::commands
