// Start-up, the setup hook and the window and run events of the application.
#pragma once

#include <span>
#include <string_view>

#include "platform/shell.hpp"

namespace vtx::app {

// The program's entry: logs, builds the state, starts the shell and answers the exit code.
int app_main(std::span<char*> argv);

// Creates the tree of data folders and starts the background activities; never fails.
void setup_app(platform::Shell& shell);
void on_window_event(platform::Shell& shell, const platform::WindowEvent& event);
void on_run_event(platform::Shell& shell, platform::RunEventKind event);

}  // namespace vtx::app
