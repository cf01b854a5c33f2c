// What follows a game's end by itself: the launcher window back (or the launcher's exit), the
// player's activity cleared with friends and on Discord, the exit or crash line in the pack's
// console, "instance_stopped" to the pages and the registry entry removed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "launch/sinks.hpp"

namespace vtx::launch {

inline constexpr std::string_view kRuntimeTarget = "vantorix_lib::instance_runtime";

// Starts the watcher of the pack's registered game as a background task; nobody waits for it. A
// pack without an entry gets a watcher that ends at its first look. What the sinks reach must
// outlive it.
void spawn_exit_watcher(const LaunchSinks& sinks, const std::string& pack_id);

// Looks at the game once a second. When the entry is gone or holds another process (the game was
// stopped, replaced or pruned), it ends without a word. When the game has ended, it does the steps
// above in that order and ends; the registry is never locked while it asks for the window or the
// exit, so the shell's own clean-up may run meanwhile.
boost::asio::awaitable<void> watch_game_exit(LaunchSinks sinks,
                                             std::string pack_id,
                                             std::optional<pid_t> expected_pid);

// The payload of "instance_stopped" for a game that ended by itself: {packId, exitCode or null}.
[[nodiscard]] json::Value instance_stopped_payload(const std::string& pack_id, std::optional<int> exit_code);

}  // namespace vtx::launch
