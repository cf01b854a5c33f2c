// The sinks through which command bodies and start-up carry a subsystem's events to the pages
// (base/events.hpp). The shell must outlive every sink made from it.
#pragma once

#include "base/events.hpp"
#include "platform/shell.hpp"

namespace vtx::platform {

// Emits each event to every window, from any thread. A window that cannot be reached misses that
// event; the work that reported it goes on.
[[nodiscard]] events::Sink emit_to_windows(Shell& shell);

// Shows the launcher again: the window "main" visible, restored and focused (presenting a window
// restores it when it is minimised). Nothing without that window; failures change nothing the
// player could act on.
void show_main_window(Shell& shell);

// For an event that calls the player back to the launcher: on the main thread, shows and focuses
// the window "main" (which also restores it when minimised), then emits the event to every window.
[[nodiscard]] events::Sink bring_main_forward_and_emit(Shell& shell);

}  // namespace vtx::platform
