// Start-up, the setup hook, the window and run events of the application and its shutdown order.
#pragma once

#include <span>
#include <string_view>

#include "platform/shell.hpp"

namespace vtx::commands {
struct AppState;
}

namespace vtx::app {

// The program's entry: logs, builds the state, starts the shell and answers the exit code.
int app_main(std::span<char*> argv);

// What start-up registers with a host. Commands, their tasks and whatever they start get a relay
// in front of the host's shell that outlives the host; the exit run event, which the host raises
// on its main thread before it destroys itself, stops the background work in a fixed order and
// then detaches the relay, so no later call reaches the host.
[[nodiscard]] platform::Handlers make_handlers(const commands::AppState& state);

// Creates the tree of data folders and starts the background activities (the pack-update monitor
// and the game request watcher once per process, with `shell` and the general HTTP client of
// `state`); never fails.
void setup_app(platform::Shell& shell, const commands::AppState& state);
void on_window_event(platform::Shell& shell, const platform::WindowEvent& event);
void on_run_event(platform::Shell& shell, platform::RunEventKind event);

// The shutdown order, while the host is still alive: the Google loopback listeners, the task
// commands, the game's output readers and the Discord worker (ended and joined), the runtime (its
// task threads and blocking pool), then the HTTP engine. Later calls change nothing.
void stop_background_work();

}  // namespace vtx::app
