// The game request watcher: once a second, for every pack started in this process whose game runs,
// it reads the game's request.json, acts on a valid request at most once, and rewrites state.json.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "pack_updates/app_handle.hpp"

namespace vtx::pack_updates {

// A request file larger than this is ignored unread.
inline constexpr std::size_t kMaxRequestBytes = 8192;
// At most this many requests are acted on per game start.
inline constexpr std::size_t kMaxHandledRequests = 512;

// The player's answer written by the game: "later" or "restart" for one update key.
struct GameRequest {
    std::string session;
    std::string update_key;
    std::string request_id;
    std::string action;
    friend bool operator==(const GameRequest&, const GameRequest&) = default;
};

// Reads request.json: a regular file only, opened without following a link and without blocking (a
// FIFO or a device never stalls the reader), at most kMaxRequestBytes, then read strictly (the
// object, or the array of the four texts). Nothing for a missing, larger, unreadable or invalid file.
[[nodiscard]] std::optional<GameRequest> read_game_request(const std::filesystem::path& file);

// One tick for one pack (the pack's game is running): reads and maybe acts on its request, then
// writes its state.json. Blocks: file work.
void handle_pack_bridge(const AppHandle& app, const std::string& pack_id);

// The watcher task, for the life of the process (it ends with the runtime); with `stop`, it ends at
// the first tick after `stop` is set.
boost::asio::awaitable<void> watch_pack_bridges(AppHandle app,
                                                std::shared_ptr<std::atomic<bool>> stop = nullptr);

}  // namespace vtx::pack_updates

template <>
struct vtx::json::Record<vtx::pack_updates::GameRequest> {
    using T = vtx::pack_updates::GameRequest;
    static constexpr std::string_view name = "GameRequest";
    static constexpr bool positional = true;
    static constexpr auto R = json::Presence::Required;
    static constexpr auto fields = std::make_tuple(json::field("session", &T::session, R),
                                                   json::field("update_key", &T::update_key, R),
                                                   json::field("request_id", &T::request_id, R),
                                                   json::field("action", &T::action, R));
};
