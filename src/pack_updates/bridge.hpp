// The game bridge: two small files in the pack's game folder through which the launcher and the
// companion mod of a running game talk. The launcher writes state.json (the pending update, whether
// the player put it off, whether the launcher asks the game to close, the last restart's failure);
// the game writes request.json (the player's answer). Each game start draws a new session that the
// game echoes in its requests, so a request left from an earlier start is never acted on.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vtx::pack_updates {

inline constexpr std::string_view kBridgeFolder = ".vtx-launcher";
inline constexpr std::string_view kBridgeStateFile = "state.json";
inline constexpr std::string_view kBridgeStateTemporary = "state.tmp";
inline constexpr std::string_view kBridgeRequestFile = "request.json";

// The bridge record of one pack started in this process.
struct PackBridge {
    std::string session;                     // 32 lower-case hexadecimal digits, drawn at the game start
    std::string handled_request;             // the last request acted on
    std::optional<std::string> error;        // the last update restart's failure
    std::set<std::string> handled_requests;  // every request acted on since the game start
    bool restart_requested = false;          // the launcher asks the game to close for an update
    friend bool operator==(const PackBridge&, const PackBridge&) = default;
};

// The pack's bridge folder: ".vtx-launcher" in its game folder (the id checked first).
[[nodiscard]] Result<std::filesystem::path> pack_bridge_dir(std::string_view pack_id);

// At each game start, before the game process starts: creates the bridge folder, deletes a request
// left from an earlier start, draws a new session, stores a fresh record for the pack (dropping the
// earlier one with its remembered requests) and writes state.json. Its error fails the start.
[[nodiscard]] Result<void> register_pack_bridge(const std::string& pack_id);

// Writes the pack's state.json from its record and its update entry, one write at a time across all
// packs: compact, its ten members in byte order of their keys, written to state.tmp (a new file) and
// renamed over state.json. A pack without a record writes nothing. Blocks: file work.
[[nodiscard]] Result<void> write_bridge_state(std::string_view pack_id);

// The state.json text of a record and the pack's entry members, as written at `updated_at`.
struct BridgeEntryView {
    bool available = false;
    bool dismissed = false;
    std::string pack_name;
    std::string update_key;
};
[[nodiscard]] std::string bridge_state_text(const PackBridge& bridge,
                                            const BridgeEntryView& entry,
                                            long long updated_at);

// The registry of records, each access under its lock.
[[nodiscard]] std::optional<PackBridge> pack_bridge(std::string_view pack_id);
[[nodiscard]] std::vector<std::pair<std::string, PackBridge>> pack_bridges_snapshot();
// Runs `change` on the pack's live record; false when the pack has none.
bool update_pack_bridge(std::string_view pack_id, const std::function<void(PackBridge&)>& change);
// Drops every record (tests).
void clear_pack_bridges();

}  // namespace vtx::pack_updates
