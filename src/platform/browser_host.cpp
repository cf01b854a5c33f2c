#include "platform/browser_host.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "platform/browser_bridge_script.hpp"
#include "platform/embedded_files.hpp"

namespace vtx::platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "vantorix_lib::platform::browser_host";
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t kTokenLength = 43;                 // about 256 bits of letters and digits
constexpr std::uint64_t kMaxBody = 64ull * 1024 * 1024;  // raw uploads (skins, capes) stay far below
constexpr auto kIdleTimeout = 300s;                      // a keep-alive connection without a request
constexpr auto kWriteTimeout = 60s;
constexpr auto kShutdownGrace = 2s;              // answers still owed when the loop ends get this long
constexpr std::size_t kMaxQueuedEvents = 10000;  // a socket that falls this far behind is dropped

using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

std::string to_text(const Json& value) {
    return json::to_compact(value);
}

// Compares without leaking, through the time taken, how much of a guess was right.
bool token_matches(std::string_view given, std::string_view token) {
    return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

struct Target {
    std::string_view path;
    std::string_view query;
};

Target split_target(std::string_view target) {
    auto q = target.find('?');
    if (q == std::string_view::npos)
        return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}

Response make_response(const Request& req, bhttp::status status, std::string body, std::string_view type) {
    Response res{status, req.version()};
    res.set(bhttp::field::server, "Vantorix");
    res.set(bhttp::field::content_type, type);
    res.set(bhttp::field::cache_control, "no-store");
    res.body() = std::move(body);
    return res;
}

Response json_response(const Request& req, bhttp::status status, const Json& body) {
    return make_response(req, status, to_text(body), "application/json");
}

Response answer_response(const Request& req, bool ok, Json value) {
    Json body = Json::object();
    body[ok ? "ok" : "err"] = std::move(value);
    return json_response(req, bhttp::status::ok, body);
}

Response unauthorized(const Request& req) {
    auto res = json_response(req, bhttp::status::unauthorized, Json{{"err", "unauthorized"}});
    res.set(bhttp::field::www_authenticate, "Bearer");
    return res;
}

Response not_found(const Request& req) {
    return make_response(req, bhttp::status::not_found, "not found\n", "text/plain; charset=utf-8");
}

Response method_not_allowed(const Request& req, std::string_view allow) {
    auto res = make_response(req, bhttp::status::method_not_allowed, "method not allowed\n",
                             "text/plain; charset=utf-8");
    res.set(bhttp::field::allow, allow);
    return res;
}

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

Json to_json(const WindowState& w) {
    return Json{{"label", w.label},           {"page", w.page},
                {"width", w.width},           {"height", w.height},
                {"min_width", w.min_width},   {"min_height", w.min_height},
                {"resizable", w.resizable},   {"maximizable", w.maximizable},
                {"maximized", w.maximized},   {"minimized", w.minimized},
                {"fullscreen", w.fullscreen}, {"visible", w.visible},
                {"decorated", w.decorated},   {"focused", w.focused}};
}

bool valid_size(double w, double h) {
    return std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0;
}

// Completion of a detached coroutine: a failure that escaped it is logged, never rethrown.
auto report(std::string_view what) {
    return [what](const std::exception_ptr& e) {
        if (!e)
            return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            log::error(kTarget, "browser host {}: {}", what, ex.what());
        } catch (...) {
            log::error(kTarget, "browser host {}: unknown failure", what);
        }
    };
}

class Core;

// A window of this host: a record whose operations change it and report what a window system
// would report. Any thread may call it; the events are delivered on the loop thread.
class HostWindow final : public Window {
  public:
    HostWindow(std::weak_ptr<Core> core, WindowState state)
        : core_(std::move(core)), state_(std::move(state)) {}

    [[nodiscard]] std::string label() const override { return state_.label; }  // never changes

    Result<void> close() override;
    Result<void> minimize() override {
        return change([](WindowState& s, Events& ev) {
            s.minimized = true;
            ev.push_back(WindowEventKind::Resized);
            if (s.focused) {
                s.focused = false;
                ev.push_back(WindowEventKind::Unfocused);
            }
        });
    }
    Result<void> maximize() override {
        return change([](WindowState& s, Events& ev) {
            s.maximized = true;
            s.minimized = false;
            ev.push_back(WindowEventKind::Resized);
        });
    }
    Result<void> unmaximize() override {
        return change([](WindowState& s, Events& ev) {
            s.maximized = false;
            s.minimized = false;
            ev.push_back(WindowEventKind::Resized);
        });
    }
    Result<void> show() override {
        return change([](WindowState& s, Events&) { s.visible = true; });
    }
    Result<void> hide() override {
        return change([](WindowState& s, Events& ev) {
            s.visible = false;
            if (s.focused) {
                s.focused = false;
                ev.push_back(WindowEventKind::Unfocused);
            }
        });
    }
    Result<void> set_focus() override;
    Result<void> set_fullscreen(bool on) override {
        return change([on](WindowState& s, Events& ev) {
            if (s.fullscreen == on)
                return;
            s.fullscreen = on;
            ev.push_back(WindowEventKind::Resized);
        });
    }
    Result<void> set_decorations(bool on) override {
        return change([on](WindowState& s, Events&) { s.decorated = on; });
    }
    Result<void> set_min_size(double width, double height) override {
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
    Result<void> set_size(double width, double height) override {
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
    Result<void> center() override {
        return change([](WindowState&, Events& ev) { ev.push_back(WindowEventKind::Moved); });
    }
    Result<void> set_resizable(bool on) override {
        return change([on](WindowState& s, Events&) { s.resizable = on; });
    }
    Result<void> set_maximizable(bool on) override {
        return change([on](WindowState& s, Events&) { s.maximizable = on; });
    }
    [[nodiscard]] Result<bool> is_maximized() const override {
        return query([](const WindowState& s) { return s.maximized; });
    }
    [[nodiscard]] Result<bool> is_minimized() const override {
        return query([](const WindowState& s) { return s.minimized; });
    }
    [[nodiscard]] Result<bool> is_fullscreen() const override {
        return query([](const WindowState& s) { return s.fullscreen; });
    }

    [[nodiscard]] std::optional<WindowState> snapshot() const {
        std::lock_guard lock(mutex_);
        if (destroyed_)
            return std::nullopt;
        return state_;
    }
    // Focus moves to this window (true) or away from it (false); answers whether it changed.
    bool set_focused(bool on) {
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
    // Restores a minimised window before it takes the focus; answers whether it was minimised.
    bool restore() {
        std::lock_guard lock(mutex_);
        if (destroyed_ || !state_.minimized)
            return false;
        state_.minimized = false;
        return true;
    }
    // Marks the window gone; answers false when it already was.
    bool mark_destroyed() {
        std::lock_guard lock(mutex_);
        if (destroyed_)
            return false;
        destroyed_ = true;
        state_.focused = false;
        return true;
    }

  private:
    using Events = std::vector<WindowEventKind>;

    Result<void> gone() const { return failf("the window {} is closed", state_.label); }

    template <class Fn>
    Result<void> change(Fn fn);

    template <class Fn>
    Result<bool> query(Fn fn) const {
        std::lock_guard lock(mutex_);
        if (destroyed_)
            return failf("the window {} is closed", state_.label);
        return fn(state_);
    }

    std::weak_ptr<Core> core_;
    mutable std::mutex mutex_;
    WindowState state_;
    bool destroyed_ = false;
};

// One HTTP connection, known to the host so that shutdown can end the idle ones.
struct HttpConnection {
    explicit HttpConnection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    bool idle = true;
};

// One page's event socket: events queue up here and a writer drains them in order.
struct EventSocket {
    EventSocket(beast::tcp_stream stream, asio::any_io_executor ex, std::optional<std::string> window)
        : ws(std::move(stream)), signal(ex), window(std::move(window)) {}
    websocket::stream<beast::tcp_stream> ws;
    std::deque<std::shared_ptr<const std::string>> queue;
    asio::steady_timer signal;
    std::optional<std::string> window;  // when set, events for other windows are not sent
    bool open = true;
    bool closing = false;
};

// Where the answer of one page call lands; touched on the loop thread only.
struct AnswerSlot {
    bool done = false;
    bool ok = false;
    Json value;
    asio::steady_timer* waiter = nullptr;
};

class Core final : public Shell, public std::enable_shared_from_this<Core> {
  public:
    Core(Handlers handlers, WindowConfig main, ServedPages pages)
        : handlers_(std::move(handlers)), main_config_(std::move(main)), pages_(std::move(pages)) {
        if (main_config_.label.empty())
            main_config_.label = "main";
    }

    ~Core() override { tearing_down_ = true; }

    Result<void> listen(std::uint16_t port) {
        auto token = random::random_token(kTokenLength);
        if (!token)
            return fail(token.error().context("cannot create the access token"));
        token_ = std::move(*token);
        beast::error_code ec;
        tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor_.bind(endpoint, ec);
        if (!ec)
            acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            return failf("cannot listen on 127.0.0.1:{}: {}", port, ec.message());
        port_ = acceptor_.local_endpoint(ec).port();
        if (ec)
            return failf("cannot read the listening port: {}", ec.message());
        // The main window exists from the start, before setup runs.
        if (auto main = create_window(main_config_); !main)
            return fail(main.error());
        return {};
    }

    void handle_signals() {
        signals_.emplace(ioc_, SIGINT, SIGTERM);
        signals_->async_wait([this](const beast::error_code& ec, int) {
            if (!ec)
                exit(0);
        });
    }

    // Runs the loop on the calling thread; `started` is called once setup and Ready have run.
    int run(std::ostream* announce, const std::function<void()>& started) {
        main_thread_.store(std::this_thread::get_id());
        asio::post(ioc_, [this, announce, &started] {
            if (handlers_.setup)
                handlers_.setup(*this);
            if (!exit_requested_) {
                asio::co_spawn(ioc_, accept_loop(), report("accept"));
                if (announce != nullptr) {
                    *announce << to_text(Json{{"url", url()}, {"token", token_}}) << '\n';
                    announce->flush();
                }
            }
            if (handlers_.run_event)
                handlers_.run_event(*this, RunEventKind::Ready);
            started_.store(true);
            // The main window takes the focus when it appears, as on a desktop.
            if (auto w = window(main_config_.label); w && main_config_.visible)
                focus(w->label());
            // After the focus events above have been delivered.
            if (started)
                asio::post(ioc_, started);
        });
        ioc_.run();
        close_everything();
        if (handlers_.run_event)
            handlers_.run_event(*this, RunEventKind::Exit);
        // The loop is gone; a later thread could get this thread's id.
        main_thread_.store(std::thread::id{});
        return exit_code_.load();
    }

    [[nodiscard]] std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }
    [[nodiscard]] const std::string& token() const { return token_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }

    // ---- Shell ----

    void run_on_main(std::function<void()> fn) override {
        if (on_main_thread()) {
            fn();
        } else {
            asio::post(ioc_, std::move(fn));
        }
    }

    [[nodiscard]] bool on_main_thread() const override {
        return main_thread_.load() == std::this_thread::get_id();
    }

    void emit(std::string_view event, const Json& payload) override {
        broadcast(std::make_shared<const std::string>(to_text(Json{{"event", event}, {"payload", payload}})),
                  std::nullopt);
    }

    void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        broadcast(std::make_shared<const std::string>(
                      to_text(Json{{"event", event}, {"payload", payload}, {"window", label}})),
                  std::string(label));
    }

    [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) override { return find(label); }

    Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override {
        if (config.label.empty())
            return fail("a window needs a label");
        if (!valid_size(config.width, config.height) || !valid_size(config.min_width, config.min_height)) {
            return failf("invalid size for the window {}", config.label);
        }
        WindowState s;
        s.label = config.label;
        s.page = config.page;
        s.min_width = config.min_width;
        s.min_height = config.min_height;
        s.width = std::max(config.width, config.min_width);
        s.height = std::max(config.height, config.min_height);
        s.resizable = config.resizable;
        s.maximizable = config.maximizable;
        s.visible = config.visible;
        s.decorated = config.decorations;
        auto w = std::make_shared<HostWindow>(weak_from_this(), std::move(s));
        {
            std::lock_guard lock(windows_mutex_);
            for (const auto& existing : windows_) {
                if (existing->label() == config.label) {
                    return failf("a window labelled {} already exists", config.label);
                }
            }
            windows_.push_back(w);
        }
        // Windows created later take the focus like the first one does when the loop starts.
        if (config.visible && started_.load())
            focus(config.label);
        return w;
    }

    Result<void> open_url(std::string_view url) override {
        // The application's link pattern decides: http, https, mailto and tel addresses only.
        if (!pages_.link_allowed || !pages_.link_allowed(url))
            return failf("refused to open {}: only http, https, mailto and tel addresses open", url);
        std::lock_guard lock(opened_mutex_);
        opened_.emplace_back(url);
        return {};
    }

    void exit(int code) override {
        run_on_main([this, code] { request_exit(code); });
    }

    // ---- used by the windows ----

    // Delivers window events on the loop thread, later, as a window system does.
    void post_events(std::string label, std::vector<WindowEventKind> kinds) {
        if (kinds.empty())
            return;
        asio::post(ioc_, [this, label = std::move(label), kinds = std::move(kinds)] {
            for (auto kind : kinds)
                deliver_event(label, kind);
        });
    }

    // Moves the focus to one window: the one that had it loses it.
    void focus(const std::string& label) {
        std::vector<std::pair<std::string, WindowEventKind>> events;
        {
            std::lock_guard lock(windows_mutex_);
            for (const auto& w : windows_) {
                if (w->label() == label) {
                    if (w->restore())
                        events.emplace_back(label, WindowEventKind::Resized);
                    if (w->set_focused(true))
                        events.emplace_back(label, WindowEventKind::Focused);
                } else if (w->set_focused(false)) {
                    events.emplace_back(w->label(), WindowEventKind::Unfocused);
                }
            }
        }
        // Losing the focus is reported before another window gains it.
        std::stable_partition(events.begin(), events.end(),
                              [](const auto& e) { return e.second == WindowEventKind::Unfocused; });
        for (auto& [l, kind] : events)
            post_events(l, {kind});
    }

    // The user's close button: the close-requested event, then the window goes.
    void request_close(std::string label) {
        asio::post(ioc_, [this, label = std::move(label)] {
            if (!find(label))
                return;
            deliver_event(label, WindowEventKind::CloseRequested);
            destroy(label);
            bool none_left;
            {
                std::lock_guard lock(windows_mutex_);
                none_left = windows_.empty();
            }
            // The last window gone ends the application, as on a desktop.
            if (none_left)
                request_exit(0);
        });
    }

  private:
    // ---- loop-thread parts ----

    std::shared_ptr<HostWindow> find(std::string_view label) {
        std::lock_guard lock(windows_mutex_);
        for (const auto& w : windows_) {
            if (w->label() == label)
                return w;
        }
        return nullptr;
    }

    void deliver_event(const std::string& label, WindowEventKind kind) {
        if (handlers_.window_event)
            handlers_.window_event(*this, WindowEvent{label, kind});
    }

    void destroy(const std::string& label) {
        std::shared_ptr<HostWindow> w;
        {
            std::lock_guard lock(windows_mutex_);
            auto it = std::ranges::find_if(windows_, [&](const auto& x) { return x->label() == label; });
            if (it == windows_.end())
                return;
            w = *it;
            windows_.erase(it);
        }
        if (w->mark_destroyed())
            deliver_event(label, WindowEventKind::Destroyed);
    }

    void request_exit(int code) {
        if (exit_requested_)
            return;
        exit_requested_ = true;
        exit_code_.store(code);
        if (handlers_.run_event)
            handlers_.run_event(*this, RunEventKind::ExitRequested);
        // Windows still open go with the application; what is queued before this still runs.
        asio::post(ioc_, [this] {
            std::vector<std::string> labels;
            {
                std::lock_guard lock(windows_mutex_);
                for (const auto& w : windows_)
                    labels.push_back(w->label());
            }
            for (const auto& l : labels)
                destroy(l);
            begin_shutdown();
        });
    }

    void begin_shutdown() {
        stopping_ = true;
        beast::error_code ignored;
        acceptor_.close(ignored);
        if (signals_)
            signals_->cancel(ignored);
        for (auto& weak : sockets_) {
            if (auto s = weak.lock()) {
                s->closing = true;
                s->signal.cancel();
            }
        }
        for (auto& weak : connections_) {
            if (auto c = weak.lock(); c && c->idle)
                c->stream.socket().close(ignored);
        }
        grace_.expires_after(kShutdownGrace);
        grace_.async_wait([this](const beast::error_code& ec) {
            if (!ec)
                ioc_.stop();
        });
        maybe_finish();
    }

    // What the grace period cut off: the peers see the end now, not when the host is destroyed.
    void close_everything() {
        stopping_ = true;
        beast::error_code ignored;
        acceptor_.close(ignored);
        for (auto& weak : sockets_) {
            if (auto s = weak.lock())
                beast::get_lowest_layer(s->ws).socket().close(ignored);
        }
        for (auto& weak : connections_) {
            if (auto c = weak.lock())
                c->stream.socket().close(ignored);
        }
    }

    // Once nothing is served any more, the loop may end without waiting out the grace period.
    void maybe_finish() {
        if (tearing_down_ || !stopping_ || live_ > 0)
            return;
        grace_.cancel();
    }

    struct LiveGuard {
        explicit LiveGuard(Core& c) : core(c) { ++core.live_; }
        ~LiveGuard() {
            --core.live_;
            core.maybe_finish();
        }
        LiveGuard(const LiveGuard&) = delete;
        LiveGuard& operator=(const LiveGuard&) = delete;
        Core& core;
    };

    void broadcast(std::shared_ptr<const std::string> message, std::optional<std::string> label) {
        run_on_main([this, message = std::move(message), label = std::move(label)] {
            std::erase_if(sockets_, [](const auto& w) { return w.expired(); });
            for (auto& weak : sockets_) {
                auto s = weak.lock();
                if (!s || !s->open || s->closing)
                    continue;
                if (label && s->window && *s->window != *label)
                    continue;
                if (s->queue.size() >= kMaxQueuedEvents) {
                    // A page that reads nothing must not make the host hold every event forever.
                    beast::error_code ignored;
                    beast::get_lowest_layer(s->ws).socket().close(ignored);
                    s->open = false;
                    continue;
                }
                s->queue.push_back(message);
                s->signal.cancel();
            }
        });
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(kNoThrow);
            if (stopping_ || ec == asio::error::operation_aborted)
                co_return;
            if (ec) {
                // Out of descriptors and the like: breathe instead of spinning.
                asio::steady_timer pause(ioc_, 50ms);
                co_await pause.async_wait(kNoThrow);
                continue;
            }
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            asio::co_spawn(ioc_, serve(std::move(socket)), report("connection"));
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        LiveGuard live(*this);
        auto conn = std::make_shared<HttpConnection>(std::move(socket));
        std::erase_if(connections_, [](const auto& w) { return w.expired(); });
        connections_.push_back(conn);
        beast::flat_buffer buffer;
        for (;;) {
            if (stopping_)
                break;
            bhttp::request_parser<bhttp::string_body> parser;
            parser.body_limit(kMaxBody);
            conn->idle = true;
            conn->stream.expires_after(kIdleTimeout);
            auto [ec, n] = co_await bhttp::async_read(conn->stream, buffer, parser, kNoThrow);
            conn->idle = false;
            conn->stream.expires_never();
            if (ec) {
                if (ec == bhttp::error::body_limit) {
                    Request req;
                    auto res =
                        make_response(req, bhttp::status::payload_too_large, "too large\n", "text/plain");
                    res.keep_alive(false);
                    res.prepare_payload();
                    conn->stream.expires_after(kWriteTimeout);
                    co_await bhttp::async_write(conn->stream, res, kNoThrow);
                }
                break;
            }
            Request req = parser.release();
            if (websocket::is_upgrade(req)) {
                if (split_target(req.target()).path == "/__vtx/events") {
                    conn->idle = false;
                    co_await serve_events(std::move(conn->stream), std::move(req));
                    co_return;
                }
            }
            bool keep_alive = req.keep_alive();
            Response res = co_await route(req);
            res.keep_alive(keep_alive && !stopping_);
            res.prepare_payload();
            conn->stream.expires_after(kWriteTimeout);
            auto [wec, wn] = co_await bhttp::async_write(conn->stream, res, kNoThrow);
            if (wec || !res.keep_alive())
                break;
        }
        beast::error_code ignored;
        conn->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    // Every path the host answers. The pages' own files will be served from the fall-through.
    asio::awaitable<Response> route(const Request& req) {
        auto [path, query] = split_target(req.target());
        if (path == "/__vtx/invoke") {
            if (req.method() != bhttp::verb::post)
                co_return method_not_allowed(req, "POST");
            if (!bearer_ok(req))
                co_return unauthorized(req);
            co_return co_await invoke(req);
        }
        if (path == "/__vtx/windows") {
            if (req.method() != bhttp::verb::get)
                co_return method_not_allowed(req, "GET");
            if (!bearer_ok(req))
                co_return unauthorized(req);
            co_return json_response(req, bhttp::status::ok, windows_json());
        }
        if (path == "/__vtx/opened") {
            if (req.method() != bhttp::verb::get)
                co_return method_not_allowed(req, "GET");
            if (!bearer_ok(req))
                co_return unauthorized(req);
            Json list = Json::array();
            {
                std::lock_guard lock(opened_mutex_);
                for (const auto& u : opened_)
                    list.push_back(u);
            }
            co_return json_response(req, bhttp::status::ok, list);
        }
        if (path == "/__vtx/close") {
            if (req.method() != bhttp::verb::post)
                co_return method_not_allowed(req, "POST");
            if (!bearer_ok(req))
                co_return unauthorized(req);
            std::string label = text::query_param(query, "window").value_or(main_config_.label);
            auto w = find(label);
            if (!w)
                co_return json_response(req, bhttp::status::not_found, Json{{"err", "no window " + label}});
            request_close(label);
            co_return answer_response(req, true, nullptr);
        }
        if (path == "/__vtx/events") {
            // Reached only by a request that is not a WebSocket upgrade.
            if (!query_token_ok(query))
                co_return unauthorized(req);
            co_return make_response(req, bhttp::status::upgrade_required, "WebSocket only\n", "text/plain");
        }
        if (req.method() == bhttp::verb::get || req.method() == bhttp::verb::head)
            co_return page_file(req);
        co_return not_found(req);
    }

    // The pages' own files, answered as the desktop window's scheme answers them, with the bridge
    // script put in front of every HTML page. Only requests naming this host are served, so a page
    // of another site rebound to 127.0.0.1 cannot read the token out of a page.
    Response page_file(const Request& req) {
        const std::string origin = fmt::format("http://127.0.0.1:{}", port_);
        const std::string_view host = req[bhttp::field::host];
        if (host != origin.substr(7) && host != fmt::format("localhost:{}", port_)) {
            return make_response(req, bhttp::status::forbidden, "forbidden\n", "text/plain; charset=utf-8");
        }
        if (pages_.files == nullptr)
            return not_found(req);
        auto asset = resolve_asset(*pages_.files, std::string_view(req.target().data(), req.target().size()),
                                   origin, pages_.content_security_policy);
        if (!asset)
            return not_found(req);
        std::string body = std::move(asset->bytes);
        if (asset->content_type.starts_with("text/html")) {
            std::string script(kBrowserBridgeScript);
            script.replace(script.find(kBrowserBridgeTokenPlaceholder), kBrowserBridgeTokenPlaceholder.size(),
                           token_);
            // Before the page's own scripts: right after <head> when there is one, else in front.
            std::size_t at = body.find("<head>");
            body.insert(at == std::string::npos ? 0 : at + 6, script);
        }
        Response res = make_response(req, bhttp::status::ok, std::move(body), asset->content_type);
        for (const auto& [name, value] : asset->headers) {
            if (name != "Content-Type")
                res.set(name, value);
        }
        return res;
    }

    bool bearer_ok(const Request& req) const {
        auto it = req.find(bhttp::field::authorization);
        if (it == req.end())
            return false;
        std::string_view value = it->value();
        constexpr std::string_view kScheme = "Bearer ";
        if (!text::ascii_istarts_with(value, kScheme))
            return false;
        return token_matches(value.substr(kScheme.size()), token_);
    }

    bool query_token_ok(std::string_view query) const {
        auto given = text::query_param(query, "token");
        return given && token_matches(*given, token_);
    }

    Json windows_json() {
        Json list = Json::array();
        std::lock_guard lock(windows_mutex_);
        for (const auto& w : windows_) {
            if (auto s = w->snapshot())
                list.push_back(to_json(*s));
        }
        return list;
    }

    class HttpResponder final : public Responder {
      public:
        HttpResponder(std::shared_ptr<Core> core, std::shared_ptr<AnswerSlot> slot)
            : core_(std::move(core)), slot_(std::move(slot)) {}
        ~HttpResponder() override {
            // A call dropped without an answer would leave the page waiting for ever.
            if (!answered())
                reject("the command ended without an answer");
        }

      protected:
        void deliver(bool ok, Json value) override {
            core_->run_on_main([slot = slot_, ok, value = std::move(value)]() mutable {
                if (slot->done)
                    return;
                slot->done = true;
                slot->ok = ok;
                slot->value = std::move(value);
                if (slot->waiter != nullptr)
                    slot->waiter->cancel();
            });
        }

      private:
        std::shared_ptr<Core> core_;
        std::shared_ptr<AnswerSlot> slot_;
    };

    asio::awaitable<Response> invoke(const Request& req) {
        std::string name;
        std::variant<Json, std::vector<std::uint8_t>> args;
        auto type = req[bhttp::field::content_type];
        if (text::ascii_istarts_with(type, "application/octet-stream")) {
            // A raw byte body: the command's name travels in a header.
            auto cmd = req["X-Vtx-Cmd"];
            if (cmd.empty())
                co_return answer_response(req, false, "a raw body needs the X-Vtx-Cmd header");
            name = std::string(cmd);
            const auto& body = req.body();
            args = std::vector<std::uint8_t>(body.begin(), body.end());
        } else {
            auto parsed = json::parse(req.body());
            if (!parsed)
                co_return answer_response(req, false, "invalid call: " + parsed.error().render());
            Json& call = *parsed;
            if (!call.is_object())
                co_return answer_response(req, false, "invalid call: expected an object");
            auto cmd = call.find("cmd");
            if (cmd == call.end() || !cmd->is_string()) {
                co_return answer_response(req, false, "invalid call: `cmd` must be a text");
            }
            name = cmd->get<std::string>();
            auto a = call.find("args");
            args = a == call.end() ? Json::object() : std::move(*a);
        }
        std::string label = std::string(req["X-Vtx-Window"]);
        if (label.empty())
            label = main_config_.label;

        auto slot = std::make_shared<AnswerSlot>();
        auto responder = std::make_shared<HttpResponder>(shared_from_this(), slot);
        bool handled = false;
        if (handlers_.invoke) {
            handled = handlers_.invoke(CommandCall{name, std::move(args), responder, std::move(label)});
        }
        if (!handled)
            responder->reject(fmt::format("Command {} not found", name));
        responder.reset();

        while (!slot->done) {
            asio::steady_timer waiter(ioc_, asio::steady_timer::time_point::max());
            slot->waiter = &waiter;
            co_await waiter.async_wait(kNoThrow);
            slot->waiter = nullptr;
        }
        co_return answer_response(req, slot->ok, std::move(slot->value));
    }

    asio::awaitable<void> serve_events(beast::tcp_stream stream, Request req) {
        auto [path, query] = split_target(req.target());
        if (!query_token_ok(query)) {
            auto res = unauthorized(req);
            res.keep_alive(false);
            res.prepare_payload();
            stream.expires_after(kWriteTimeout);
            co_await bhttp::async_write(stream, res, kNoThrow);
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        auto sock = std::make_shared<EventSocket>(std::move(stream), ioc_.get_executor(),
                                                  text::query_param(query, "window"));
        sock->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        sock->ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(bhttp::field::server, "Vantorix"); }));
        // Known before the handshake answer goes out: an event emitted once the page sees the socket
        // open is never missed.
        if (stopping_)
            sock->closing = true;
        sockets_.push_back(sock);
        auto [ec] = co_await sock->ws.async_accept(req, kNoThrow);
        if (ec) {
            sock->open = false;
            co_return;
        }
        sock->ws.text(true);
        asio::co_spawn(ioc_, read_events(sock), report("event socket"));
        for (;;) {
            if (!sock->queue.empty()) {
                auto message = sock->queue.front();
                sock->queue.pop_front();
                auto [wec, n] = co_await sock->ws.async_write(asio::buffer(*message), kNoThrow);
                if (wec)
                    break;
                continue;
            }
            if (!sock->open || sock->closing)
                break;
            sock->signal.expires_at(asio::steady_timer::time_point::max());
            co_await sock->signal.async_wait(kNoThrow);
        }
        if (sock->open) {
            co_await sock->ws.async_close(websocket::close_code::going_away, kNoThrow);
        }
        sock->open = false;
    }

    // Pages send nothing on this socket; reading keeps the control frames going and sees the end.
    asio::awaitable<void> read_events(std::shared_ptr<EventSocket> sock) {
        LiveGuard live(*this);
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await sock->ws.async_read(buffer, kNoThrow);
            if (ec)
                break;
            buffer.consume(buffer.size());
        }
        sock->open = false;
        sock->signal.cancel();
    }

    Handlers handlers_;
    WindowConfig main_config_;
    const ServedPages pages_;
    std::string token_;
    std::uint16_t port_ = 0;
    std::atomic<std::thread::id> main_thread_{};
    std::atomic<int> exit_code_{0};
    std::atomic<bool> started_{false};

    mutable std::mutex windows_mutex_;
    std::vector<std::shared_ptr<HostWindow>> windows_;  // in creation order
    std::mutex opened_mutex_;
    std::vector<std::string> opened_;

    // Loop thread only.
    bool exit_requested_ = false;
    bool stopping_ = false;
    bool tearing_down_ = false;
    int live_ = 0;
    std::vector<std::weak_ptr<HttpConnection>> connections_;
    std::vector<std::weak_ptr<EventSocket>> sockets_;

    // Declared last so that they go first: the objects that hold pending work need the rest above.
    asio::io_context ioc_{1};
    tcp::acceptor acceptor_{ioc_};
    asio::steady_timer grace_{ioc_};
    std::optional<asio::signal_set> signals_;

    friend class HostWindow;
};

template <class Fn>
Result<void> HostWindow::change(Fn fn) {
    Events events;
    {
        std::lock_guard lock(mutex_);
        if (destroyed_)
            return gone();
        fn(state_, events);
    }
    if (auto core = core_.lock())
        core->post_events(state_.label, std::move(events));
    return {};
}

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

}  // namespace

// ---- BrowserHost ----

struct BrowserHost::Impl {
    std::shared_ptr<Core> core;
    std::thread thread;
    int code = 0;
};

BrowserHost::BrowserHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BrowserHost::~BrowserHost() {
    if (impl_ && impl_->thread.joinable())
        stop(0);
}

Result<std::unique_ptr<BrowserHost>> BrowserHost::start(BrowserHostOptions options, Handlers handlers) {
    auto impl = std::make_unique<Impl>();
    impl->core =
        std::make_shared<Core>(std::move(handlers), std::move(options.main_window), std::move(options.pages));
    if (auto listening = impl->core->listen(options.port); !listening)
        return fail(listening.error());
    auto started = std::make_shared<std::promise<void>>();
    auto ready = started->get_future();
    std::ostream* announce = options.announce;
    impl->thread = std::thread([core = impl->core, announce, started, &code = impl->code] {
        bool signalled = false;
        code = core->run(announce, [&] {
            signalled = true;
            started->set_value();
        });
        if (!signalled)
            started->set_value();
    });
    ready.wait();
    return std::unique_ptr<BrowserHost>(new BrowserHost(std::move(impl)));
}

std::string BrowserHost::url() const {
    return impl_->core->url();
}
std::string BrowserHost::token() const {
    return impl_->core->token();
}
std::uint16_t BrowserHost::port() const {
    return impl_->core->port();
}
Shell& BrowserHost::shell() {
    return *impl_->core;
}

int BrowserHost::wait() {
    if (impl_->thread.joinable())
        impl_->thread.join();
    return impl_->code;
}

int BrowserHost::stop(int code) {
    impl_->core->exit(code);
    return wait();
}

int run_browser_host(const BrowserHostOptions& options, Handlers handlers) {
    auto core = std::make_shared<Core>(std::move(handlers), options.main_window, options.pages);
    if (auto listening = core->listen(options.port); !listening) {
        std::cerr << "browser host: " << listening.error().render() << '\n';
        return 101;
    }
    core->handle_signals();
    return core->run(options.announce, {});
}

}  // namespace vtx::platform
