// A small blocking WebSocket client for tests, to read what a server sends on a socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace vtx::test {

// Payload of the error of a refused upgrade: the HTTP status the server answered instead.
struct UpgradeRefused {
    int status = 0;
};

class WsClient {
  public:
    // Connects to ws://127.0.0.1:{port}{target} (target with its query).
    [[nodiscard]] static Result<std::unique_ptr<WsClient>> connect(std::uint16_t port, std::string target);

    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;
    ~WsClient();

    // The next text frame; fails when the socket ends or nothing arrives within `limit` (a bound
    // against a hanging test, not a measure).
    [[nodiscard]] Result<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // A normal close.
    void close();

  private:
    struct Impl;
    explicit WsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vtx::test
