// The desktop host's inside, shared by its two units: one window with its web view (gtk_window.cpp)
// and the application host that makes the windows, runs the loop and serves the pages
// (gtk_host.cpp). Every GTK and WebKit call of both happens on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/error.hpp"
#include "base/json.hpp"
#include "platform/gtk_host.hpp"
#include "platform/shell.hpp"

namespace vtx::platform::gtk {

inline constexpr std::string_view kGtkHostLog = "vantorix_lib::platform::gtk_host";

struct GObjectUnref {
    void operator()(gpointer p) const noexcept {
        if (p != nullptr)
            g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

inline std::string to_text(const Json& value) {
    return json::to_compact(value);
}

class HostWindow;

// The application host as its windows see it: the shell (its main thread) and what a window
// reports to it. The windows call these on the main thread.
class WindowOwner : public Shell {
  public:
    virtual void deliver(const std::string& label, WindowEventKind kind) = 0;
    // The window is destroyed and leaves the host's list.
    virtual void window_gone(const HostWindow& gone) = 0;
    // One call of a command from a page of `window`.
    virtual void handle_call(HostWindow& window,
                             std::uint64_t page,
                             Json id,
                             std::string name,
                             std::variant<Json, std::vector<std::uint8_t>> args) = 0;
    // A link the user followed out of the pages: opened outside when the link facility allows it.
    virtual void follow_link(std::string_view url) = 0;
};

// One window of this host: a GTK toplevel holding one web view. Its GTK parts are touched on the
// main thread only; operations called elsewhere are queued there, and the three queries answer
// from the state the window system last reported.
class HostWindow final : public Window, public std::enable_shared_from_this<HostWindow> {
  public:
    HostWindow(std::weak_ptr<WindowOwner> host, std::string label, std::string key, bool maximizable)
        : host_(std::move(host)), label_(std::move(label)), key_(std::move(key)), maximizable_(maximizable) {}

    [[nodiscard]] std::string label() const override { return label_; }

    Result<void> close() override;
    Result<void> minimize() override;
    Result<void> maximize() override;
    Result<void> unmaximize() override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_focus() override;
    Result<void> set_fullscreen(bool on) override;
    Result<void> set_decorations(bool on) override;
    Result<void> set_min_size(double width, double height) override;
    Result<void> set_size(double width, double height) override;
    Result<void> center() override;
    Result<void> set_resizable(bool on) override;
    Result<void> set_maximizable(bool on) override;
    [[nodiscard]] Result<bool> is_maximized() const override { return query(maximized_); }
    [[nodiscard]] Result<bool> is_minimized() const override { return query(iconified_); }
    [[nodiscard]] Result<bool> is_fullscreen() const override { return query(fullscreen_); }

    // ---- main thread ----

    Result<void> build(WebKitWebContext* context, const WindowConfig& config, const WindowIcon& icon);
    void paint_background(std::uint32_t rgb);
    [[nodiscard]] bool alive() const noexcept { return window_ != nullptr; }
    [[nodiscard]] WebKitWebView* view() const noexcept { return view_; }
    [[nodiscard]] GtkWindow* native() const noexcept { return window_; }
    // Whether the player may resize it (the state is read on the main thread, like `native`).
    [[nodiscard]] bool resizable() const noexcept { return resizable_; }

    // Runs a script in the page shown now.
    void run_script(const std::string& script);

    // The script that settles call `id`; made on the thread that answers, so that the main thread
    // only runs it.
    static std::string answer_script(const Json& id, bool ok, const Json& value);

    // Runs an answer script of the page generation `page`; one for a page that has gone is dropped.
    void answer(std::uint64_t page, const std::string& script);
    void answer(std::uint64_t page, const Json& id, bool ok, const Json& value);

    // The close button's path, also taken by close(): the close-requested event, then the window
    // goes (the close is never prevented).
    void close_requested();
    void destroy_now();

  private:
    static bool valid_size(double w, double h);
    static int to_pixels(double v);

    Result<void> gone() const;

    template <class Fn>
    Result<void> act(Fn fn);

    Result<bool> query(const std::atomic<bool>& flag) const;

    void apply_min_size(double width, double height);
    void schedule_geometry();
    void apply_geometry();
    void apply_size_hints();
    void apply_functions();
    void move_to_center();
    void begin_drag();
    void toggle_maximize();

    void on_message(WebKitJavascriptResult* result);
    void on_destroyed();

    // ---- signal handlers ----

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
    static void on_realize(GtkWidget*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*,
                                     WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_gone(WebKitWebView* view,
                                    WebKitWebProcessTerminationReason reason,
                                    gpointer self);

    std::weak_ptr<WindowOwner> host_;
    const std::string label_;
    const std::string key_;

    GtkWindow* window_ = nullptr;  // owned by GTK; null once destroyed
    bool geometry_scheduled_ = false;
    bool resize_pending_ = false;
    bool center_pending_ = false;
    WebKitWebView* view_ = nullptr;
    GObjectPtr<WebKitUserContentManager> content_;

    std::atomic<bool> destroyed_{false};
    std::atomic<bool> maximized_{false};
    std::atomic<bool> iconified_{false};
    std::atomic<bool> fullscreen_{false};
    bool maximizable_ = true;
    bool resizable_ = true;
    // The size last asked for (or, while the player may resize, last given by the window system);
    // a window that may not be resized is held at it.
    int want_width_ = 0, want_height_ = 0;
    bool closing_ = false;
    std::uint64_t page_ = 0;
    int x_ = 0, y_ = 0;
    int width_ = 0, height_ = 0;
    int min_width_ = 0, min_height_ = 0;
    bool configured_ = false;
    guint press_button_ = 0;
    int press_x_ = 0, press_y_ = 0;
    guint32 press_time_ = 0;
};

}  // namespace vtx::platform::gtk
