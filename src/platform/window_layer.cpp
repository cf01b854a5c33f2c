// Xlib's macros (None, Bool, Status, True, Success, ...) would reach every later source of a combined
// build unit, so this file is compiled on its own (CMakeLists.txt) and includes Xlib after the rest.
#include "platform/window_layer.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/env.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetError, for errors that stay with this connection

namespace vtx::platform {
namespace {

// A layer without a display: it never finds a window.
class NoWindows final : public WindowLayer {
  public:
    std::optional<WindowId> find_process_window(pid_t) override { return std::nullopt; }
    bool is_minimized(WindowId) override { return false; }
    void restore(WindowId) override {}
    void maximize(WindowId) override {}
};

// An error of this connection (a window that went away between the listing and the question, say)
// only fails the request it answers. It never reaches the process-wide handler, which the toolkit
// owns and whose default ends the program.
int keep_x_error(Display*, xError*, XExtCodes*, int* code) {
    *code = 0;
    return 1;
}

// _NET_WM_STATE's action words and the source of a request (an application's own).
constexpr long kStateAdd = 1;
constexpr long kSourceApplication = 1;

class XWindows final : public WindowLayer {
  public:
    explicit XWindows(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
        if (XExtCodes* codes = XAddExtension(display_))
            XESetError(display_, codes->extension, keep_x_error);
        client_list_ = atom("_NET_CLIENT_LIST");
        wm_pid_ = atom("_NET_WM_PID");
        wm_state_ = atom("_NET_WM_STATE");
        hidden_ = atom("_NET_WM_STATE_HIDDEN");
        maximized_vert_ = atom("_NET_WM_STATE_MAXIMIZED_VERT");
        maximized_horz_ = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        active_window_ = atom("_NET_ACTIVE_WINDOW");
    }
    ~XWindows() override { XCloseDisplay(display_); }
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    std::optional<WindowId> find_process_window(pid_t pid) override {
        for (Window window : top_level_windows()) {
            const auto owner = property_values(window, wm_pid_, XA_CARDINAL);
            if (owner.empty() || owner.front() != static_cast<unsigned long>(pid))
                continue;
            if (is_mapped(window) || is_minimized(window))
                return window;
        }
        return std::nullopt;
    }

    bool is_minimized(WindowId window) override {
        const auto states = property_values(static_cast<Window>(window), wm_state_, XA_ATOM);
        return std::ranges::find(states, hidden_) != states.end();
    }

    void restore(WindowId window) override {
        send_to_root(static_cast<Window>(window), active_window_, {kSourceApplication, CurrentTime, 0, 0, 0});
    }

    void maximize(WindowId window) override {
        send_to_root(static_cast<Window>(window), wm_state_,
                     {kStateAdd, static_cast<long>(maximized_vert_), static_cast<long>(maximized_horz_),
                      kSourceApplication, 0});
    }

  private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    // The window manager's list of its clients; without a window manager that keeps one, the
    // root's children.
    std::vector<Window> top_level_windows() {
        auto listed = property_values(root_, client_list_, XA_WINDOW);
        if (!listed.empty())
            return {listed.begin(), listed.end()};
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> windows;
        if (XQueryTree(display_, root_, &root_return, &parent, &children, &count) != 0 && children != nullptr)
            windows.assign(children, children + count);
        if (children != nullptr)
            XFree(children);
        return windows;
    }

    bool is_mapped(Window window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state != IsUnmapped;
    }

    // The 32-bit items of a property of the given type (Xlib hands them over as longs); none when
    // the window or the property is missing or of another type.
    std::vector<unsigned long> property_values(Window window, Atom property, Atom type) {
        Atom actual_type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display_, window, property, 0, 4096, False, type, &actual_type,
                                              &format, &count, &after, &data);
        std::vector<unsigned long> values;
        if (status == Success && actual_type == type && format == 32 && data != nullptr) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.assign(items, items + count);
        }
        if (data != nullptr)
            XFree(data);
        return values;
    }

    // An EWMH request: a client message about `window` to the root, where the window manager
    // listens for it.
    void send_to_root(Window window, Atom type, std::array<long, 5> data) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        std::ranges::copy(data, event.xclient.data.l);
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display_, False);
    }

    Display* display_;
    Window root_;
    Atom client_list_ = 0;
    Atom wm_pid_ = 0;
    Atom wm_state_ = 0;
    Atom hidden_ = 0;
    Atom maximized_vert_ = 0;
    Atom maximized_horz_ = 0;
    Atom active_window_ = 0;
};

}  // namespace

std::unique_ptr<WindowLayer> open_window_layer() {
    const auto name = env::get("DISPLAY");
    if (!name || name->empty())
        return std::make_unique<NoWindows>();
    Display* display = XOpenDisplay(name->c_str());
    if (display == nullptr)
        return std::make_unique<NoWindows>();
    return std::make_unique<XWindows>(display);
}

}  // namespace vtx::platform
