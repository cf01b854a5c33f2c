/*
 * Attaches the task commands for cosmetics and nick styles to the dispatcher. Each body is a
 * coroutine that moves its already read arguments into one store operation, awaits it and passes
 * the outcome through value_or_rejected to get the answer. No state is kept here. Names and
 * parameter types must match the rows of the command table, or registration throws
 * std::logic_error.
 */
#include "commands/cosmetics.hpp"

#include <optional>
#include <string>
#include <utility>

#include "commands/central_answer.hpp"
#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "store/cosmetics.hpp"

namespace vtx::commands {

namespace asio = boost::asio;

void register_cosmetics_commands() {
    on_task("cosmetics_catalog", [](Invocation&) -> asio::awaitable<Answer> {
        co_return value_or_rejected(co_await store::cosmetics_catalog());
    });
    // An absent or null item_id reaches the store as an empty optional, while a call without kind
    // is rejected before this body runs.
    on_task(
        "cosmetics_equip",
        [](Invocation&, std::string kind, std::optional<std::string> item_id) -> asio::awaitable<Answer> {
            co_return value_or_rejected(co_await store::equip_cosmetic(std::move(kind), std::move(item_id)));
        });
    on_task("player_cosmetics", [](Invocation&, std::string uuid) -> asio::awaitable<Answer> {
        co_return value_or_rejected(co_await store::player_cosmetics(std::move(uuid)));
    });
    on_task("player_nick_unlocks", [](Invocation&) -> asio::awaitable<Answer> {
        co_return value_or_rejected(co_await store::nick_unlocks());
    });
    on_task("player_purchase_nick_unlock",
            [](Invocation&, std::string kind, std::optional<std::string> item_id) -> asio::awaitable<Answer> {
                co_return value_or_rejected(
                    co_await store::purchase_nick_unlock(std::move(kind), std::move(item_id)));
            });
    on_task("player_update_nick_color",
            [](Invocation&, store::NickStyleUpdate payload) -> asio::awaitable<Answer> {
                co_return value_or_rejected(co_await store::update_nick_style(std::move(payload)));
            });
}

}  // namespace vtx::commands
