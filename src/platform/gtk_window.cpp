// The desktop host's windows: a GTK toplevel with one web view each, the page end of the command
// bridge and the window system's reports, handed to the application host.
#include "platform/gtk_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "platform/bridge_script.hpp"
#include "platform/web_view_settings.hpp"

namespace vtx::platform {

namespace gtk {

namespace {

// Must equal the detail in the signal name `script-message-received::vtx` that build() connects;
// with different names the page's messages would never reach on_script_message.
constexpr const char* kHandlerName = "vtx";

// Frees text that GLib-based calls hand over to the caller, such as the JSON text on_message()
// gets from jsc_value_to_json; plain `delete` or `free` is not the documented match for it.
struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

// Where the web view may go: the own pages, blank frames and blobs the pages made themselves.
bool navigation_allowed(std::string_view uri) {
    if (is_own_page(uri))
        return true;
    if (uri == "about:blank" || uri == "about:srcdoc")
        return true;
    // A blob address carries the origin that made it after the `blob:` prefix, so the five
    // characters are cut off and the rest has to pass the same test as a page.
    constexpr std::string_view kBlob = "blob:";
    return uri.starts_with(kBlob) && is_own_page(uri.substr(kBlob.size()));
}

}  // namespace

// Zero passes, while negative, infinite and not-a-number sizes fail. to_pixels() relies on this
// check having been made: it caps only large values and has no answer for NaN.
bool HostWindow::valid_size(double w, double h) {
    return std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0;
}

// Rounds to the nearest pixel after capping at one million, so that the cast to int cannot
// overflow: 800.5 gives 801 and 5000000 gives 1000000. Expects a value that passed valid_size().
int HostWindow::to_pixels(double v) {
    return static_cast<int>(std::lround(std::min(v, 1e6)));
}

Result<void> HostWindow::gone() const {
    return failf("the window {} is closed", label_);
}

// Common path of the window operations. On the main thread `fn` runs before the return; from any
// other thread it is only queued, so success there means "accepted", not "done". `window_` is read
// on the main thread alone; other threads have just the atomic `destroyed_` to go by.
template <class Fn>
Result<void> HostWindow::act(Fn fn) {
    auto host = host_.lock();
    if (!host || destroyed_.load())
        return gone();
    if (host->on_main_thread()) {
        if (window_ == nullptr)
            return gone();
        fn();
        return {};
    }
    // The operations capture a bare `this`, so the queued task holds `self` to keep the object
    // alive until it has run. The window may be destroyed while the task waits, hence the second
    // look at `window_`.
    host->run_on_main([self = shared_from_this(), fn = std::move(fn)] {
        if (self->window_ != nullptr)
            fn();
    });
    return {};
}

// Callable from any thread because it reads atomics only. The flags are written by
// on_window_state(), so a maximize() just requested does not show here until the window system has
// reported it.
Result<bool> HostWindow::query(const std::atomic<bool>& flag) const {
    if (destroyed_.load())
        return failf("the window {} is closed", label_);
    return flag.load();
}

Result<void> HostWindow::minimize() {
    return act([this] { gtk_window_iconify(window_); });
}

Result<void> HostWindow::maximize() {
    return act([this] { gtk_window_maximize(window_); });
}

Result<void> HostWindow::unmaximize() {
    return act([this] { gtk_window_unmaximize(window_); });
}

Result<void> HostWindow::show() {
    return act([this] { gtk_widget_show(GTK_WIDGET(window_)); });
}

Result<void> HostWindow::hide() {
    return act([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
}

Result<void> HostWindow::set_focus() {
    return act([this] { gtk_window_present(window_); });
}

Result<void> HostWindow::set_fullscreen(bool on) {
    return act([this, on] {
        if (on) {
            gtk_window_fullscreen(window_);
        } else {
            gtk_window_unfullscreen(window_);
        }
    });
}

Result<void> HostWindow::set_decorations(bool on) {
    return act([this, on] { gtk_window_set_decorated(window_, on ? TRUE : FALSE); });
}

// The size is checked before act(), so a bad value is refused to the caller at once, even when the
// work itself would be queued.
Result<void> HostWindow::set_min_size(double width, double height) {
    if (!valid_size(width, height))
        return failf("invalid window size {}x{}", width, height);
    return act([this, width, height] { apply_min_size(width, height); });
}

Result<void> HostWindow::set_size(double width, double height) {
    if (!valid_size(width, height))
        return failf("invalid window size {}x{}", width, height);
    return act([this, width, height] {
        // The window system keeps the minimum; what is asked for below it is raised to it.
        want_width_ = std::max(to_pixels(width), min_width_);
        want_height_ = std::max(to_pixels(height), min_height_);
        resize_pending_ = true;
        schedule_geometry();
    });
}

Result<void> HostWindow::center() {
    return act([this] {
        center_pending_ = true;
        schedule_geometry();
    });
}

Result<void> HostWindow::set_resizable(bool on) {
    return act([this, on] {
        resizable_ = on;
        schedule_geometry();
    });
}

// The flag has two uses: apply_functions() passes it to the window manager, and toggle_maximize()
// checks it for double duty in the page's own title bar.
Result<void> HostWindow::set_maximizable(bool on) {
    return act([this, on] {
        maximizable_ = on;
        apply_functions();
    });
}

// Fire and forget: no callback is given, so an error thrown by the script is not reported back
// here.
void HostWindow::run_script(const std::string& script) {
    if (view_ == nullptr)
        return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// Both values are written as compact JSON, which stands in the script as a literal. The `&&` guard
// makes the script do nothing on a document that has no bridge object.
std::string HostWindow::answer_script(const Json& id, bool ok, const Json& value) {
    return fmt::format("window.__VTX_BRIDGE__&&window.__VTX_BRIDGE__.__resolve({},{},{});", to_text(id),
                       ok ? "true" : "false", to_text(value));
}

// `page` is the generation handed to the host with the call. If a call came from generation 3 and
// a reload has since made `page_` 4, the answer is dropped; the new document could otherwise take
// it for the answer to a call of its own with the same id.
void HostWindow::answer(std::uint64_t page, const std::string& script) {
    if (view_ == nullptr || page != page_)
        return;
    run_script(script);
}

void HostWindow::answer(std::uint64_t page, const Json& id, bool ok, const Json& value) {
    answer(page, answer_script(id, ok, value));
}

// Destroying the widget emits "destroy", which runs on_destroyed() before this returns and clears
// `window_`; a second call therefore does nothing.
void HostWindow::destroy_now() {
    if (window_ != nullptr)
        gtk_widget_destroy(GTK_WIDGET(window_));
}

// Raises the wanted size to the new minimum but never lowers it. No resize is marked as pending,
// so only the size hints change unless set_size() is called too.
void HostWindow::apply_min_size(double width, double height) {
    min_width_ = to_pixels(width);
    min_height_ = to_pixels(height);
    want_width_ = std::max(want_width_, min_width_);
    want_height_ = std::max(want_height_, min_height_);
    schedule_geometry();
}

// The minimum, the size, the resizable flag and the centring that one request changes (a page
// asks for all of them at once) reach the window system together, once the request is done:
// applied one by one, each step was a size of its own that the web view laid out and painted.
void HostWindow::schedule_geometry() {
    // One idle callback serves every change made before it runs; later callers only leave their
    // values and pending flags for it.
    if (geometry_scheduled_)
        return;
    geometry_scheduled_ = true;
    // High idle priority comes ahead of GTK's own layout and redraw, so the combined change is in
    // place before the next frame. The callback holds a weak pointer: a pending geometry change
    // neither keeps a closed window alive nor touches it, and the destroy notify frees the pointer
    // in either case.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            auto self = static_cast<std::weak_ptr<HostWindow>*>(data)->lock();
            if (self && self->window_ != nullptr)
                self->apply_geometry();
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<HostWindow>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<HostWindow>*>(data); });
}

void HostWindow::apply_geometry() {
    // Cleared first, so that a change asked for while this one is being applied schedules a new
    // callback instead of being lost.
    geometry_scheduled_ = false;
    // The order counts. The hints go first, since a fixed-size window would otherwise be held to
    // its old maximum while resizing; centring goes last, since it uses the new size. GTK requires
    // a resize of at least one pixel each way, hence the lower bound of 1.
    apply_size_hints();
    if (std::exchange(resize_pending_, false))
        gtk_window_resize(window_, std::max(want_width_, 1), std::max(want_height_, 1));
    if (std::exchange(center_pending_, false))
        move_to_center();
}

// A window the player may not resize keeps GTK's resizable flag and is held at its size by
// equal minimum and maximum hints instead: GTK sizes a non-resizable window to at least its
// content's natural size, and a web view's natural height is the page laid out at the old size,
// so such a window could grow but never shrink when the pages ask for a smaller size.
void HostWindow::apply_size_hints() {
    GdkGeometry geometry{};
    // A fixed window wanted at 800x600 gets 800x600 as both minimum and maximum. For a resizable
    // one the maximum fields are filled in too, but GTK ignores them because GDK_HINT_MAX_SIZE is
    // not among the hints.
    geometry.min_width = resizable_ ? min_width_ : want_width_;
    geometry.min_height = resizable_ ? min_height_ : want_height_;
    geometry.max_width = want_width_;
    geometry.max_height = want_height_;
    const auto hints = resizable_ ? GDK_HINT_MIN_SIZE : GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE);
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, hints);
}

// GTK has no maximisable flag: the window manager is told to offer no maximise action instead.
void HostWindow::apply_functions() {
    if (window_ == nullptr)
        return;
    // The GDK window exists only once the widget is realized. Before that the call returns and
    // `maximizable_` keeps the choice, which on_realize() then applies.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk == nullptr)
        return;
    // With GDK_FUNC_ALL set, the other bits name the functions to take away, so ALL combined with
    // MAXIMIZE means everything except maximising.
    gdk_window_set_functions(
        gdk, maximizable_ ? GDK_FUNC_ALL : static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
}

void HostWindow::move_to_center() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // Prefers the monitor the window is on, then the primary one, then the first. The primary can
    // be missing, as a display need not name one.
    GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (monitor == nullptr)
        monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr)
        return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // The size last asked for: a resize just before may not have reached the window yet.
    int w = want_width_;
    int h = want_height_;
    if (w <= 0 || h <= 0)
        gtk_window_get_size(window_, &w, &h);
    // In a work area of 1920x1040 starting at (0, 25), an 800x600 window goes to x = 560 and y =
    // 25 + 220 = 245. A window larger than the area gets offset 0, which keeps its top left corner
    // and title bar on screen.
    gtk_window_move(window_, area.x + std::max(0, (area.width - w) / 2),
                    area.y + std::max(0, (area.height - h) / 2));
}

// The page's "drag" message arrives some time after the click that caused it, so the move is
// started with the button, position and time that on_button_press() stored. Zero in
// `press_button_` means that no press has been seen yet.
void HostWindow::begin_drag() {
    if (window_ == nullptr || press_button_ == 0)
        return;
    // A press that has already ended must not start a move that follows the pointer.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (gdk == nullptr || pointer == nullptr)
        return;
    GdkModifierType mask{};
    // Asks for the button state as it is now; the stored press cannot tell whether the button has
    // been released since.
    gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
    if ((mask & GDK_BUTTON1_MASK) == 0)
        return;
    gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), press_x_, press_y_, press_time_);
}

void HostWindow::toggle_maximize() {
    if (window_ == nullptr || !maximizable_)
        return;
    // Decides by the state the window system last reported, so it is also right after the window
    // manager maximised the window by itself.
    if (maximized_.load()) {
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
}

Result<void> HostWindow::close() {
    auto host = host_.lock();
    if (!host || destroyed_.load())
        return gone();
    // Later, as a window system reports a click on the close button.
    host->run_on_main([self = shared_from_this()] {
        // The idle source moves the closing to a later turn of the main loop, so the window is not
        // torn down beneath the code that runs this task. It owns a shared pointer, which keeps
        // the object valid until close_requested() has returned.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::shared_ptr<HostWindow>*>(data))->close_requested();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<HostWindow>(self),
            [](gpointer data) { delete static_cast<std::shared_ptr<HostWindow>*>(data); });
    });
    return {};
}

void HostWindow::close_requested() {
    if (window_ == nullptr || closing_)
        return;
    // Set before the event goes out, so a handler that asks to close again does not start a second
    // round. It also keeps on_web_process_gone() from reloading a page that is about to go.
    closing_ = true;
    // Destroying the window ends in window_gone(), where the host may drop its reference; this one
    // keeps the object alive until the function returns.
    auto keep = shared_from_this();
    if (auto host = host_.lock())
        host->deliver(label_, WindowEventKind::CloseRequested);
    destroy_now();
}

// Creates the GTK parts, connects the signals and starts loading the page. It must run once, on
// the main thread, and on an object already held by a shared pointer, because schedule_geometry()
// takes a weak one. Until it has run, `window_` is null and the operations answer that the window
// is closed.
Result<void> HostWindow::build(WebKitWebContext* context,
                               const WindowConfig& config,
                               const WindowIcon& icon) {
    if (!valid_size(config.width, config.height) || !valid_size(config.min_width, config.min_height))
        return failf("invalid size for the window {}", config.label);

    content_.reset(webkit_user_content_manager_new());
    std::string script = bridge_script(key_);
    // Injected into the top frame only, so embedded frames do not receive the key, and at document
    // start, so the bridge exists before the page's own scripts run.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), user_script);
    webkit_user_script_unref(user_script);
    // Connected before the handler is registered, so no message can arrive without a receiver.
    g_signal_connect(content_.get(), "script-message-received::vtx", G_CALLBACK(on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler(content_.get(), kHandlerName))
        return failf("cannot register the command bridge of the window {}", config.label);

    // The settings and policies are released here at the end of the function; the web view holds
    // its own references. `content_` is a member because on_destroyed() still needs it.
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    apply_web_view_settings(settings.get());
    GObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    // Floating until the window takes it.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content_.get(), "settings", settings.get(), "website-policies",
                                         policies.get(), nullptr));
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
    resizable_ = config.resizable;
    want_width_ = std::max(to_pixels(config.width), 0);
    want_height_ = std::max(to_pixels(config.height), 0);
    // Comes after the wanted size is set, because it raises that size to the minimum: a configured
    // width of 300 with a minimum of 400 opens at 400. The default size below is taken from the
    // result.
    apply_min_size(config.min_width, config.min_height);
    apply_size_hints();  // before the window is first shown
    width_ = want_width_;
    height_ = want_height_;
    gtk_window_set_default_size(window_, std::max(want_width_, 1), std::max(want_height_, 1));
    if (config.center)
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

    // The pixel count must match exactly, 32x32 needing 4096 bytes; otherwise the icon is skipped,
    // since the pixbuf would read past the end of a shorter buffer. g_bytes_new copies the pixels,
    // so `icon` need not outlive this call.
    if (icon.width > 0 && icon.height > 0 &&
        icon.rgba.size() ==
            static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
        GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                               icon.width, icon.height, icon.width * 4));
        g_bytes_unref(pixels);
        gtk_window_set_icon(window_, pixbuf.get());
    }

    if (config.background)
        paint_background(*config.background);
    // The container takes over the floating reference. From here on the window owns the view, and
    // `view_` is a plain pointer valid until the window is destroyed.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // The handlers get a bare `this`, which is why on_destroyed() disconnects them by that
    // pointer. They are connected before the load starts, so its first events are seen.
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);

    std::string page = config.page;
    // The origin and the page are joined with one slash, so `/index.html` and `index.html` lead to
    // the same address.
    while (page.starts_with('/'))
        page.erase(0, 1);
    webkit_web_view_load_uri(view_, fmt::format("{}/{}", kOwnOrigin, page).c_str());

    // The view is marked visible even when the window starts hidden; show() later reveals only the
    // toplevel and relies on this.
    gtk_widget_show(GTK_WIDGET(view_));
    if (config.visible)
        gtk_widget_show(GTK_WIDGET(window_));
    return {};
}

// The window's own surface and the web view's, drawn before the first page frame arrives.
void HostWindow::paint_background(std::uint32_t rgb) {
    // 0x1A2B3C splits into 26, 43 and 60, each divided by 255 for GDK. The view and the window get
    // the same colour, so no other one flashes up between them.
    GdkRGBA colour{static_cast<double>((rgb >> 16) & 0xFF) / 255.0, static_cast<double>((rgb >> 8) & 0xFF) / 255.0,
                   static_cast<double>(rgb & 0xFF) / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &colour);
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    // Doubled braces print as single ones. The mask drops a possible top byte, which would make
    // the colour longer than six digits.
    std::string rule = fmt::format("window {{ background-color: #{:06x}; }}", rgb & 0xFFFFFF);
    if (gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
}

void HostWindow::on_destroyed() {
    // Holds the object through window_gone() below, after which the host may no longer do so.
    auto keep = shared_from_this();
    // Nothing of this window reaches us any more.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_ != nullptr)
        g_signal_handlers_disconnect_by_data(view_, this);
    if (content_) {
        // The content manager is referenced by this object and so can outlive the widgets; its
        // signal and message handler have to be removed separately.
        g_signal_handlers_disconnect_by_data(content_.get(), this);
        webkit_user_content_manager_unregister_script_message_handler(content_.get(), kHandlerName);
    }
    window_ = nullptr;
    view_ = nullptr;
    // The state is settled before the host hears of it: whoever reacts to the Destroyed event
    // already finds the window closed, and window_gone() comes last so that the event goes out
    // first.
    destroyed_.store(true);
    auto host = host_.lock();
    if (!host)
        return;
    host->deliver(label_, WindowEventKind::Destroyed);
    host->window_gone(*this);
}

gboolean HostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<HostWindow*>(self)->close_requested();
    // TRUE stops GTK's default handling, which would destroy the window itself; close_requested()
    // has already done that.
    return TRUE;
}

void HostWindow::on_destroy(GtkWidget*, gpointer self) {
    static_cast<HostWindow*>(self)->on_destroyed();
}

void HostWindow::on_realize(GtkWidget*, gpointer self) {
    static_cast<HostWindow*>(self)->apply_functions();
}

gboolean HostWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<HostWindow*>(self);
    w->press_button_ = event->button;
    // Root coordinates, because gtk_window_begin_move_drag() expects them. FALSE lets the press go
    // on to the web view, so the page still gets its click.
    w->press_x_ = static_cast<int>(event->x_root);
    w->press_y_ = static_cast<int>(event->y_root);
    w->press_time_ = event->time;
    return FALSE;
}

void HostWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    static_cast<HostWindow*>(self)->on_message(result);
}

void HostWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document: answers owed to the one before have no reader any more.
    if (event == WEBKIT_LOAD_COMMITTED)
        ++static_cast<HostWindow*>(self)->page_;
}

gboolean HostWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* w = static_cast<HostWindow*>(self);
    // The first report always counts as a resize and never as a move, as there is no earlier
    // position to compare with.
    bool resized = !w->configured_ || event->width != w->width_ || event->height != w->height_;
    bool moved = w->configured_ && (event->x != w->x_ || event->y != w->y_);
    w->configured_ = true;
    w->x_ = event->x;
    w->y_ = event->y;
    w->width_ = event->width;
    w->height_ = event->height;
    // Follows the size the user drags to, so later hints and centring start from it. A fixed
    // window keeps the size asked for: a report that still carries the old size must not replace
    // it.
    if (w->resizable_) {
        w->want_width_ = event->width;
        w->want_height_ = event->height;
    }
    auto host = w->host_.lock();
    if (!host)
        return FALSE;
    if (resized)
        host->deliver(w->label_, WindowEventKind::Resized);
    if (moved)
        host->deliver(w->label_, WindowEventKind::Moved);
    return FALSE;
}

gboolean HostWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<HostWindow*>(self);
    GdkWindowState state = event->new_window_state;
    w->maximized_.store((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    w->iconified_.store((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    w->fullscreen_.store((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    // Minimising changes no size, so no configure event tells the pages.
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        if (auto host = w->host_.lock())
            host->deliver(w->label_, WindowEventKind::Resized);
    }
    return FALSE;
}

gboolean HostWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
    auto* w = static_cast<HostWindow*>(self);
    if (auto host = w->host_.lock())
        host->deliver(w->label_, WindowEventKind::Focused);
    return FALSE;
}

gboolean HostWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
    auto* w = static_cast<HostWindow*>(self);
    if (auto host = w->host_.lock())
        host->deliver(w->label_, WindowEventKind::Unfocused);
    return FALSE;
}

gboolean HostWindow::on_decide_policy(WebKitWebView*,
                                      WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type,
                                      gpointer self) {
    // Returning FALSE leaves other decisions, such as those about responses, to WebKit. TRUE below
    // means the decision has been settled here by use or ignore.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* w = static_cast<HostWindow*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = raw != nullptr ? raw : "";
    // A new-window request never takes this branch, not even for an own page; it is refused and,
    // if the user caused it, handed to follow_link().
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The web view never leaves the own pages and opens no window of its own; what the user
    // followed may still open outside.
    webkit_policy_decision_ignore(decision);
    bool by_user =
        webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (by_user) {
        if (auto host = w->host_.lock())
            host->follow_link(uri);
    } else {
        log::debug(kGtkHostLog, "Navegação recusada ({}): {}", w->label_, uri);
    }
    return TRUE;
}

void HostWindow::on_web_process_gone(WebKitWebView* view,
                                     WebKitWebProcessTerminationReason reason,
                                     gpointer self) {
    auto* w = static_cast<HostWindow*>(self);
    log::error(kGtkHostLog, "O processo da página da janela {} terminou ({}); recarregando", w->label_,
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "falha" : "memória");
    // The view survives the end of its web process and can load again. The reload commits a new
    // document, which raises `page_`, so answers still owed to the lost page are dropped.
    if (!w->closing_)
        webkit_web_view_reload(view);
}

// Takes a message through JSON, key, origin and kind in that order, and drops it at the first
// check that fails. Only an "invoke" with a usable id gets an error answer, as nothing else has a
// call in the page to settle.
void HostWindow::on_message(WebKitJavascriptResult* result) {
    if (view_ == nullptr)
        return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    GText text(value != nullptr ? jsc_value_to_json(value, 0) : nullptr);
    if (!text)
        return;
    auto parsed = json::parse(text.get());
    if (!parsed || !parsed->is_object())
        return;
    Json& message = *parsed;
    // Only our own pages hold the key, and only pages of the own scheme are listened to.
    auto key = message.find("key");
    if (key == message.end() || !key->is_string())
        return;
    const auto& given = key->get_ref<const std::string&>();
    // The lengths are compared first because CRYPTO_memcmp reads `key_.size()` bytes from both
    // sides; its running time does not depend on where the bytes differ.
    if (given.size() != key_.size() || CRYPTO_memcmp(given.data(), key_.data(), key_.size()) != 0) {
        log::warn(kGtkHostLog, "Mensagem com chave inválida descartada ({})", label_);
        return;
    }
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !is_own_page(uri)) {
        log::warn(kGtkHostLog, "Mensagem de página de fora descartada ({})", label_);
        return;
    }
    auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string())
        return;
    const auto& what = kind->get_ref<const std::string&>();
    auto host = host_.lock();
    if (!host)
        return;

    if (what == "invoke") {
        auto id = message.find("id");
        if (id == message.end() || !id->is_number_integer())
            return;
        auto cmd = message.find("cmd");
        // Refers to `id` inside the message, so it may be used only before the id is moved into
        // handle_call(). Returning its void result lets each failed check answer and leave in one
        // statement.
        auto fail_call = [&](std::string_view why) {
            answer(page_, *id, false, Json(fmt::format("invalid call: {}", why)));
        };
        if (cmd == message.end() || !cmd->is_string())
            return fail_call("`cmd` must be a text");
        std::variant<Json, std::vector<std::uint8_t>> args;
        // `bytes` takes precedence: when it is present, `args` is not looked at.
        if (auto bytes = message.find("bytes"); bytes != message.end()) {
            if (!bytes->is_array())
                return fail_call("`bytes` must be a list of bytes");
            std::vector<std::uint8_t> body;
            body.reserve(bytes->size());
            for (const auto& b : *bytes) {
                // The parser keeps unsigned and signed integers apart, so each is tested in its
                // own type. 0 and 255 pass; 256, -1 and 1.5 refuse the whole call.
                bool in_range =
                    b.is_number_unsigned()
                        ? b.get<std::uint64_t>() <= 255
                        : b.is_number_integer() && b.get<std::int64_t>() >= 0 && b.get<std::int64_t>() <= 255;
                if (!in_range)
                    return fail_call("`bytes` must be a list of bytes");
                body.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
            }
            args = std::move(body);
        } else {
            auto a = message.find("args");
            // A call without arguments gets an empty object rather than null, so the receiver can
            // look up fields in the same way.
            args = a == message.end() ? Json::object() : std::move(*a);
        }
        // `page_` goes along so that the host can pass it back to answer(), which compares it with
        // the page shown by then.
        host->handle_call(*this, page_, std::move(*id), cmd->get<std::string>(), std::move(args));
    } else if (what == "drag") {
        begin_drag();
    } else if (what == "toggle-maximize") {
        toggle_maximize();
    } else if (what == "link") {
        auto url = message.find("url");
        if (url != message.end() && url->is_string())
            host->follow_link(url->get<std::string>());
    }
}

}  // namespace gtk

std::string bridge_script(std::string_view key) {
    std::string script(kBridgeScript);
    // Replaces the first placeholder only; a script without one is returned unchanged.
    if (auto at = script.find(kBridgeKeyPlaceholder); at != std::string::npos)
        script.replace(at, kBridgeKeyPlaceholder.size(), key);
    return script;
}

bool is_own_page(std::string_view uri) noexcept {
    if (!uri.starts_with(kOwnOrigin))
        return false;
    std::string_view rest = uri.substr(kOwnOrigin.size());
    // The prefix alone is not enough: the origin followed by `:80` or by more letters is a
    // different origin. Only the end of the text or the start of a path, query or fragment may
    // follow.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<NativeWindowFacts> native_window_facts(Window& window) {
    // A window of another kind makes the cast null, and one already destroyed is not alive; both
    // give nothing.
    auto* w = dynamic_cast<gtk::HostWindow*>(&window);
    if (w == nullptr || !w->alive())
        return std::nullopt;
    NativeWindowFacts facts;
    gtk_window_get_size(w->native(), &facts.width, &facts.height);
    facts.decorated = gtk_window_get_decorated(w->native()) != FALSE;
    facts.visible = gtk_widget_get_visible(GTK_WIDGET(w->native())) != FALSE;
    // Taken from the window's own flag, because GTK's resizable flag stays on even for a window
    // held at a fixed size by hints.
    facts.resizable = w->resizable();
    if (const char* title = gtk_window_get_title(w->native()))
        facts.title = title;
    if (const char* uri = webkit_web_view_get_uri(w->view()))
        facts.uri = uri;
    return facts;
}

}  // namespace vtx::platform
