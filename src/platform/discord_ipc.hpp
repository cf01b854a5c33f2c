// The Discord desktop client's local socket: a Unix socket "discord-ipc-{0..9}" in the user's runtime
// folder, carrying frames of a little-endian u32 opcode, a little-endian u32 length and compact JSON.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/unique_fd.hpp"

namespace vtx::platform {

// A frame announcing more than this is refused before any of it is read: Discord's replies are small,
// and whoever owns the socket must not make us allocate up to 4 GiB.
inline constexpr std::uint32_t kDiscordFrameLimit = 64 * 1024;
// The longest a receive waits for a whole frame (shortened by the test time scale, never below a
// quarter of a second, so a live peer on a loaded machine still answers in time).
inline constexpr std::chrono::milliseconds kDiscordReceiveLimit{5000};

struct DiscordFrame {
    std::uint32_t opcode = 0;
    json::Value payload;
};

// The folder the sockets live in: the first of $XDG_RUNTIME_DIR, $TMPDIR, $TMP, $TEMP that is set
// and not empty, else /tmp.
[[nodiscard]] std::filesystem::path discord_socket_folder();

class DiscordIpc {
  public:
    // Connects to the first of discord-ipc-0 to discord-ipc-9 that takes the connection. A path that
    // is not a socket, or whose socket (or listening process) belongs to another user, is passed
    // over: the temporary folder is shared. Fails when none connects.
    [[nodiscard]] static Result<DiscordIpc> open();

    // Writes one frame; fails with the system's text.
    [[nodiscard]] Result<void> send(std::uint32_t opcode, const json::Value& payload);

    // Reads one frame. A frame longer than kDiscordFrameLimit, or one not whole within the receive
    // limit, fails and closes the connection, since the stream is then out of step. A payload that is
    // not UTF-8 JSON fails too, with the frame consumed.
    [[nodiscard]] Result<DiscordFrame> receive();

    // Sends opcode 2 with {} (its failure ignored) and closes the socket.
    void close();

    [[nodiscard]] bool is_open() const { return fd_.valid(); }

  private:
    explicit DiscordIpc(UniqueFd fd) : fd_(std::move(fd)) {}
    Result<void> read_exact(std::byte* out, std::size_t size, std::chrono::steady_clock::time_point deadline);

    UniqueFd fd_;
};

}  // namespace vtx::platform
