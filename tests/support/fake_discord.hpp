// A Discord desktop client for tests: a Unix socket discord-ipc-0 in a fresh folder that
// XDG_RUNTIME_DIR names while the fake lives. It records every frame it receives and answers the
// handshakes and the SET_ACTIVITY frames by script, one reply per frame in order (an empty script
// accepts the handshake and applies the activity). A frame clearing the activity gets no answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vtx::test {

class FakeDiscord {
  public:
    enum class Reply {
        Accept,                // op 1 READY
        RejectWithMessage,     // op 2 {"code":4000,"message":"Invalid Client ID"}
        RejectWithoutMessage,  // op 2 {"code":4000}
        OtherOpcode,           // op 3 {"unexpected":true}
        Applied,               // op 1 echoing the command with its nonce
        RefusedNumericCode,    // op 1 with data.code 4002 (a number)
        RefusedTextCode,       // op 1 with data.code "4002" (a text)
        Silence,               // nothing at all; the connection stays open
        HugeHeader,            // a header announcing 1 GiB, and nothing after it
    };

    struct Frame {
        std::size_t connection = 0;  // 1 for the first connection accepted
        std::uint32_t opcode = 0;
        json::Value payload;
    };

    FakeDiscord();
    ~FakeDiscord();
    FakeDiscord(const FakeDiscord&) = delete;
    FakeDiscord& operator=(const FakeDiscord&) = delete;

    void script_handshakes(std::vector<Reply> replies);
    void script_activities(std::vector<Reply> replies);
    // Called on the fake's thread as each frame arrives, before it is answered.
    void on_frame(std::function<void(const Frame&)> observer);

    // Waits until every byte and connection that reached the socket so far has been handled.
    bool settle() const;

    [[nodiscard]] std::vector<Frame> frames() const;
    // The "state" texts of the SET_ACTIVITY frames in order; "null" for a clear.
    [[nodiscard]] std::vector<std::string> activity_states() const;
    [[nodiscard]] std::size_t connections() const;
    // Connections the client has closed (end of stream seen).
    [[nodiscard]] std::size_t closed_connections() const;
    [[nodiscard]] const std::filesystem::path& folder() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vtx::test
