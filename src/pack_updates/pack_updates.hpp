// The list of pack updates that the update monitor keeps, and its wake-up signal.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "packs/instance.hpp"

namespace vtx::pack_updates {

struct PackUpdateInfo {
    std::string packId;
    std::string packName;
    std::string updateKey;
    bool available = false;
    bool dismissed = false;
    bool restarting = false;
    std::optional<std::string> revision;
    std::optional<std::string> binSha1;
    std::optional<std::string> indexUrl;
    friend bool operator==(const PackUpdateInfo&, const PackUpdateInfo&) = default;
};

// A copy of every entry, sorted by pack id in byte order.
[[nodiscard]] std::vector<PackUpdateInfo> pack_updates_snapshot();
[[nodiscard]] nlohmann::ordered_json serialize_pack_updates(const std::vector<PackUpdateInfo>& entries);
// Inserts or replaces the entry of its pack.
void upsert_pack_update(PackUpdateInfo entry);
void clear_pack_updates();

// Marks the pack's entry dismissed when its update key matches, then always reports
// "pack_updates_changed" with the new list.
void dismiss_pack_update_entry(const events::Sink& sink, std::string_view pack_id, std::string_view update_key);
void emit_pack_updates_changed(const events::Sink& sink);

// After a launch has synced the pack, with the record read back from disk: the pack's entry stops
// being available when the record has the entry's revision and index address (both present) and,
// when the entry names a base archive, its SHA-1. Then always reports "pack_updates_changed" and
// wakes the monitor, whose next pass confirms the state.
void clear_installed_pack_update(const events::Sink& sink, const packs::Instance& record);

// The monitor's wake-up: a signal given while nobody waits is remembered (at most one).
class Wakeup {
  public:
    void signal();
    // Waits up to `timeout` for a signal; true when one ended the wait.
    bool wait_for(std::chrono::milliseconds timeout);
    // Takes a remembered signal without waiting.
    bool try_take();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
};

[[nodiscard]] Wakeup& pack_update_wakeup();

}  // namespace vtx::pack_updates
