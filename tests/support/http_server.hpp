// A real HTTP/1.1 (and WebSocket) server on 127.0.0.1 for tests: routes answer canned or computed
// responses, every request is recorded for assertions. It runs on its own threads, so tests may
// call it from anywhere; handlers run on the server's threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtx::test {

struct TestRequest {
    std::string method;  // upper case, as sent
    std::string target;  // path and query, as sent
    std::string path;    // target without the query
    std::string query;   // after "?", empty when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct TestResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Bytes served as they are, without a copy per answer (a large published file); when set they
    // take the place of `body`.
    std::shared_ptr<const std::string> shared_body;

    std::chrono::milliseconds delay{0};  // before the status line is sent
    // Slow streaming: the body is sent in slices of this size with `chunk_delay` between them
    // (0: all at once).
    std::size_t chunk_size = 0;
    std::chrono::milliseconds chunk_delay{0};
    bool chunked = false;            // Transfer-Encoding: chunked instead of Content-Length
    bool no_content_length = false;  // no length at all: the body ends when the connection closes
    // Declares this Content-Length whatever the body's size (a short body then breaks off).
    std::optional<std::uint64_t> content_length;
    bool close = false;    // close the connection after this response
    bool hang_up = false;  // close the connection without sending anything (after `delay`)

    static TestResponse text(std::string body, int status = 200);
    static TestResponse json(std::string body, int status = 200);
    static TestResponse redirect(std::string location, int status = 302);

    [[nodiscard]] const std::string& served_body() const { return shared_body ? *shared_body : body; }
};

using Handler = std::function<TestResponse(const TestRequest&)>;

// One accepted WebSocket connection. Thread-safe; sends are queued in order.
class WebSocketPeer {
  public:
    virtual ~WebSocketPeer() = default;
    virtual void send(std::string text) = 0;                       // a text frame
    virtual void close() = 0;                                      // a normal close
    [[nodiscard]] virtual const TestRequest& request() const = 0;  // the upgrade request
    [[nodiscard]] virtual bool is_open() const = 0;
};

struct WebSocketHandlers {
    std::function<void(const std::shared_ptr<WebSocketPeer>&)> on_open;
    std::function<void(const std::shared_ptr<WebSocketPeer>&, std::string text)> on_message;
    std::function<void(const std::shared_ptr<WebSocketPeer>&)> on_close;
};

class HttpServer {
  public:
    // Listens on 127.0.0.1 on a free port at once; aborts the test run when it cannot.
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Registers (or replaces) the handler of one method and path (the target without its query).
    void on(std::string method, std::string path, Handler handler);
    // Answers every request no route matched (default: 404 "not found").
    void fallback(Handler handler);
    // Accepts WebSocket upgrades on this path.
    void on_websocket(std::string path, WebSocketHandlers handlers);

    [[nodiscard]] std::uint16_t port() const;
    // "http://127.0.0.1:{port}{path}"; `path` should start with "/".
    [[nodiscard]] std::string url(std::string_view path = "/") const;
    [[nodiscard]] std::string ws_url(std::string_view path = "/") const;

    // Every request received so far (WebSocket upgrades included), in arrival order.
    [[nodiscard]] std::vector<TestRequest> requests() const;
    [[nodiscard]] std::size_t request_count() const;
    // Connections accepted so far (keep-alive shows as fewer connections than requests).
    [[nodiscard]] std::size_t connection_count() const;
    void clear_requests();

    // Closes the listener and every connection and joins the server's threads. Idempotent.
    void stop();

    struct Impl;  // opaque: the server's state lives in the implementation file

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vtx::test
