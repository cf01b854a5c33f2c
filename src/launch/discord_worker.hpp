// The one thread that talks to the Discord desktop client. Callers hand it commands through an
// unbounded channel and never wait for Discord; it keeps at most one connection, opened for one
// application id, sets or clears the activity and records the last activity it counts as applied.
// The thread is this module's own: the shutdown ends and joins it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vtx::launch {

inline constexpr std::string_view kDiscordTarget = "vantorix_lib::discord_presence";

struct PresenceSnapshot {
    std::string application_id;
    std::string large_image;
    std::string game_name;
    bool playing = false;

    friend bool operator==(const PresenceSnapshot&, const PresenceSnapshot&) = default;
};

namespace discord_command {
// Show this activity.
struct Update {
    PresenceSnapshot snapshot;
};
// Clear the activity of this application and close the connection.
struct Clear {
    std::string application_id;
};
}  // namespace discord_command

using DiscordCommand = std::variant<discord_command::Update, discord_command::Clear>;

// Hands the command to the worker thread "discord-presence", starting it on the first command.
// Callable from any thread; never blocks on Discord.
void send_discord_command(DiscordCommand command);

// The last Update the worker counted as applied (DISCORD_LAST_APPLIED), and its reset.
[[nodiscard]] std::optional<PresenceSnapshot> discord_last_applied();
void forget_discord_last_applied();

// Waits, at most `bound`, until the worker has handled every command sent before the call; answers
// whether it has. Shutdown uses it so that the clear reaches Discord before the program ends.
bool wait_for_discord_worker(std::chrono::milliseconds bound);

// Ends the worker once the command in hand is done (the ones still queued are dropped) and joins
// its thread; nothing when none runs. A later command starts a new worker. For the end of the
// program, after shutdown_discord_presence.
void stop_discord_worker();

// The state text the activity shows: "Jogando {game}" while a named game plays, else "No launcher".
[[nodiscard]] std::string discord_state_text(const PresenceSnapshot& snapshot);

}  // namespace vtx::launch
