/*
 * Turns Beast's asynchronous WebSocket operations into blocking calls by running a private
 * io_context on the caller's thread. Connecting and upgrading are plain synchronous calls; reading
 * and closing each start one operation beside a timer, and whichever finishes first ends the
 * other, so the run returns once both handlers are done. An open flag, set after the upgrade,
 * decides whether later calls touch the stream. Nothing is locked, so calls on one client must not
 * overlap.
 */
#include "support/ws_client.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace vtx::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

struct WsClient::Impl {
    // Declared before the stream so that it is destroyed after it: the stream's socket and timers
    // refer to this context.
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    bool open = false;
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsClient::~WsClient() {
    close();
}

Result<std::unique_ptr<WsClient>> WsClient::connect(std::uint16_t port, std::string target) {
    auto impl = std::make_unique<Impl>();
    beast::error_code ec;
    auto& tcp_layer = beast::get_lowest_layer(impl->ws);
    tcp_layer.socket().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec)
        return failf("connect to 127.0.0.1:{}: {}", port, ec.message());
    websocket::response_type response;
    impl->ws.handshake(response, fmt::format("127.0.0.1:{}", port), target, ec);
    if (ec) {
        int status = static_cast<int>(response.result_int());
        return fail(Error::with_payload(fmt::format("upgrade refused ({}): {}", status, ec.message()),
                                        UpgradeRefused{status}));
    }
    impl->open = true;
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

Result<std::string> WsClient::read(std::chrono::milliseconds limit) {
    if (!impl_->open)
        return fail("the socket is closed");
    beast::flat_buffer buffer;
    std::optional<beast::error_code> result;
    // The bound: a read still waiting then is cut off by closing the socket.
    asio::steady_timer bound(impl_->io, limit);
    bound.async_wait([&](beast::error_code ec) {
        // Cancelling the timer also runs this handler, with an error set; only a real expiry
        // closes the socket.
        if (!ec)
            beast::get_lowest_layer(impl_->ws).socket().close(ec);
    });
    impl_->ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
        result = ec;
        bound.cancel();
    });
    // A context that ran out of work stays stopped, and without the restart a second read's run
    // would return at once.
    impl_->io.restart();
    impl_->io.run();
    if (!result || *result) {
        // After a failure, timeout included, the client cannot be reused, and close skips the
        // closing handshake.
        impl_->open = false;
        return failf("read: {}", result ? result->message() : "no completion");
    }
    return beast::buffers_to_string(buffer.data());
}

void WsClient::close() {
    if (!impl_ || !impl_->open)
        return;
    impl_->open = false;
    beast::error_code ec;
    asio::steady_timer bound(impl_->io, std::chrono::seconds(5));
    bound.async_wait([&](beast::error_code e) {
        if (!e)
            beast::get_lowest_layer(impl_->ws).socket().close(e);
    });
    impl_->ws.async_close(websocket::close_code::normal, [&](beast::error_code) { bound.cancel(); });
    impl_->io.restart();
    impl_->io.run();
    beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

}  // namespace vtx::test
