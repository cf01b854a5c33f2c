// What a launch and the game it started report, and to whom: the events every window gets, the
// pack's console window, and the launcher's own window. The launch never holds the shell; the command
// bodies and the app wire these callbacks to it (commands/launch_windows.hpp) and tests may collect
// what they receive. Every callback may be called from any thread; an empty one drops the request.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "base/events.hpp"
#include "base/json.hpp"

namespace vtx::launch {

// The pack's console window, as the console's sessions use it.
struct ConsoleSink {
    // One "console_line" payload {packId, stream, line, seq}, meant for the pack's console window
    // alone; a window that cannot be reached misses it.
    std::function<void(std::string_view pack_id, const json::Value& payload)> line;
    // Shows (restores and focuses) the pack's console window, or makes it with the pack's name in its
    // title; answers once the window is there, or with the text of its failure.
    std::function<Result<void>(std::string_view pack_id, std::string_view pack_name)> open;
    // Asks the pack's console window to close, when there is one.
    std::function<void(std::string_view pack_id)> close;
};

// What a launch or a game's end asks of the launcher's own window "main".
enum class LauncherWindow {
    hide,           // hidden from the main thread once the game runs ("close after launch")
    show,           // shown, restored and focused from the calling thread, once the game has ended
    bring_to_view,  // the same from the main thread, while an update restart runs or after it failed
    quit,           // the launcher ends ("quit after the game stops")
};
using LauncherWindowSink = std::function<void(LauncherWindow request)>;

struct LaunchSinks {
    // "install_progress", the sync's own events, "instance_started" and "instance_stopped".
    events::Sink events;
    ConsoleSink console;
    LauncherWindowSink launcher_window;
};

// Hands the request to the sink; an empty sink drops it.
inline void ask(const LauncherWindowSink& sink, LauncherWindow request) {
    if (sink)
        sink(request);
}

}  // namespace vtx::launch
