// The browser host's HTTP side: connections, the bridge paths and the pages' own files. A request
// is judged on its header (path, method, token, declared size) before any of its body is read.
#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <unistd.h>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "platform/browser_bridge_script.hpp"
#include "platform/browser_net.hpp"

namespace vtx::platform::browser {

namespace websocket = boost::beast::websocket;

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMaxBody = 64ull * 1024 * 1024;  // raw uploads (skins, capes) stay far below
constexpr std::uint64_t kMaxOtherBody = 64 * 1024;       // paths that read no body
constexpr std::uint32_t kMaxHeader = 16 * 1024;
constexpr std::size_t kMaxTarget = 4 * 1024;  // longer paths are answered 414
// A connection that brings no request within this long is closed. Tests scale it down, but never
// below the floor: a loaded machine can take a good while between a peer's connect and its first
// bytes, and a request on its way must not be cut off.
constexpr auto kIdleTimeout = std::chrono::milliseconds(10s);
constexpr auto kIdleTimeoutFloor = std::chrono::milliseconds(2s);
constexpr auto kBodyTimeout = 60s;
// After a refusal the rest of what the peer sends is read away briefly, so that it sees the answer
// instead of a reset.
constexpr auto kLingerTime = 1s;
constexpr std::size_t kMaxLinger = 1024 * 1024;

std::string to_text(const Json& value) {
    return json::to_compact(value);
}

Response json_response(unsigned version, bhttp::status status, const Json& body) {
    return make_response(version, status, to_text(body), "application/json");
}

Response answer_response(unsigned version, bool ok, Json value) {
    Json body = Json::object();
    body[ok ? "ok" : "err"] = std::move(value);
    return json_response(version, bhttp::status::ok, body);
}

Response text_response(unsigned version, bhttp::status status, std::string_view text) {
    return make_response(version, status, std::string(text) + "\n", "text/plain; charset=utf-8");
}

Response not_found(unsigned version) {
    return text_response(version, bhttp::status::not_found, "not found");
}

Response method_not_allowed(unsigned version, std::string_view allow) {
    auto res = text_response(version, bhttp::status::method_not_allowed, "method not allowed");
    res.set(bhttp::field::allow, allow);
    return res;
}

Response status_response(unsigned version, bhttp::status status) {
    return text_response(version, status, bhttp::obsolete_reason(status));
}

bool bearer_ok(const Core& core, const Request& req) {
    auto it = req.find(bhttp::field::authorization);
    if (it == req.end())
        return false;
    std::string_view value = it->value();
    constexpr std::string_view kScheme = "Bearer ";
    if (!text::ascii_istarts_with(value, kScheme))
        return false;
    return token_matches(value.substr(kScheme.size()), core.token());
}

bool query_token_ok(const Core& core, std::string_view query) {
    auto given = text::query_param(query, "token");
    return given && token_matches(*given, core.token());
}

// What a request's header allows: an answer at once, or the body size it may bring.
struct Admission {
    std::optional<Response> refusal;
    std::uint64_t body_limit = kMaxOtherBody;
};

// The bridge paths: their method and their token, from the header alone.
Admission admit(const Core& core, const Request& head) {
    const unsigned v = head.version();
    const std::string_view target = head.target();
    if (target.size() > kMaxTarget)
        return {status_response(v, bhttp::status::uri_too_long)};
    auto [path, query] = split_target(target);
    if (text::percent_decode(path).find('\0') != std::string::npos)
        return {status_response(v, bhttp::status::bad_request)};
    auto bridge = [&](bhttp::verb method, std::string_view allow, bool token_ok, std::uint64_t limit) {
        if (head.method() != method)
            return Admission{method_not_allowed(v, allow)};
        if (!token_ok)
            return Admission{unauthorized(v)};
        return Admission{std::nullopt, limit};
    };
    if (path == "/__vtx/invoke")
        return bridge(bhttp::verb::post, "POST", bearer_ok(core, head), kMaxBody);
    if (path == "/__vtx/windows" || path == "/__vtx/opened")
        return bridge(bhttp::verb::get, "GET", bearer_ok(core, head), kMaxOtherBody);
    if (path == "/__vtx/close")
        return bridge(bhttp::verb::post, "POST", bearer_ok(core, head), kMaxOtherBody);
    if (path == "/__vtx/events") {
        if (!query_token_ok(core, query))
            return {unauthorized(v)};
        return {};
    }
    if (head.method() != bhttp::verb::get && head.method() != bhttp::verb::head)
        return {not_found(v)};
    return {};
}

// The answer to a request the parser could not take, or none when the peer has just gone.
std::optional<bhttp::status> refusal_status(const beast::error_code& ec, const beast::flat_buffer& buffer) {
    if (ec == bhttp::error::header_limit) {
        // Still in the request line when the limit struck (a method and a blank come first, where
        // a header field has its colon): the path is what is too long.
        std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
        auto end = data.find_first_of(" :\r\n");
        bool request_line = end != std::string_view::npos && data[end] == ' ';
        return request_line ? bhttp::status::uri_too_long : bhttp::status::request_header_fields_too_large;
    }
    if (ec == bhttp::error::body_limit)
        return bhttp::status::payload_too_large;
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
        ec == bhttp::error::need_more)
        return std::nullopt;
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category())
        return bhttp::status::bad_request;
    return std::nullopt;
}

bool expects_continue(const Request& head) {
    auto value = head[bhttp::field::expect];
    return value.size() == 12 && text::ascii_istarts_with(value, "100-continue");
}

// The script that makes a page part of a window: the token and the window's label.
std::string bridge_script(std::string_view token, std::string_view label) {
    std::string script(kBrowserBridgeScript);
    script.replace(script.find(kBrowserBridgeTokenPlaceholder), kBrowserBridgeTokenPlaceholder.size(), token);
    // A script string that no label can end early, nor close the <script> element.
    std::string literal = to_text(Json(std::string(label)));
    for (std::size_t at = 0; (at = literal.find('<', at)) != std::string::npos;)
        literal.replace(at, 1, "\\u003c");
    script.replace(script.find(kBrowserBridgeWindowPlaceholder), kBrowserBridgeWindowPlaceholder.size(),
                   literal);
    return script;
}

// The pages' own files, answered as the desktop window's scheme answers them, with the bridge
// script put in front of every HTML page. Only requests naming this host are served, so a page
// of another site rebound to 127.0.0.1 cannot read the token out of a page.
Response page_file(Core& core, const Request& req) {
    const unsigned v = req.version();
    const std::string origin = fmt::format("http://127.0.0.1:{}", core.port());
    const std::string_view host = req[bhttp::field::host];
    if (host != origin.substr(7) && host != fmt::format("localhost:{}", core.port()))
        return text_response(v, bhttp::status::forbidden, "forbidden");
    const ServedPages& pages = core.pages();
    if (pages.files == nullptr)
        return not_found(v);
    // The window whose page this is ("?window=LABEL"; the main window without one).
    std::string label =
        text::query_param(split_target(req.target()).query, "window").value_or(core.main_config().label);
    auto asset = resolve_asset(*pages.files, std::string_view(req.target().data(), req.target().size()),
                               origin, pages.content_security_policy);
    if (!asset)
        return not_found(v);
    std::string body = std::move(asset->bytes);
    if (asset->content_type.starts_with("text/html")) {
        if (!core.find(label))
            return text_response(v, bhttp::status::not_found, "no window " + label);
        // Before the page's own scripts: right after <head> when there is one, else in front.
        std::size_t at = body.find("<head>");
        body.insert(at == std::string::npos ? 0 : at + 6, bridge_script(core.token(), label));
    }
    Response res = make_response(v, bhttp::status::ok, std::move(body), asset->content_type);
    for (const auto& [name, value] : asset->headers) {
        if (name != "Content-Type")
            res.set(name, value);
    }
    return res;
}

struct CallAnswer {
    bool ok = false;
    Json value;
};

// Where the answer of one page call lands. An answer given before the connection waits for it (a
// task command that needs no wait answers inside the call) is kept for it; one given later, on
// whatever thread the command ran, is handed straight to the waiting connection on its strand: one
// hop back, and nothing armed for the wait.
class AnswerSlot {
  public:
    void settle(CallAnswer answer) {
        std::unique_lock lock(mutex_);
        if (!waiter_) {
            answer_ = std::move(answer);
            return;
        }
        auto waiter = std::move(waiter_);
        waiter_ = nullptr;
        lock.unlock();
        waiter(std::move(answer));
    }

    // The answer when it is already there.
    std::optional<CallAnswer> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(answer_, std::nullopt);
    }

    // Completes with the answer on the awaiting coroutine's executor.
    asio::awaitable<CallAnswer> wait() {
        auto initiate = [this](auto handler) {
            auto deliver = [handler = std::move(handler)](CallAnswer answer) mutable {
                auto ex = asio::get_associated_executor(handler);
                asio::post(ex, [handler = std::move(handler), answer = std::move(answer)]() mutable {
                    std::move(handler)(std::move(answer));
                });
            };
            std::unique_lock lock(mutex_);
            if (answer_) {
                CallAnswer ready = std::move(*answer_);
                answer_.reset();
                lock.unlock();
                deliver(std::move(ready));
                return;
            }
            waiter_ = std::move(deliver);
        };
        return asio::async_initiate<const asio::use_awaitable_t<>&, void(CallAnswer)>(initiate,
                                                                                     asio::use_awaitable);
    }

  private:
    std::mutex mutex_;
    std::optional<CallAnswer> answer_;
    std::move_only_function<void(CallAnswer)> waiter_;
};

class HttpResponder final : public Responder {
  public:
    explicit HttpResponder(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
    ~HttpResponder() override {
        // A call dropped without an answer would leave the page waiting for ever.
        if (!answered())
            reject("the command ended without an answer");
    }

  protected:
    void deliver(bool ok, Json value) override { slot_->settle(CallAnswer{ok, std::move(value)}); }

  private:
    // The connection waits there on a strand of the task runtime, which outlives every host.
    std::shared_ptr<AnswerSlot> slot_;
};

asio::awaitable<Response> invoke(Core& core, HttpConnection& conn, const Request& req) {
    const unsigned v = req.version();
    std::string name;
    std::variant<Json, std::vector<std::uint8_t>> args;
    auto type = req[bhttp::field::content_type];
    if (text::ascii_istarts_with(type, "application/octet-stream")) {
        // A raw byte body: the command's name travels in a header.
        auto cmd = req["X-Vtx-Cmd"];
        if (cmd.empty())
            co_return answer_response(v, false, "a raw body needs the X-Vtx-Cmd header");
        name = std::string(cmd);
        const auto& body = req.body();
        args = std::vector<std::uint8_t>(body.begin(), body.end());
    } else {
        auto parsed = json::parse(req.body());
        if (!parsed)
            co_return answer_response(v, false, "invalid call: " + parsed.error().render());
        Json& call = *parsed;
        if (!call.is_object())
            co_return answer_response(v, false, "invalid call: expected an object");
        auto cmd = call.find("cmd");
        if (cmd == call.end() || !cmd->is_string())
            co_return answer_response(v, false, "invalid call: `cmd` must be a text");
        name = cmd->get<std::string>();
        auto a = call.find("args");
        args = a == call.end() ? Json::object() : std::move(*a);
    }
    std::string label = std::string(req["X-Vtx-Window"]);
    if (label.empty())
        label = core.main_config().label;

    auto slot = std::make_shared<AnswerSlot>();
    CommandCall call{std::move(name), std::move(args), std::make_shared<HttpResponder>(slot), std::move(label)};
    const Handlers& handlers = core.handlers();
    if (handlers.needs_no_main_thread && handlers.needs_no_main_thread(call.name)) {
        // Let in right here: a command that answers without waiting has answered before the wait.
        admit_call(handlers, std::move(call), kTarget);
    } else {
        auto admit = [&handlers, call = std::move(call)]() mutable {
            admit_call(handlers, std::move(call), kTarget);
        };
        asio::post(core.io(), std::move(admit));
    }

    std::optional<CallAnswer> answer = slot->take();
    if (!answer && !conn.stream.socket().is_open()) {
        // Closed by the host's end while the request was on its way in: no one takes an answer.
        answer = CallAnswer{false, nullptr};
    } else if (!answer) {
        // A connection the host closes at its end gives the wait up: nothing is left waiting there.
        conn.abandon = [slot] { slot->settle(CallAnswer{false, nullptr}); };
        answer = co_await slot->wait();
        conn.abandon = nullptr;
    }
    co_return answer_response(v, answer->ok, std::move(answer->value));
}

// Every path the host answers, once admit() has let the request in and its body is read.
asio::awaitable<Response> route(Core& core, HttpConnection& conn, const Request& req) {
    const unsigned v = req.version();
    auto [path, query] = split_target(req.target());
    if (path == "/__vtx/invoke")
        co_return co_await invoke(core, conn, req);
    if (path == "/__vtx/windows")
        co_return json_response(v, bhttp::status::ok, core.windows_json());
    if (path == "/__vtx/opened")
        co_return json_response(v, bhttp::status::ok, core.opened_json());
    if (path == "/__vtx/close") {
        std::string label = text::query_param(query, "window").value_or(core.main_config().label);
        if (!core.find(label))
            co_return json_response(v, bhttp::status::not_found, Json{{"err", "no window " + label}});
        core.request_close(label);
        co_return answer_response(v, true, nullptr);
    }
    // Reached only by a request that is not a WebSocket upgrade.
    if (path == "/__vtx/events")
        co_return text_response(v, bhttp::status::upgrade_required, "WebSocket only");
    co_return page_file(core, req);
}

asio::awaitable<bool> write(HttpConnection& conn, Response& res, bool keep_alive) {
    res.keep_alive(keep_alive);
    res.prepare_payload();
    conn.stream.expires_after(kWriteTimeout);
    auto [ec, n] = co_await bhttp::async_write(conn.stream, res, kNoThrow);
    co_return !ec;
}

// Ends a connection whose request was refused unread: our side first, then what the peer still
// sends is read away for a moment, within bounds, so that the answer is not lost in a reset.
asio::awaitable<void> linger(HttpConnection& conn) {
    beast::error_code ignored;
    conn.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    conn.stream.expires_after(kLingerTime);
    std::array<char, 16 * 1024> sink;
    std::size_t drained = 0;
    while (drained < kMaxLinger) {
        auto [ec, n] = co_await conn.stream.async_read_some(asio::buffer(sink), kNoThrow);
        if (ec)
            break;
        drained += n;
    }
}

// Closes a connection on its strand, where its stream is used. With `idle_only` one that has
// taken a request meanwhile is left to answer it: it ends afterwards, being marked closed.
void close_on_strand(std::shared_ptr<HttpConnection> conn, bool idle_only) {
    const auto strand = conn->strand;
    asio::post(strand, [conn = std::move(conn), idle_only] {
        if (idle_only && !conn->idle)
            return;
        beast::error_code ignored;
        conn->stream.socket().close(ignored);
        if (conn->abandon)
            conn->abandon();
    });
}

// An event socket, served on the loop thread once the connection that asked for it has moved there.
asio::awaitable<void> serve_upgraded(Core& core, std::shared_ptr<HttpConnection> conn, Request req) {
    Core::LiveGuard live(core);
    co_await serve_events(core, std::move(conn), std::move(req));
}

}  // namespace

Target split_target(std::string_view target) {
    auto q = target.find('?');
    if (q == std::string_view::npos)
        return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}

bool token_matches(std::string_view given, std::string_view token) {
    return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

Response make_response(unsigned version, bhttp::status status, std::string body, std::string_view type) {
    Response res{status, version};
    res.set(bhttp::field::server, "Vantorix");
    res.set(bhttp::field::content_type, type);
    res.set(bhttp::field::cache_control, "no-store");
    res.body() = std::move(body);
    return res;
}

Response unauthorized(unsigned version) {
    auto res = json_response(version, bhttp::status::unauthorized, Json{{"err", "unauthorized"}});
    res.set(bhttp::field::www_authenticate, "Bearer");
    return res;
}

asio::awaitable<void> Core::accept_loop() {
    for (;;) {
        // Connections are served on the task runtime, each on a strand of its own that its socket
        // belongs to: a task command is let in there and may answer without a hop to another thread.
        const asio::any_io_executor strand = asio::make_strand(runtime::io());
        auto [ec, socket] = co_await acceptor_.async_accept(strand, kNoThrow);
        if (stopping_ || ec == asio::error::operation_aborted)
            co_return;
        if (ec) {
            // Out of descriptors and the like: make room, or breathe instead of spinning.
            if (auto evicted = evict_idle_connection()) {
                // Its descriptor is free once its strand has closed it.
                const auto closed_on = evicted->strand;
                co_await asio::post(closed_on, asio::use_awaitable);
            } else {
                asio::steady_timer pause(ioc_, 50ms);
                co_await pause.async_wait(kNoThrow);
            }
            continue;
        }
        beast::error_code ignored;
        if (open_connections() >= max_connections_ && !evict_idle_connection()) {
            // Every connection is busy with a request: this one is turned away at once.
            socket.close(ignored);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ignored);
        auto conn = std::make_shared<HttpConnection>(std::move(socket));
        connections_.push_back(conn);
        ConnectionHold hold(shared_from_this());
        auto served = serve(std::move(hold), std::move(conn));
        asio::co_spawn(strand, std::move(served), report("connection"));
    }
}

std::size_t Core::open_connections() {
    std::erase_if(connections_, [](const auto& w) { return w.expired(); });
    return static_cast<std::size_t>(std::ranges::count_if(connections_, [](const auto& w) {
        auto c = w.lock();
        // Event sockets have their own cap (browser_events.cpp): the calls always have room.
        return c && !c->closed && !c->upgraded;
    }));
}

std::shared_ptr<HttpConnection> Core::evict_idle_connection() {
    std::shared_ptr<HttpConnection> oldest;
    for (const auto& weak : connections_) {
        auto c = weak.lock();
        if (c && c->idle && !c->closed && !c->upgraded &&
            (!oldest || c->idle_since.load() < oldest->idle_since.load()))
            oldest = std::move(c);
    }
    if (!oldest)
        return nullptr;
    oldest->closed = true;
    close_on_strand(oldest, true);
    return oldest;
}

void Core::close_connections(bool idle_only) {
    for (const auto& weak : connections_) {
        auto c = weak.lock();
        if (!c || c->upgraded || (idle_only && !c->idle))
            continue;
        c->closed = true;
        close_on_strand(std::move(c), idle_only);
    }
}

asio::awaitable<void> Core::serve(ConnectionHold hold, std::shared_ptr<HttpConnection> conn) {
    beast::flat_buffer buffer;
    while (!stopping_ && !conn->closed) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(kMaxHeader);
        // The declared size is judged once the header has shown who is asking.
        parser.body_limit(boost::none);
        conn->idle_since = std::chrono::steady_clock::now();
        conn->idle = true;
        conn->stream.expires_after(std::max(runtime::scaled(kIdleTimeout), kIdleTimeoutFloor));
        auto [ec, n] = co_await bhttp::async_read_header(conn->stream, buffer, parser, kNoThrow);
        conn->idle = false;
        if (ec) {
            if (auto status = refusal_status(ec, buffer); status && !conn->closed) {
                Response res = status_response(11, *status);
                if (co_await write(*conn, res, false))
                    co_await linger(*conn);
            }
            break;
        }
        const Request& head = parser.get();
        const bool keep_alive = head.keep_alive();
        Admission admission = admit(*this, head);
        auto declared = parser.content_length();
        if (!admission.refusal && declared && *declared > admission.body_limit)
            admission.refusal = status_response(head.version(), bhttp::status::payload_too_large);
        if (admission.refusal) {
            // Nothing of the body is read: the connection goes on only when there is none.
            bool reuse = parser.is_done() && keep_alive && !stopping_ && !conn->closed;
            if (!co_await write(*conn, *admission.refusal, reuse))
                break;
            if (!reuse) {
                co_await linger(*conn);
                break;
            }
            continue;
        }
        if (!parser.is_done()) {
            parser.body_limit(admission.body_limit);
            if (expects_continue(head)) {
                bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, head.version()};
                conn->stream.expires_after(kWriteTimeout);
                auto [cec, cn] = co_await bhttp::async_write(conn->stream, go_on, kNoThrow);
                if (cec)
                    break;
            }
            conn->stream.expires_after(kBodyTimeout);
            auto [bec, bn] = co_await bhttp::async_read(conn->stream, buffer, parser, kNoThrow);
            if (bec) {
                if (auto status = refusal_status(bec, buffer); status && !conn->closed) {
                    Response res = status_response(head.version(), *status);
                    if (co_await write(*conn, res, false))
                        co_await linger(*conn);
                }
                break;
            }
        }
        conn->stream.expires_never();
        Request req = parser.release();
        if (websocket::is_upgrade(req) && split_target(req.target()).path == "/__vtx/events") {
            // Event sockets live on the loop thread, beside the emit that feeds them: the socket
            // moves to a socket of the loop.
            conn->upgraded = true;
            beast::error_code ec;
            const auto fd = conn->stream.socket().release(ec);
            if (ec)
                break;
            tcp::socket moved(ioc_);
            moved.assign(tcp::v4(), fd, ec);
            if (ec) {
                ::close(fd);
                co_return;
            }
            auto events = serve_upgraded(*this, std::make_shared<HttpConnection>(std::move(moved)), std::move(req));
            asio::co_spawn(ioc_, std::move(events), report("event socket"));
            co_return;
        }
        Response res = co_await route(*this, *conn, req);
        const bool reuse = keep_alive && !stopping_ && !conn->closed;
        if (!co_await write(*conn, res, reuse) || !reuse)
            break;
    }
    beast::error_code ignored;
    conn->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace vtx::platform::browser
