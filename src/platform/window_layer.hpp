// The desktop's top-level windows, as far as bringing a game's window forward needs them: finding
// the window of a process, and asking the window manager to restore and maximise it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace vtx::platform {

using WindowId = std::uint64_t;

// One connection to the display of its own; one thread uses a layer at a time.
class WindowLayer {
  public:
    virtual ~WindowLayer() = default;

    // The first shown top-level window of the process `pid`, in the order the window manager lists
    // its clients (without one, the root's children from the bottom up). A window is the process's
    // by its _NET_WM_PID, so a child process's windows are never taken for its parent's; it is shown
    // when it is mapped or minimised, not when it was withdrawn.
    [[nodiscard]] virtual std::optional<WindowId> find_process_window(pid_t pid) = 0;
    [[nodiscard]] virtual bool is_minimized(WindowId window) = 0;
    // Asks the window manager to activate the window, which brings a minimised one back.
    virtual void restore(WindowId window) = 0;
    // Asks the window manager to maximise the window both ways.
    virtual void maximize(WindowId window) = 0;
};

// A layer on the X display that DISPLAY names; without one, or when it cannot be reached, a layer
// that finds no window.
[[nodiscard]] std::unique_ptr<WindowLayer> open_window_layer();

}  // namespace vtx::platform
