#include "social/presence.hpp"

namespace vtx::social {

void set_game_activity(std::string, std::string) {}
void clear_game_activity() {}
std::optional<GameActivity> current_game_activity() {
    return std::nullopt;
}
boost::asio::awaitable<Result<void>> report_friends_presence(std::optional<GameActivity>, bool) {
    co_return Result<void>{};
}

}  // namespace vtx::social
