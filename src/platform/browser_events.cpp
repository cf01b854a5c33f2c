// The browser host's event sockets: one WebSocket per page, fed in order by the shell's emit.
#include <algorithm>
#include <deque>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/beast/websocket.hpp>

#include "base/text.hpp"
#include "platform/browser_net.hpp"

namespace vtx::platform::browser {

namespace websocket = boost::beast::websocket;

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

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxQueuedEvents = 10000;     // a socket that falls this far behind is dropped
constexpr std::size_t kMaxPageMessage = 64 * 1024;  // pages send nothing on this socket
// Event sockets open at once, apart from the connections' cap: one per page is the need, and a new
// one beyond this closes the oldest.
constexpr std::size_t kMaxEventSockets = 32;

// Makes room for one more event socket: the oldest open ones are cut off.
void close_oldest_event_sockets(std::vector<std::weak_ptr<EventSocket>>& sockets) {
    std::erase_if(sockets, [](const auto& w) { return w.expired(); });
    std::size_t open = static_cast<std::size_t>(std::ranges::count_if(sockets, [](const auto& w) {
        auto s = w.lock();
        return s && s->open;
    }));
    for (auto& weak : sockets) {
        if (open < kMaxEventSockets)
            break;
        auto s = weak.lock();
        if (!s || !s->open)
            continue;
        beast::error_code ignored;
        beast::get_lowest_layer(s->ws).socket().close(ignored);
        s->open = false;
        s->signal.cancel();
        --open;
    }
}

// Pages send nothing on this socket; reading keeps the control frames going and sees the end.
asio::awaitable<void> read_events(Core& core, std::shared_ptr<EventSocket> sock) {
    Core::LiveGuard live(core);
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

}  // namespace

asio::awaitable<void> serve_events(Core& core, std::shared_ptr<HttpConnection> conn, Request req) {
    auto [path, query] = split_target(req.target());
    if (!token_matches(text::query_param(query, "token").value_or(""), core.token())) {
        auto res = unauthorized(req.version());
        res.keep_alive(false);
        res.prepare_payload();
        conn->stream.expires_after(kWriteTimeout);
        co_await bhttp::async_write(conn->stream, res, kNoThrow);
        beast::error_code ignored;
        conn->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }
    auto sock = std::make_shared<EventSocket>(std::move(conn->stream), core.io().get_executor(),
                                              text::query_param(query, "window"));
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = 10s;
    // A peer that stops answering pings is let go instead of holding its descriptor for minutes.
    timeouts.idle_timeout = 30s;
    timeouts.keep_alive_pings = true;
    sock->ws.set_option(timeouts);
    sock->ws.read_message_max(kMaxPageMessage);
    sock->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(bhttp::field::server, "Vantorix"); }));
    // Known before the handshake answer goes out: an event emitted once the page sees the socket
    // open is never missed.
    if (core.stopping())
        sock->closing = true;
    close_oldest_event_sockets(core.event_sockets());
    core.event_sockets().push_back(sock);
    auto [ec] = co_await sock->ws.async_accept(req, kNoThrow);
    if (ec) {
        sock->open = false;
        co_return;
    }
    sock->ws.text(true);
    asio::co_spawn(core.io(), read_events(core, sock), report("event socket"));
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

void Core::broadcast(std::shared_ptr<const std::string> message, std::optional<std::string> label) {
    run_on_main([this, message = std::move(message), label = std::move(label)] {
        std::erase_if(sockets_, [](const auto& w) { return w.expired(); });
        for (auto& weak : sockets_) {
            auto s = weak.lock();
            if (!s || !s->open || s->closing)
                continue;
            // As the desktop host does: an event for one window reaches that window's pages only.
            // A socket that names no window is a test's view of everything.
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

void Core::close_event_sockets(bool at_once) {
    for (auto& weak : sockets_) {
        auto s = weak.lock();
        if (!s)
            continue;
        if (at_once) {
            beast::error_code ignored;
            beast::get_lowest_layer(s->ws).socket().close(ignored);
        } else {
            s->closing = true;
            s->signal.cancel();
        }
    }
}

}  // namespace vtx::platform::browser
