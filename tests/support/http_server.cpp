/*
 * Runs an HTTP and WebSocket server on the loopback address, with four threads driving one
 * coroutine per connection. A connection reads a request, records it, and then either turns into a
 * WebSocket session or writes the answer of the matching handler and reads on while keep-alive
 * holds. Routes and recorded requests are shared between the test's threads and the server's under
 * one mutex, which is released before a handler runs. Handlers run on the server's threads, so
 * those of different connections can overlap. Stopping joins these threads and therefore has to be
 * called from outside a handler.
 */
#include "support/http_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace vtx::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// Puts the error code into the awaited tuple instead of throwing it, hence the "auto [ec, ...]" at
// the awaits.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr int io_threads = 4;

// The characters are taken as unsigned because std::tolower is undefined for negative values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Used on a request's method and on the one given to on(), so a route registered as "get" matches
// GET.
std::string upper(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

TestRequest to_test_request(const bhttp::request<bhttp::string_body>& req) {
    TestRequest out;
    out.method = upper(std::string_view(req.method_string().data(), req.method_string().size()));
    out.target = std::string(req.target());
    const auto question = out.target.find('?');
    // "/a?b=1" gives the path "/a" and the query "b=1". Without a question mark the position is
    // npos and substr takes the whole target. Nothing is percent-decoded here.
    out.path = out.target.substr(0, question);
    if (question != std::string::npos)
        out.query = out.target.substr(question + 1);
    for (const auto& field : req)
        out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    out.body = req.body();
    return out;
}

std::string reason_of(int status) {
    const auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
    return reason.empty() ? std::string("Unknown") : std::string(reason);
}

bool has_header(const TestResponse& r, std::string_view name) {
    return std::ranges::any_of(r.headers, [&](const auto& h) { return iequals(h.first, name); });
}

class WsSession;

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    // Declared before the guard and the acceptor, which refer to it, and so destroyed after them.
    asio::io_context io{io_threads};
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::vector<std::thread> threads;
    std::once_flag stopped;

    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::map<std::string, WebSocketHandlers> ws_routes;
    Handler fallback = [](const TestRequest&) { return TestResponse::text("not found", 404); };
    std::vector<TestRequest> recorded;
    std::atomic<std::size_t> connections{0};

    void record(const TestRequest& r) {
        std::lock_guard lock(mutex);
        recorded.push_back(r);
    }

    TestResponse answer(const TestRequest& r) {
        // The handler is copied under the lock and called without it: a slow one blocks no other
        // connection, and a handler may itself call on() or requests() without a deadlock.
        Handler handler;
        {
            std::lock_guard lock(mutex);
            // Method and path must match exactly, so HEAD does not find a GET route and goes to
            // the fallback.
            auto it = routes.find({r.method, r.path});
            handler = it != routes.end() ? it->second : fallback;
        }
        try {
            return handler(r);
        } catch (const std::exception& e) {
            // Let through, the exception would end the connection's coroutine with nothing sent;
            // as a 500 its text reaches the client.
            return TestResponse::text(fmt::format("handler threw: {}", e.what()), 500);
        }
    }

    std::optional<WebSocketHandlers> ws_route(const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = ws_routes.find(path);
        if (it == ws_routes.end())
            return std::nullopt;
        // A copy, so a session keeps its handlers even if the route is replaced meanwhile.
        return it->second;
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(tcp::socket socket);
    asio::awaitable<bool> write_response(tcp::socket& socket,
                                         const TestResponse& r,
                                         bool keep_alive,
                                         bool head);
    asio::awaitable<void> serve_websocket(tcp::socket socket,
                                          bhttp::request<bhttp::string_body> req,
                                          TestRequest record,
                                          WebSocketHandlers handlers);
};

namespace {

// The connection's own state; it lives as long as its coroutines do.
class WsSession : public std::enable_shared_from_this<WsSession> {
  public:
    explicit WsSession(tcp::socket socket) : ws_(std::move(socket)) {}

    websocket::stream<tcp::socket>& stream() { return ws_; }
    // Changed by the connection's coroutines and read by is_open() from other threads, hence
    // atomic.
    std::atomic<bool> open{false};

    // Both run on the connection's strand.
    void queue_text(std::string text) {
        // Once a close is queued new texts are dropped; those queued before it still go out.
        if (closing_)
            return;
        queue_.push_back(std::move(text));
        start_writer();
    }
    void queue_close() {
        closing_ = true;
        start_writer();
    }

  private:
    void start_writer() {
        // The stream allows one write at a time. A running loop picks up the new text or the close
        // by itself; the flag needs no lock because it is touched only on the strand.
        if (writing_)
            return;
        writing_ = true;
        // The shared pointer passed in keeps the session alive until the loop has ended, even if
        // the reader finishes first.
        asio::co_spawn(ws_.get_executor(), write_loop(shared_from_this()), asio::detached);
    }

    static asio::awaitable<void> write_loop(std::shared_ptr<WsSession> self) {
        while (!self->queue_.empty()) {
            // The buffer given to async_write does not copy, so the text stays in this coroutine's
            // frame until the write is done.
            std::string text = std::move(self->queue_.front());
            self->queue_.pop_front();
            self->ws_.text(true);
            auto [ec, n] = co_await self->ws_.async_write(asio::buffer(text), tuple_awaitable);
            if (ec) {
                // After a failed write the connection is of no use, so the remaining texts are
                // dropped and no close is tried.
                self->queue_.clear();
                self->writing_ = false;
                co_return;
            }
        }
        // The close comes only after the queue is empty. Clearing open first makes is_open() false
        // during the closing handshake and keeps a repeated close() from starting another.
        if (self->closing_ && self->open) {
            self->open = false;
            auto [ec] = co_await self->ws_.async_close(websocket::close_code::normal, tuple_awaitable);
            (void)ec;
        }
        self->writing_ = false;
    }

    websocket::stream<tcp::socket> ws_;
    std::deque<std::string> queue_;
    bool writing_ = false;
    bool closing_ = false;
};

// What tests hold: it never keeps the connection or the server alive by itself.
class PeerHandle final : public WebSocketPeer {
  public:
    PeerHandle(std::weak_ptr<HttpServer::Impl> server, std::weak_ptr<WsSession> session, TestRequest request)
        : server_(std::move(server)), session_(std::move(session)), request_(std::move(request)) {}

    void send(std::string text) override {
        with_session([text = std::move(text)](const std::shared_ptr<WsSession>& s) mutable {
            s->queue_text(std::move(text));
        });
    }
    void close() override {
        with_session([](const std::shared_ptr<WsSession>& s) { s->queue_close(); });
    }
    [[nodiscard]] const TestRequest& request() const override { return request_; }
    [[nodiscard]] bool is_open() const override {
        auto server = server_.lock();
        auto session = session_.lock();
        return server && session && session->open;
    }

  private:
    // May be called from any thread: the work is only posted to the connection's strand and runs
    // there later. If the server or the session is gone, the call does nothing.
    template <class Fn>
    void with_session(Fn fn) {
        // The server first: while it is held its io_context cannot go away under the post.
        auto server = server_.lock();
        if (!server)
            return;
        auto session = session_.lock();
        if (!session)
            return;
        // The posted function owns the session, which therefore lives until the function has run.
        asio::post(session->stream().get_executor(),
                   [session, fn = std::move(fn)]() mutable { fn(session); });
    }

    std::weak_ptr<HttpServer::Impl> server_;
    std::weak_ptr<WsSession> session_;
    TestRequest request_;
};

}  // namespace

asio::awaitable<void> HttpServer::Impl::accept_loop() {
    for (;;) {
        // Each connection gets a strand of its own, so its reader, its writer and the work posted
        // by a PeerHandle do not run at the same time, although four threads share the io_context.
        auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), tuple_awaitable);
        if (ec) {
            // Only a cancelled or closed acceptor ends the loop; another failure concerns one
            // connection and is passed over.
            if (ec == asio::error::operation_aborted || !acceptor.is_open())
                co_return;
            continue;
        }
        // Counts connections, not requests: three requests over one kept-alive connection add one.
        connections.fetch_add(1);
        // Read before the call below, whose arguments are evaluated in no fixed order while the
        // socket is moved.
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve(std::move(socket)), asio::detached);
    }
}

// True means the whole answer was written. On false serve() returns, which destroys the socket and
// closes the connection.
asio::awaitable<bool> HttpServer::Impl::write_response(tcp::socket& socket,
                                                       const TestResponse& r,
                                                       bool keep_alive,
                                                       bool head) {
    // The timer suspends just this coroutine, so its thread serves others meanwhile. The delay
    // also comes before a hang-up.
    if (r.delay.count() > 0) {
        asio::steady_timer timer(socket.get_executor(), r.delay);
        auto [ec] = co_await timer.async_wait(tuple_awaitable);
        if (ec)
            co_return false;
    }
    if (r.hang_up)
        co_return false;  // the connection closes with nothing sent
    const std::string& body = r.served_body();
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", r.status, reason_of(r.status));
    for (const auto& [name, value] : r.headers)
        out += fmt::format("{}: {}\r\n", name, value);
    const bool bodyless = r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
    // A length header set by the test wins. Otherwise chunked comes before content_length, which
    // may differ from the real size, and that before the body's own size. With no_content_length
    // alone nothing is announced, and the close marks the body's end.
    if (!bodyless && !has_header(r, "Content-Length") && !has_header(r, "Transfer-Encoding")) {
        if (r.chunked)
            out += "Transfer-Encoding: chunked\r\n";
        else if (r.content_length)
            out += fmt::format("Content-Length: {}\r\n", *r.content_length);
        else if (!r.no_content_length)
            out += fmt::format("Content-Length: {}\r\n", body.size());
    }
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

    // The lambda and the texts behind its views must outlive each write; they do, because every
    // call is awaited here while they are in scope.
    auto write = [&socket](std::string_view head_part, std::string_view body_part) -> asio::awaitable<bool> {
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_part.data(), head_part.size()),
                                                        asio::buffer(body_part.data(), body_part.size())};
        auto [ec, n] = co_await asio::async_write(socket, buffers, tuple_awaitable);
        co_return !ec;
    };
    // A HEAD answer keeps the length that was announced above but sends no body.
    if (head || bodyless)
        co_return co_await write(out, {});
    // All at once: the head and the body go out in one gathered write, the body never copied.
    if (r.chunk_size == 0 && !r.chunked)
        co_return co_await write(out, body);

    // A chunk_size of zero makes the whole body one slice. Ten bytes with a chunk_size of 4 go out
    // as 4, 4 and 2.
    const std::size_t slice = r.chunk_size == 0 ? std::max<std::size_t>(body.size(), 1) : r.chunk_size;
    bool first = true;
    for (std::size_t at = 0; at < body.size(); at += slice) {
        // The pause falls between slices only; the first one leaves together with the head, which
        // out still holds.
        if (!first && r.chunk_delay.count() > 0) {
            asio::steady_timer timer(socket.get_executor(), r.chunk_delay);
            auto [ec] = co_await timer.async_wait(tuple_awaitable);
            if (ec)
                co_return false;
        }
        const std::string_view part = std::string_view(body).substr(at, slice);
        if (r.chunked) {
            // The chunk's size line is hexadecimal: 26 bytes are announced as "1a".
            out += fmt::format("{:x}\r\n", part.size());
            out += part;
            out += "\r\n";
        } else {
            out += part;
        }
        if (!co_await write(out, {}))
            co_return false;
        out.clear();
        first = false;
    }
    // A chunk of size zero ends a chunked body. If the body is empty the loop never ran, and out
    // still holds the head, which is then sent here.
    if (r.chunked)
        out += "0\r\n\r\n";
    if (!out.empty() && !co_await write(out, {}))
        co_return false;
    co_return true;
}

asio::awaitable<void> HttpServer::Impl::serve(tcp::socket socket) {
    // Kept across requests, because a read can already take in the start of the next one.
    beast::flat_buffer buffer;
    for (;;) {
        bhttp::request_parser<bhttp::string_body> parser;
        // The parser serves one message, so each round makes a new one. A body above 64 MiB fails
        // the read, and the connection closes with no answer and no record.
        parser.body_limit(64u * 1024u * 1024u);
        auto [ec, n] = co_await bhttp::async_read(socket, buffer, parser, tuple_awaitable);
        if (ec)
            co_return;
        bhttp::request<bhttp::string_body> req = parser.release();
        TestRequest tr = to_test_request(req);
        // Recorded before the answer is made, so a test that has its answer also finds the
        // request. WebSocket upgrades are recorded too.
        record(tr);

        if (websocket::is_upgrade(req)) {
            // An upgrade to a path without WebSocket handlers goes on as a plain request.
            if (auto handlers = ws_route(tr.path)) {
                co_await serve_websocket(std::move(socket), std::move(req), std::move(tr),
                                         std::move(*handlers));
                co_return;
            }
        }
        TestResponse response = answer(tr);
        // The connection must close when the length on the wire does not tell where the body ends.
        // With 100 bytes announced and 40 sent, the client would otherwise wait for the other 60.
        const bool keep_alive =
            req.keep_alive() && !response.close && !response.no_content_length &&
            !(response.content_length && *response.content_length != response.served_body().size());
        if (!co_await write_response(socket, response, keep_alive, tr.method == "HEAD"))
            co_return;
        if (!keep_alive) {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

asio::awaitable<void> HttpServer::Impl::serve_websocket(tcp::socket socket,
                                                        bhttp::request<bhttp::string_body> req,
                                                        TestRequest record,
                                                        WebSocketHandlers handlers) {
    auto session = std::make_shared<WsSession>(std::move(socket));
    // If the handshake fails, none of the handlers is called.
    auto [ec] = co_await session->stream().async_accept(req, tuple_awaitable);
    if (ec)
        co_return;
    session->open = true;
    auto peer = std::make_shared<PeerHandle>(weak_from_this(), session, std::move(record));
    // Called before the first read, so on_open comes before any on_message of this connection.
    if (handlers.on_open)
        handlers.on_open(peer);
    beast::flat_buffer buffer;
    for (;;) {
        // A close by either side and a broken connection both show up as an error here and lead to
        // on_close.
        auto [read_ec, n] = co_await session->stream().async_read(buffer, tuple_awaitable);
        if (read_ec)
            break;
        std::string text = beast::buffers_to_string(buffer.data());
        // Without this the next message would be appended to the one just delivered.
        buffer.consume(buffer.size());
        if (handlers.on_message)
            handlers.on_message(peer, std::move(text));
    }
    // Cleared before on_close, so is_open() is already false inside that handler.
    session->open = false;
    if (handlers.on_close)
        handlers.on_close(peer);
}

std::optional<std::string> TestRequest::header(std::string_view name) const {
    // With a repeated header the first value is returned.
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return std::nullopt;
}

TestResponse TestResponse::text(std::string body, int status) {
    TestResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body = std::move(body);
    return r;
}

TestResponse TestResponse::json(std::string body, int status) {
    TestResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
}

TestResponse TestResponse::redirect(std::string location, int status) {
    TestResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

HttpServer::HttpServer() : impl_(std::make_shared<Impl>()) {
    boost::system::error_code ec;
    // Port 0 lets the system pick a free port, so several servers can run side by side; the number
    // is read back after binding.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        impl_->acceptor.bind(endpoint, ec);
    if (!ec)
        impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "test HTTP server: cannot listen on 127.0.0.1: %s\n", ec.message().c_str());
        std::abort();
    }
    impl_->port = impl_->acceptor.local_endpoint().port();
    // The socket is already listening, so a client that connects before the first accept waits in
    // the backlog and url() is usable once the constructor returns.
    asio::co_spawn(asio::make_strand(impl_->io), impl_->accept_loop(), asio::detached);
    for (int i = 0; i < io_threads; ++i)
        impl_->threads.emplace_back([impl = impl_.get()] { impl->io.run(); });
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::stop() {
    // The destructor calls this again after an explicit stop(), and the second call does nothing.
    std::call_once(impl_->stopped, [impl = impl_.get()] {
        impl->guard.reset();
        // Pending operations are abandoned, not completed: waiting connections get no answer.
        impl->io.stop();
        for (auto& t : impl->threads)
            t.join();
        impl->threads.clear();
        boost::system::error_code ignored;
        // The acceptor is not thread-safe, so it is closed only after the threads have been
        // joined.
        impl->acceptor.close(ignored);
    });
}

void HttpServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    // A second registration for the same method and path replaces the first.
    impl_->routes[{upper(method), std::move(path)}] = std::move(handler);
}

void HttpServer::fallback(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(handler);
}

void HttpServer::on_websocket(std::string path, WebSocketHandlers handlers) {
    std::lock_guard lock(impl_->mutex);
    impl_->ws_routes[std::move(path)] = std::move(handlers);
}

std::uint16_t HttpServer::port() const {
    return impl_->port;
}

std::string HttpServer::url(std::string_view path) const {
    // The path is appended as given, so it has to be empty or start with a slash.
    return fmt::format("http://127.0.0.1:{}{}", impl_->port, path);
}

std::string HttpServer::ws_url(std::string_view path) const {
    return fmt::format("ws://127.0.0.1:{}{}", impl_->port, path);
}

std::vector<TestRequest> HttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::size_t HttpServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded.size();
}

std::size_t HttpServer::connection_count() const {
    return impl_->connections.load();
}

void HttpServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    // The connection count stays as it is.
    impl_->recorded.clear();
}

}  // namespace vtx::test
