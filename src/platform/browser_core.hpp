// The browser host's inside, shared by its units: the window records (browser_windows.cpp), the
// shell and its life cycle (browser_host.cpp), the HTTP side (browser_http.cpp) and the event
// sockets (browser_events.cpp). Only Asio here: Beast stays in the two network units.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/error.hpp"
#include "platform/embedded_files.hpp"
#include "platform/shell.hpp"

namespace vtx::platform::browser {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr std::string_view kTarget = "vantorix_lib::platform::browser_host";

struct WindowState {
    std::string label;
    std::string page;
    double width = 0;
    double height = 0;
    double min_width = 0;
    double min_height = 0;
    bool resizable = true;
    bool maximizable = true;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool visible = true;
    bool decorated = false;
    bool focused = false;
};

// The record /__vtx/windows lists; `url` is where the window's page is served for that window.
[[nodiscard]] Json to_json(const WindowState& w, std::string_view url);
[[nodiscard]] bool valid_size(double w, double h);

// Completion of a detached coroutine: a failure that escaped it is logged, never rethrown.
[[nodiscard]] std::function<void(const std::exception_ptr&)> report(std::string_view what);

class Core;

// A window of this host: a record whose operations change it and report what a window system
// would report. Any thread may call it; the events are delivered on the loop thread.
class HostWindow final : public Window {
  public:
    HostWindow(std::weak_ptr<Core> core, WindowState state);

    [[nodiscard]] std::string label() const override { return state_.label; }  // never changes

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
    [[nodiscard]] Result<bool> is_maximized() const override;
    [[nodiscard]] Result<bool> is_minimized() const override;
    [[nodiscard]] Result<bool> is_fullscreen() const override;

    [[nodiscard]] std::optional<WindowState> snapshot() const;
    // Focus moves to this window (true) or away from it (false); answers whether it changed.
    bool set_focused(bool on);
    // Restores a minimised window before it takes the focus; answers whether it was minimised.
    bool restore();
    // Marks the window gone; answers false when it already was.
    bool mark_destroyed();

  private:
    using Events = std::vector<WindowEventKind>;

    Result<void> gone() const;
    Result<void> change(const std::function<void(WindowState&, Events&)>& fn);
    Result<bool> query(bool WindowState::*field) const;

    std::weak_ptr<Core> core_;
    mutable std::mutex mutex_;
    WindowState state_;
    bool destroyed_ = false;
};

struct HttpConnection;  // browser_net.hpp
struct EventSocket;     // browser_net.hpp

class Core final : public Shell, public std::enable_shared_from_this<Core> {
  public:
    Core(Handlers handlers, WindowConfig main, ServedPages pages);
    ~Core() override;

    Result<void> listen(std::uint16_t port);
    void handle_signals();
    // Runs the loop on the calling thread; `started` is called once setup and Ready have run.
    int run(std::ostream* announce, const std::function<void()>& started);

    [[nodiscard]] std::string url() const;  // "http://127.0.0.1:PORT/"
    [[nodiscard]] const std::string& token() const { return token_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }

    // ---- Shell ----
    void run_on_main(std::function<void()> fn) override;
    [[nodiscard]] bool on_main_thread() const override;
    void emit(std::string_view event, const Json& payload) override;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) override { return find(label); }
    Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
    Result<void> open_url(std::string_view url) override;
    void exit(int code) override;

    // ---- used by the windows ----
    // Delivers window events on the loop thread, later, as a window system does.
    void post_events(std::string label, std::vector<WindowEventKind> kinds);
    // Moves the focus to one window: the one that had it loses it.
    void focus(const std::string& label);
    // The user's close button: the close-requested event, then the window goes.
    void request_close(std::string label);

    // ---- used by the network units ----
    [[nodiscard]] std::shared_ptr<HostWindow> find(std::string_view label);
    [[nodiscard]] Json windows_json();
    [[nodiscard]] Json opened_json();
    // Where the page of window `label` is served; the page learns its label from the address.
    [[nodiscard]] std::string window_url(const WindowState& w) const;
    [[nodiscard]] const WindowConfig& main_config() const { return main_config_; }
    [[nodiscard]] const ServedPages& pages() const { return pages_; }
    [[nodiscard]] const Handlers& handlers() const { return handlers_; }
    [[nodiscard]] asio::io_context& io() { return ioc_; }
    [[nodiscard]] bool stopping() const { return stopping_.load(); }

    // browser_http.cpp
    asio::awaitable<void> accept_loop();
    // Closes the HTTP connections (all, or only those waiting for a request), each on its strand.
    void close_connections(bool idle_only);

    // browser_events.cpp (serve_events, in browser_net.hpp, adds the sockets here)
    [[nodiscard]] std::vector<std::weak_ptr<EventSocket>>& event_sockets() { return sockets_; }
    void broadcast(std::shared_ptr<const std::string> message, std::optional<std::string> label);
    // Asks every event socket to end (after what it has queued), or cuts them off at once.
    void close_event_sockets(bool at_once);

    // Counts a coroutine that still serves a peer, on any thread: the loop ends early only once
    // none is left.
    struct LiveGuard {
        explicit LiveGuard(Core& c) : core(c) { ++core.live_; }
        ~LiveGuard() { core.coroutine_ended(); }
        LiveGuard(const LiveGuard&) = delete;
        LiveGuard& operator=(const LiveGuard&) = delete;
        Core& core;
    };

  private:
    void deliver_event(const std::string& label, WindowEventKind kind);
    void destroy(const std::string& label);
    void request_exit(int code);
    void begin_shutdown();
    // What the grace period cut off: the peers see the end now, not when the host is destroyed.
    void close_everything();
    // Once nothing is served any more, the loop may end without waiting out the grace period.
    // Loop thread only.
    void maybe_finish();
    // What a LiveGuard ends with: the last one hands maybe_finish to the loop.
    void coroutine_ended();

    // A connection served on the task runtime: counted from its spawn until its coroutine is gone,
    // whether it ever started or not, with the host kept alive for it meanwhile.
    class ConnectionHold {
      public:
        explicit ConnectionHold(std::shared_ptr<Core> core);
        ConnectionHold(ConnectionHold&& other) noexcept = default;
        ConnectionHold& operator=(ConnectionHold&&) = delete;
        ~ConnectionHold();

      private:
        std::shared_ptr<Core> core_;
    };

    // browser_http.cpp: drops the connection that has waited longest for a request (closed on its
    // strand a moment later); null when every connection is busy.
    std::shared_ptr<HttpConnection> evict_idle_connection();
    [[nodiscard]] std::size_t open_connections();
    // One connection, served on its strand of the task runtime.
    asio::awaitable<void> serve(ConnectionHold hold, std::shared_ptr<HttpConnection> conn);
    // Waits, a bounded time, until no connection is served on the task runtime any more.
    void wait_for_connections();

    Handlers handlers_;
    WindowConfig main_config_;
    const ServedPages pages_;
    std::string token_;
    std::uint16_t port_ = 0;
    std::size_t max_connections_ = 0;
    std::atomic<std::thread::id> main_thread_{};
    std::atomic<int> exit_code_{0};
    std::atomic<bool> started_{false};

    mutable std::mutex windows_mutex_;
    std::vector<std::shared_ptr<HostWindow>> windows_;  // in creation order
    std::mutex opened_mutex_;
    std::deque<std::string> opened_;  // the latest addresses only

    std::atomic<bool> stopping_{false};
    std::atomic<bool> tearing_down_{false};
    std::atomic<int> live_{0};
    // The connections served on the task runtime, which the end of the loop waits for.
    std::mutex serving_mutex_;
    std::condition_variable serving_ended_;
    int serving_ = 0;

    // Loop thread only.
    bool exit_requested_ = false;
    std::vector<std::weak_ptr<HttpConnection>> connections_;
    std::vector<std::weak_ptr<EventSocket>> sockets_;

    // Declared last so that they go first: the objects that hold pending work need the rest above.
    asio::io_context ioc_{1};
    tcp::acceptor acceptor_{ioc_};
    asio::steady_timer grace_{ioc_};
    std::optional<asio::signal_set> signals_;
};

}  // namespace vtx::platform::browser
