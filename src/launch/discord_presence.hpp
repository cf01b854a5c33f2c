// The player's activity on Discord: the settings that come with the catalogue (and its cache file),
// the launcher's presence state, and the commands it hands to the Discord worker.
#pragma once

#include <string_view>

namespace vtx::launch {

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
