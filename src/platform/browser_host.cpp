// The browser host's shell and life cycle: the loop thread, the windows as the program sees them,
// the events handed to the sockets, start and shutdown.
#include "platform/browser_host.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "base/json.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "platform/browser_core.hpp"

namespace vtx::platform {

namespace browser {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kTokenLength = 43;  // about 256 bits of letters and digits
constexpr auto kShutdownGrace = 2s;       // answers still owed when the loop ends get this long
// What the end of the loop waits for the connections it has closed to be gone; they end at once
// unless the task runtime is stuck or already stopped.
constexpr auto kConnectionsEnd = 2s;
constexpr std::size_t kMaxOpened = 256;   // the addresses handed to open_url that are kept
// Connections served at once: far more than a few pages need, and well inside the descriptor
// limit, so that a flood of idle peers cannot starve the process of descriptors.
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMinConnections = 8;

std::size_t connection_cap() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMaxConnections;
    // A quarter of the descriptors: the rest of the program (files, downloads, the game) needs its own.
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), kMinConnections,
                                   kMaxConnections);
}

std::string compact(const Json& value) {
    return json::to_compact(value);
}

}  // namespace

Core::Core(Handlers handlers, WindowConfig main, ServedPages pages)
    : handlers_(std::move(handlers)), main_config_(std::move(main)), pages_(std::move(pages)) {
    if (main_config_.label.empty())
        main_config_.label = "main";
}

Core::~Core() {
    tearing_down_ = true;
}

Result<void> Core::listen(std::uint16_t port) {
    auto token = random::random_token(kTokenLength);
    if (!token)
        return fail(token.error().context("cannot create the access token"));
    token_ = std::move(*token);
    max_connections_ = connection_cap();
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor_.bind(endpoint, ec);
    if (!ec)
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return failf("cannot listen on 127.0.0.1:{}: {}", port, os_error_text(ec));
    port_ = acceptor_.local_endpoint(ec).port();
    if (ec)
        return failf("cannot read the listening port: {}", os_error_text(ec));
    // The main window exists from the start, before setup runs.
    if (auto main = create_window(main_config_); !main)
        return fail(main.error());
    return {};
}

void Core::handle_signals() {
    signals_.emplace(ioc_, SIGINT, SIGTERM);
    signals_->async_wait([this](const boost::system::error_code& ec, int) {
        if (!ec)
            exit(0);
    });
}

int Core::run(std::ostream* announce, const std::function<void()>& started) {
    main_thread_.store(std::this_thread::get_id());
    asio::post(ioc_, [this, announce, &started] {
        if (handlers_.setup)
            handlers_.setup(*this);
        if (!exit_requested_) {
            asio::co_spawn(ioc_, accept_loop(), report("accept"));
            if (announce != nullptr) {
                *announce << compact(Json{{"url", url()}, {"token", token_}}) << '\n';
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

std::string Core::url() const {
    return fmt::format("http://127.0.0.1:{}/", port_);
}

std::string Core::window_url(const WindowState& w) const {
    // A page given with a query of its own keeps it; the label is one more member of it.
    const char joiner = w.page.find('?') == std::string::npos ? '?' : '&';
    return fmt::format("http://127.0.0.1:{}/{}{}window={}", port_, w.page, joiner, text::url_encode(w.label));
}

void Core::run_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
    } else {
        asio::post(ioc_, std::move(fn));
    }
}

bool Core::on_main_thread() const {
    return main_thread_.load() == std::this_thread::get_id();
}

void Core::emit(std::string_view event, const Json& payload) {
    broadcast(std::make_shared<const std::string>(compact(Json{{"event", event}, {"payload", payload}})),
              std::nullopt);
}

void Core::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    broadcast(std::make_shared<const std::string>(
                  compact(Json{{"event", event}, {"payload", payload}, {"window", label}})),
              std::string(label));
}

Result<std::shared_ptr<Window>> Core::create_window(const WindowConfig& config) {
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

Result<void> Core::open_url(std::string_view url) {
    if (auto too_long = check_url_size(url); !too_long)
        return too_long;
    // The application's link pattern decides: http, https, mailto and tel addresses only.
    if (!pages_.link_allowed || !pages_.link_allowed(url))
        return failf("refused to open {}: only http, https, mailto and tel addresses open", url);
    std::lock_guard lock(opened_mutex_);
    opened_.emplace_back(url);
    if (opened_.size() > kMaxOpened)
        opened_.pop_front();
    return {};
}

void Core::exit(int code) {
    run_on_main([this, code] { request_exit(code); });
}

void Core::post_events(std::string label, std::vector<WindowEventKind> kinds) {
    if (kinds.empty())
        return;
    asio::post(ioc_, [this, label = std::move(label), kinds = std::move(kinds)] {
        for (auto kind : kinds)
            deliver_event(label, kind);
    });
}

void Core::focus(const std::string& label) {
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

void Core::request_close(std::string label) {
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

std::shared_ptr<HostWindow> Core::find(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    for (const auto& w : windows_) {
        if (w->label() == label)
            return w;
    }
    return nullptr;
}

Json Core::windows_json() {
    Json list = Json::array();
    std::lock_guard lock(windows_mutex_);
    for (const auto& w : windows_) {
        if (auto s = w->snapshot())
            list.push_back(to_json(*s, window_url(*s)));
    }
    return list;
}

Json Core::opened_json() {
    Json list = Json::array();
    std::lock_guard lock(opened_mutex_);
    for (const auto& u : opened_)
        list.push_back(u);
    return list;
}

void Core::deliver_event(const std::string& label, WindowEventKind kind) {
    if (handlers_.window_event)
        handlers_.window_event(*this, WindowEvent{label, kind});
}

void Core::destroy(const std::string& label) {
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

void Core::request_exit(int code) {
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

void Core::begin_shutdown() {
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (signals_)
        signals_->cancel(ignored);
    close_event_sockets(false);
    close_connections(true);
    grace_.expires_after(kShutdownGrace);
    grace_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec)
            ioc_.stop();
    });
    maybe_finish();
}

void Core::close_everything() {
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    close_event_sockets(true);
    close_connections(false);
    // The exit event comes next: no connection may still let a call in after it.
    wait_for_connections();
}

void Core::maybe_finish() {
    if (tearing_down_ || !stopping_ || live_ > 0)
        return;
    grace_.cancel();
}

void Core::coroutine_ended() {
    if (live_.fetch_sub(1) != 1 || tearing_down_ || !stopping_)
        return;
    if (on_main_thread()) {
        maybe_finish();
    } else {
        // The Core is still there: a coroutine off the loop thread holds it (ConnectionHold).
        asio::post(ioc_, [this] { maybe_finish(); });
    }
}

Core::ConnectionHold::ConnectionHold(std::shared_ptr<Core> core) : core_(std::move(core)) {
    ++core_->live_;
    std::lock_guard lock(core_->serving_mutex_);
    ++core_->serving_;
}

Core::ConnectionHold::~ConnectionHold() {
    if (!core_)
        return;
    core_->coroutine_ended();
    std::lock_guard lock(core_->serving_mutex_);
    if (--core_->serving_ == 0)
        core_->serving_ended_.notify_all();
}

void Core::wait_for_connections() {
    std::unique_lock lock(serving_mutex_);
    serving_ended_.wait_for(lock, kConnectionsEnd, [this] { return serving_ == 0; });
}

}  // namespace browser

// ---- BrowserHost ----

struct BrowserHost::Impl {
    std::shared_ptr<browser::Core> core;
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
    impl->core = std::make_shared<browser::Core>(std::move(handlers), std::move(options.main_window),
                                                 std::move(options.pages));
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
    auto core = std::make_shared<browser::Core>(std::move(handlers), options.main_window, options.pages);
    if (auto listening = core->listen(options.port); !listening) {
        std::cerr << "browser host: " << listening.error().render() << '\n';
        return 101;
    }
    core->handle_signals();
    return core->run(options.announce, {});
}

}  // namespace vtx::platform
