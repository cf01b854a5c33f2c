// The player's game activity as friends see it: the slot of what is being played and the report of
// the player's presence to the central service.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace vtx::social {

struct GameActivity {
    std::string modpack_id;
    std::string modpack_name;
    friend bool operator==(const GameActivity&, const GameActivity&) = default;
};

void set_game_activity(std::string modpack_id, std::string modpack_name);
void clear_game_activity();
[[nodiscard]] std::optional<GameActivity> current_game_activity();

// Sends the player's presence: the activity given, or none; `clear` says the game has ended.
[[nodiscard]] boost::asio::awaitable<Result<void>> report_friends_presence(std::optional<GameActivity> activity,
                                                                           bool clear);

}  // namespace vtx::social
