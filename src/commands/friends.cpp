// The friends, likes and referral commands: thin bodies over the social operations.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "commands/central_answer.hpp"
#include "commands/dispatch.hpp"
#include "commands/social.hpp"
#include "social/friends.hpp"
#include "social/referrals.hpp"

namespace vtx::commands {

namespace asio = boost::asio;

// Each body awaits one social operation and turns its outcome into the answer with
// record_or_rejected; nothing is kept between calls. A parameter list that differs from its table
// row makes registration throw std::logic_error, so a change here needs the same change in the
// row.
void register_friends_commands() {
    on_task("friends_list", [](Invocation&) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await social::friends_list());
    });
    on_task("friends_search", [](Invocation&, std::string query) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await social::friends_search(std::move(query)));
    });
    // Either argument may be absent. Both or neither being given is not checked here: the pair
    // goes on to the social operation as it came.
    on_task("friends_add",
            [](Invocation&, std::optional<std::string> username,
               std::optional<std::int64_t> player_id) -> asio::awaitable<Answer> {
                co_return record_or_rejected(co_await social::friends_add(std::move(username), player_id));
            });
    // This and the next two take a request_id, while friends_remove takes a friend_id. All are
    // std::int64_t, so the type check at registration cannot catch one used for the other.
    on_task("friends_accept_request", [](Invocation&, std::int64_t request_id) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await social::friends_accept_request(request_id));
    });
    on_task("friends_reject_request", [](Invocation&, std::int64_t request_id) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await social::friends_reject_request(request_id));
    });
    on_task("friends_cancel_request", [](Invocation&, std::int64_t request_id) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await social::friends_cancel_request(request_id));
    });
    on_task("friends_remove", [](Invocation&, std::int64_t friend_id) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await social::friends_remove(friend_id));
    });
    on_task("player_like_status", [](Invocation&, std::int64_t player_id) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await social::player_like_status(player_id));
    });
    // The call carries no wanted state, only the player, so the page learns the outcome from the
    // answer.
    on_task("player_like_toggle", [](Invocation&, std::int64_t player_id) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await social::player_like_toggle(player_id));
    });
    on_task("referrals_get_me", [](Invocation&) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await social::referrals_get_me());
    });
    on_task("referrals_get_top", [](Invocation&) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await social::referrals_get_top());
    });
}

}  // namespace vtx::commands
