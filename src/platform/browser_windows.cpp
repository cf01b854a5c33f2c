// The browser host's windows: records in memory whose operations report the events a window system
// would.
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/log.hpp"
#include "platform/browser_core.hpp"

namespace vtx::platform::browser {

// The address is not taken from the record; the caller passes it in, and every other field is
// copied as it stands.
Json to_json(const WindowState& w, std::string_view url) {
    return Json{{"label", w.label},
                {"page", w.page},
                {"width", w.width},
                {"height", w.height},
                {"min_width", w.min_width},
                {"min_height", w.min_height},
                {"resizable", w.resizable},
                {"maximizable", w.maximizable},
                {"maximized", w.maximized},
                {"minimized", w.minimized},
                {"fullscreen", w.fullscreen},
                {"visible", w.visible},
                {"decorated", w.decorated},
                {"focused", w.focused},
                {"url", url}};
}

// Zero passes, so set_min_size(0, 0) lifts the minimum. The comparisons alone would turn away NaN
// and negative numbers, but not positive infinity, hence isfinite.
bool valid_size(double w, double h) {
    return std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0;
}

// Builds a completion handler that logs how a piece of work failed; a null exception pointer means
// it ended normally and logs nothing. The handler keeps only the view `what`, so the text must
// outlive it, as a string literal does.
std::function<void(const std::exception_ptr&)> report(std::string_view what) {
    return [what](const std::exception_ptr& e) {
        if (!e)
            return;
        try {
            // An exception_ptr cannot be inspected directly, so it is thrown again here to reach
            // its message.
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            log::error(kTarget, "browser host {}: {}", what, ex.what());
        } catch (...) {
            log::error(kTarget, "browser host {}: unknown failure", what);
        }
    };
}

HostWindow::HostWindow(std::weak_ptr<Core> core, WindowState state)
    : core_(std::move(core)), state_(std::move(state)) {}

// Takes no lock, so it can be called with mutex_ held, as change does.
Result<void> HostWindow::gone() const {
    return failf("the window {} is closed", state_.label);
}

// The common path of the setters: `fn` edits the record and lists its events under the mutex, so
// it must not call this window's locking methods. A destroyed window fails before `fn` runs.
Result<void> HostWindow::change(const std::function<void(WindowState&, Events&)>& fn) {
    Events events;
    {
        std::lock_guard lock(mutex_);
        if (destroyed_)
            return gone();
        fn(state_, events);
    }
    // The events go out after the mutex is released, so a core that comes back to this window does
    // not meet a held lock. If the core is gone, the change stands and still succeeds.
    if (auto core = core_.lock())
        core->post_events(state_.label, std::move(events));
    return {};
}

// The member pointer picks the flag; the destroyed check and the read share one lock.
Result<bool> HostWindow::query(bool WindowState::*field) const {
    std::lock_guard lock(mutex_);
    if (destroyed_)
        return failf("the window {} is closed", state_.label);
    return state_.*field;
}

// Only passes the request on: the record stays usable until mark_destroyed is called.
Result<void> HostWindow::close() {
    {
        std::lock_guard lock(mutex_);
        if (destroyed_)
            return gone();
    }
    if (auto core = core_.lock())
        core->request_close(state_.label);
    return {};
}

// Leaves `maximized` alone, so a maximized window that is minimized and then restored is maximized
// again. Repeating the call reports Resized again, but Unfocused only if the window had regained
// focus.
Result<void> HostWindow::minimize() {
    return change([](WindowState& s, Events& ev) {
        s.minimized = true;
        ev.push_back(WindowEventKind::Resized);
        if (s.focused) {
            s.focused = false;
            ev.push_back(WindowEventKind::Unfocused);
        }
    });
}

// Also brings the window back from minimized. Width and height keep their values, so they still
// hold the normal size for unmaximize.
Result<void> HostWindow::maximize() {
    return change([](WindowState& s, Events& ev) {
        s.maximized = true;
        s.minimized = false;
        ev.push_back(WindowEventKind::Resized);
    });
}

Result<void> HostWindow::unmaximize() {
    return change([](WindowState& s, Events& ev) {
        s.maximized = false;
        s.minimized = false;
        ev.push_back(WindowEventKind::Resized);
    });
}

Result<void> HostWindow::show() {
    return change([](WindowState& s, Events&) { s.visible = true; });
}

Result<void> HostWindow::hide() {
    return change([](WindowState& s, Events& ev) {
        s.visible = false;
        if (s.focused) {
            s.focused = false;
            ev.push_back(WindowEventKind::Unfocused);
        }
    });
}

// Does not touch the flag itself; set_focused is the one place that turns it on.
Result<void> HostWindow::set_focus() {
    {
        std::lock_guard lock(mutex_);
        if (destroyed_)
            return gone();
    }
    if (auto core = core_.lock())
        core->focus(state_.label);
    return {};
}

Result<void> HostWindow::set_fullscreen(bool on) {
    return change([on](WindowState& s, Events& ev) {
        if (s.fullscreen == on)
            return;
        s.fullscreen = on;
        ev.push_back(WindowEventKind::Resized);
    });
}

Result<void> HostWindow::set_decorations(bool on) {
    return change([on](WindowState& s, Events&) { s.decorated = on; });
}

// For example, a window of 800x600 given a minimum of 1000x500 becomes 1000x600 and reports one
// Resized; a minimum it already meets reports nothing.
Result<void> HostWindow::set_min_size(double width, double height) {
    if (!valid_size(width, height))
        return failf("invalid window size {}x{}", width, height);
    return change([=](WindowState& s, Events& ev) {
        s.min_width = width;
        s.min_height = height;
        // A window system grows a window that is now below its minimum.
        if (s.width < width || s.height < height) {
            s.width = std::max(s.width, width);
            s.height = std::max(s.height, height);
            ev.push_back(WindowEventKind::Resized);
        }
    });
}

// The minimum wins over the request: with a minimum of 400x300, asking for 200x500 gives 400x500.
// The comparison follows the clamping, so a request that ends at the current size reports nothing.
Result<void> HostWindow::set_size(double width, double height) {
    if (!valid_size(width, height))
        return failf("invalid window size {}x{}", width, height);
    return change([=](WindowState& s, Events& ev) {
        double w = std::max(width, s.min_width);
        double h = std::max(height, s.min_height);
        if (w == s.width && h == s.height)
            return;
        s.width = w;
        s.height = h;
        ev.push_back(WindowEventKind::Resized);
    });
}

Result<void> HostWindow::center() {
    return change([](WindowState&, Events& ev) { ev.push_back(WindowEventKind::Moved); });
}

Result<void> HostWindow::set_resizable(bool on) {
    return change([on](WindowState& s, Events&) { s.resizable = on; });
}

Result<void> HostWindow::set_maximizable(bool on) {
    return change([on](WindowState& s, Events&) { s.maximizable = on; });
}

Result<bool> HostWindow::is_maximized() const {
    return query(&WindowState::maximized);
}

Result<bool> HostWindow::is_minimized() const {
    return query(&WindowState::minimized);
}

Result<bool> HostWindow::is_fullscreen() const {
    return query(&WindowState::fullscreen);
}

// Returns a copy made under the lock, so its fields belong together and later changes do not reach
// it.
std::optional<WindowState> HostWindow::snapshot() const {
    std::lock_guard lock(mutex_);
    if (destroyed_)
        return std::nullopt;
    return state_;
}

// Answers whether the flag changed and posts no event, leaving that to the caller. Gaining focus
// also shows and unminimizes the window, while hide and minimize drop focus.
bool HostWindow::set_focused(bool on) {
    std::lock_guard lock(mutex_);
    if (destroyed_ || state_.focused == on)
        return false;
    state_.focused = on;
    if (on) {
        state_.visible = true;
        state_.minimized = false;
    }
    return true;
}

// Clears only the minimized flag, without giving focus or posting an event; false means there was
// nothing to restore.
bool HostWindow::restore() {
    std::lock_guard lock(mutex_);
    if (destroyed_ || !state_.minimized)
        return false;
    state_.minimized = false;
    return true;
}

// True for the first call only, so a caller can tie one-time work to it. The flag is never
// cleared, and from then on changes and queries fail.
bool HostWindow::mark_destroyed() {
    std::lock_guard lock(mutex_);
    if (destroyed_)
        return false;
    destroyed_ = true;
    state_.focused = false;
    return true;
}

}  // namespace vtx::platform::browser
