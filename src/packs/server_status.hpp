// Whether a pack's game server is up, how full it is and whether it admits only listed players: the
// server is picked from the cached catalogue and asked with the game's own server-list status
// exchange over TCP (protocol 4, VarInt framing).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "packs/catalogue.hpp"

namespace vtx::packs {

// Each connection step's own limit: the connect, every write and every read call.
inline constexpr std::chrono::milliseconds kStatusStepLimit{3000};
// The whole exchange's limit, from the connect to the end of the status text: a server that sends
// its answer a byte at a time within each step's limit is cut off here. Read when a ping starts; a
// network limit like the step's, so the test time scale leaves it as it is.
inline constexpr runtime::Period kStatusExchangeLimit{"status exchange limit", std::chrono::seconds(10),
                                                      runtime::Scaling::Fixed};
// The longest status text read; the announced length is checked against it before anything is read.
inline constexpr std::uint32_t kMaxStatusTextBytes = 1024 * 1024;

// A server that answered the status request.
struct ReachedServer {
    std::uint64_t latency_ms = 0;  // from just before the connect to the end of the status text
    std::uint32_t players_online = 0;
    std::uint32_t players_max = 0;
    bool whitelist = false;

    friend bool operator==(const ReachedServer&, const ReachedServer&) = default;
};

// None: the server could not be reached or did not answer the exchange as it should.
using ServerPing = std::optional<ReachedServer>;

// The answer of `get_server_status`.
struct ServerStatus {
    std::string pack_id;
    std::string server_id;
    std::string name;
    std::string address;  // as written in the catalogue
    std::uint16_t port = 0;
    bool online = false;
    bool whitelist = false;
    std::uint32_t players_online = 0;
    std::uint32_t players_max = 0;
    std::optional<std::uint64_t> latency_ms;

    friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

// The server of a pack in manifest.json: the one its pack's `server_id` names, else "vtx-primary",
// else the first. None without manifest.json, when it does not parse, or when it lists no server.
// Reads the disk.
[[nodiscard]] std::optional<ManifestServer> find_pack_server(std::string_view pack_id);

// One status exchange with the server. Blocking (run it on the blocking pool): the name lookup has
// the system resolver's limits, every other step kStatusStepLimit and all of them together
// kStatusExchangeLimit. Only the first address the lookup gives is tried. An address of blanks or
// port 0 answers none without touching the network.
[[nodiscard]] ServerPing ping_game_server(std::string_view address, std::uint16_t port);

// Reads one VarInt, byte by byte through `next_byte`: at most five bytes, of the fifth only the low
// four bits count. A fifth byte that still announces another fails with "VarInt do status excede 5
// bytes"; a failure of `next_byte` is handed on.
[[nodiscard]] Result<std::uint32_t> read_status_varint(
    const std::function<Result<std::uint8_t>()>& next_byte);

// The `whitelist` flag inside the status text's top-level `vtx` object; false unless it is `true`.
[[nodiscard]] bool status_whitelist_flag(const json::Value& status);

// The reached server's figures from a parsed status text; none when it has no top-level `players`.
[[nodiscard]] ServerPing read_status_reply(const json::Value& status, std::uint64_t latency_ms);

// The status of a pack's server for the home page. Fails only with "Nenhum servidor configurado no
// manifest." (no server to ask) or "spawn_blocking: {}" (the ping's job failed); an unreachable server
// is an answer with `online` false. At most one ping per server address is in flight: a call that
// finds one running waits for its answer (a bounded while, then unreachable) instead of a second.
[[nodiscard]] boost::asio::awaitable<Result<ServerStatus>> get_server_status(std::string pack_id);

}  // namespace vtx::packs

template <>
struct vtx::json::Record<vtx::packs::ServerStatus> {
    using T = vtx::packs::ServerStatus;
    static constexpr std::string_view name = "ServerStatus";
    static constexpr auto fields = std::make_tuple(json::field("pack_id", &T::pack_id),
                                                   json::field("server_id", &T::server_id),
                                                   json::field("name", &T::name),
                                                   json::field("address", &T::address),
                                                   json::field("port", &T::port),
                                                   json::field("online", &T::online),
                                                   json::field("whitelist", &T::whitelist),
                                                   json::field("players_online", &T::players_online),
                                                   json::field("players_max", &T::players_max),
                                                   json::field("latency_ms", &T::latency_ms));
};
