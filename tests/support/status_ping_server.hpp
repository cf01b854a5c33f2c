// A game server for tests that speaks only the server-list status exchange, on a loopback TCP port:
// it reads the handshake and the status request, records what the client sent, and answers as the
// test chose: a well-formed status reply, raw bytes (malformed or cut-off answers), or nothing at all.
// Each connection runs on a thread of its own; stop() (or the destructor) ends them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::test {

class StatusPingServer {
  public:
    // What one client sent before the server answered.
    struct Handshake {
        std::uint32_t protocol = 0;
        std::string host;
        std::uint16_t port = 0;
        std::uint32_t next_state = 0;
        bool status_request = false;  // the two bytes 0x01 0x00 followed the handshake
    };

    // Listens on `ip` (an IPv4 or IPv6 literal) on a free port at once; aborts the run when it cannot.
    explicit StatusPingServer(std::string ip = "127.0.0.1");
    ~StatusPingServer();
    StatusPingServer(const StatusPingServer&) = delete;
    StatusPingServer& operator=(const StatusPingServer&) = delete;

    // A status reply packet carrying this text (the default: one player of twenty).
    void reply_status(std::string text);
    // These bytes after the request, then the connection closes.
    void reply_bytes(std::string bytes);
    // Reads the request and then answers nothing, holding the connection open until the client
    // goes or the server stops.
    void stay_silent();

    [[nodiscard]] std::uint16_t port() const;
    [[nodiscard]] std::vector<Handshake> handshakes() const;
    [[nodiscard]] std::size_t connections() const;

    void stop();

    // The wire forms, for tests that build their own answers.
    [[nodiscard]] static std::string varint(std::uint32_t value);
    // [VarInt packet length][VarInt id][VarInt text length][text]
    [[nodiscard]] static std::string status_packet(std::string_view text, std::uint32_t packet_id = 0);

    struct Impl;  // opaque: the listener, the connection threads and the recorded handshakes

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vtx::test
