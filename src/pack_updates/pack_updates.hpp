// The list of pack updates that the update monitor keeps, and its wake-up signal.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "base/events.hpp"
#include "base/json.hpp"
#include "packs/instance.hpp"

namespace vtx::pack_updates {

// The log target of the monitor, the bridge, its watcher and the update restart.
inline constexpr std::string_view kPackUpdatesLog = "vantorix_lib::pack_updates";

// What the monitor knows of one installed pack against its published index.
struct PackUpdateInfo {
    std::string packId;
    std::string packName;
    // Index address, revision and base-archive SHA-1 joined by "|" (empty last part without one).
    std::string updateKey;
    bool available = false;
    bool dismissed = false;   // "later" for exactly this update key
    bool restarting = false;  // an update restart of the pack is under way
    std::string revision;
    std::optional<std::string> binSha1;
    std::string indexUrl;  // as configured, not trimmed
    friend bool operator==(const PackUpdateInfo&, const PackUpdateInfo&) = default;
};

// A copy of every entry, sorted by pack id in byte order.
[[nodiscard]] std::vector<PackUpdateInfo> pack_updates_snapshot();
// The pack's entry, if it has one.
[[nodiscard]] std::optional<PackUpdateInfo> pack_update_entry(std::string_view pack_id);
// The compact array the pages get: nine members per entry, in the record's order.
[[nodiscard]] json::Value serialize_pack_updates(const std::vector<PackUpdateInfo>& entries);
// Inserts or replaces the entry of its pack.
void upsert_pack_update(PackUpdateInfo entry);
void clear_pack_updates();

// Replaces the pack's entry with `entry` under the list's lock, keeping the old entry's `restarting`
// and, for the same update key, its `dismissed`. Answers whether any member changed (a new entry
// counts as changed).
bool merge_pack_update(PackUpdateInfo entry);
// Drops every entry whose pack is not among `installed`; answers whether the number of entries
// changed.
bool retain_pack_updates(const std::vector<std::string>& installed);
// Sets the pack's `restarting` when it has an entry; whether it has one.
bool set_pack_update_restarting(std::string_view pack_id, bool restarting);

// Marks the pack's entry dismissed when its update key matches, then always reports
// "pack_updates_changed" with the new list.
void dismiss_pack_update_entry(const events::Sink& sink,
                               std::string_view pack_id,
                               std::string_view update_key);
void emit_pack_updates_changed(const events::Sink& sink);

// After a launch has synced the pack, with the record read back from disk: the pack's entry stops
// being available when the record has the entry's revision and index address (both present; the
// addresses compared trimmed, as the sync stores them) and, when the entry names a base archive, its
// SHA-1. Then always reports "pack_updates_changed" and wakes the monitor, whose next pass confirms
// the state.
void clear_installed_pack_update(const events::Sink& sink, const packs::Instance& record);

// The monitor's wake-up. A signal given while nobody waits is remembered, and several in a row leave
// one; waiting happens on the runtime, so no thread is held while the monitor sleeps.
class Wakeup {
  public:
    Wakeup();
    void signal();
    // Takes a remembered signal without waiting.
    bool try_take();
    // Waits until a signal comes or `timeout` passes; true when a signal ended the wait (and was
    // taken).
    boost::asio::awaitable<bool> wait_for(std::chrono::milliseconds timeout);
    // Ends the current wait_for's sleep early without a signal, so that its caller looks again at
    // whatever else it waits on.
    void nudge();
    // Sleeps until a nudge, a signal or `timeout`; takes nothing.
    boost::asio::awaitable<void> sleep(std::chrono::milliseconds timeout);

  private:
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    std::atomic<bool> pending_{false};
    Channel nudges_;
};

[[nodiscard]] Wakeup& pack_update_wakeup();

}  // namespace vtx::pack_updates
