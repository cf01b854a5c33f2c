// What the browser host's two network units share: the Beast types, one HTTP connection and the
// small answers both send.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/browser_core.hpp"

namespace vtx::platform::browser {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

inline constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
inline constexpr auto kWriteTimeout = std::chrono::seconds(60);

using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

// One HTTP connection, known to the host so that shutdown, and a flood of peers, can end the idle
// ones. It is served on its own strand, the executor of its socket: the stream is used there
// only, while the flags may be read from the loop thread. An event socket takes the stream over.
struct HttpConnection {
    explicit HttpConnection(tcp::socket socket) : strand(socket.get_executor()), stream(std::move(socket)) {}
    const asio::any_io_executor strand;
    beast::tcp_stream stream;
    std::atomic<bool> idle{true};       // waiting for (the rest of) a request's header
    std::atomic<bool> closed{false};    // dropped by the host; no longer counted
    std::atomic<bool> upgraded{false};  // the stream now belongs to an event socket
    std::atomic<std::chrono::steady_clock::time_point> idle_since{std::chrono::steady_clock::now()};
    // While a call waits for its answer: ends that wait, for a connection the host closes (on the
    // strand only).
    std::function<void()> abandon;
};

struct Target {
    std::string_view path;
    std::string_view query;
};

[[nodiscard]] Target split_target(std::string_view target);

// Compares without leaking, through the time taken, how much of a guess was right.
[[nodiscard]] bool token_matches(std::string_view given, std::string_view token);

[[nodiscard]] Response make_response(unsigned version,
                                     bhttp::status status,
                                     std::string body,
                                     std::string_view type);
[[nodiscard]] Response unauthorized(unsigned version);

// Serves the event socket that `req`, an upgrade to /__vtx/events, asks for on `conn`'s stream.
asio::awaitable<void> serve_events(Core& core, std::shared_ptr<HttpConnection> conn, Request req);

}  // namespace vtx::platform::browser
