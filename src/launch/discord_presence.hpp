// The player's activity on Discord: the settings that come with the catalogue (and its cache file),
// the launcher's presence state, and the commands it hands to the Discord worker.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "launch/discord_worker.hpp"

namespace vtx::launch {

// The Discord settings, the same record in the catalogue's "discord_presence" member and in the cache.
struct ManifestDiscordPresence {
    bool enabled = false;
    std::string application_id;
    std::string large_image;

    friend bool operator==(const ManifestDiscordPresence&, const ManifestDiscordPresence&) = default;
};

// The key of the large image when the settings name none.
inline constexpr std::string_view kDefaultLargeImage = "vantorix";

// discord_presence.json in the data folder.
[[nodiscard]] std::filesystem::path discord_presence_cache_path();

// 17 to 20 ASCII digits, once trimmed.
[[nodiscard]] bool is_accepted_application_id(std::string_view trimmed);

// Writes the settings to the cache as given, then turns the presence on (a valid, enabled id) or off,
// handing the worker what changed.
void start_discord_presence(const ManifestDiscordPresence& settings);

// The catalogue's settings in force, unless they are switched off while the cache holds switched-on
// ones; a catalogue that does not read changes nothing. The body of the blocking job that
// start_discord_presence_update posts.
void apply_manifest_discord_presence(std::string_view catalogue_text);

// A copy of the presence state; none while the presence is off.
[[nodiscard]] std::optional<PresenceSnapshot> discord_presence_snapshot();

// Hands the snapshot to the worker unless it equals the last applied activity.
void push_discord_update(const PresenceSnapshot& snapshot);

// Reads discord_presence.json and starts the presence with it; called once at start-up.
void load_discord_presence_cache();

// Takes the catalogue's text after a fetch (or its cached copy) and applies its presence settings.
void start_discord_presence_update(std::string_view catalogue_text);

// The player is now playing the named pack ("Jogando {pack}").
void set_discord_playing(std::string_view pack_name);

// Back to the idle activity ("No launcher").
void clear_discord_activity();

// Clears the activity and closes the connection; called when the main window closes and at exit.
void shutdown_discord_presence();

}  // namespace vtx::launch

template <>
struct vtx::json::Record<vtx::launch::ManifestDiscordPresence> {
    using T = vtx::launch::ManifestDiscordPresence;
    static constexpr std::string_view name = "ManifestDiscordPresence";
    static constexpr bool positional = true;
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields = std::make_tuple(json::field("enabled", &T::enabled, D),
                                                   json::field("application_id", &T::application_id, D),
                                                   json::field("large_image", &T::large_image, D));
};
