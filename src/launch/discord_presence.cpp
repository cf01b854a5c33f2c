#include "launch/discord_presence.hpp"

namespace vtx::launch {

void load_discord_presence_cache() {}
void start_discord_presence_update(std::string_view) {}
void set_discord_playing(std::string_view) {}
void clear_discord_activity() {}
void shutdown_discord_presence() {}

}  // namespace vtx::launch
