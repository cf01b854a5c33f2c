/*
 * Forwards the battle-pass, quest and rewards requests of the pages to the store and turns each
 * awaited result into an answer. The groups differ in how they report: battle-pass results go
 * through value_or_rejected, quests are serialised here and refused through rejected, and rewards
 * refuse with a structured value. No state is kept between calls, so the revision and the request
 * id that a purchase or claim carries are passed on exactly as the page sent them.
 */
#include "commands/progression.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "commands/central_answer.hpp"
#include "commands/dispatch.hpp"
#include "store/battle_pass.hpp"
#include "store/quests.hpp"
#include "store/rewards.hpp"

namespace vtx::commands {
namespace {

namespace asio = boost::asio;

// A template, so the fetch and the claim can share it even if their results carry different types.
template <class T>
Answer rewards_answered(const Result<T>& result) {
    // The error is first classified and then turned into a JSON value. It is rejected as a value
    // and not as text, so a page can examine its parts.
    if (!result)
        return reject_value(store::rewards_error_value(store::rewards_error(result.error())));
    return store::rewards_value(*result);
}

}  // namespace

void register_progression_commands() {
    on_task("battle_pass_current", [](Invocation&) -> asio::awaitable<Answer> {
        // The sign-in text travels with the call, which lets each battle-pass command word it for
        // its own action.
        auto result = co_await store::fetch_battle_pass("Faça login para consultar o Passe de Batalha.");
        co_return value_or_rejected(result);
    });
    on_task("battle_pass_missions", [](Invocation&) -> asio::awaitable<Answer> {
        auto result =
            co_await store::fetch_battle_pass_missions("Faça login para consultar missões do Passe.");
        co_return value_or_rejected(result);
    });
    // The revision and the request id are not compared or generated here; a page that repeats a
    // request decides whether it sends the same id again.
    on_task("battle_pass_purchase",
            [](Invocation&, std::string season_id, std::string tier_id, std::int64_t expected_revision,
               std::string request_id) -> asio::awaitable<Answer> {
                // The fields are filled by position. Season and tier are both strings, so swapping
                // them would still compile and would send the wrong ids.
                store::BattlePassPurchase purchase{std::move(season_id), std::move(tier_id),
                                                   expected_revision, std::move(request_id)};
                auto result = co_await store::purchase_battle_pass(
                    std::move(purchase), "Faça login para comprar o Passe de Batalha.");
                co_return value_or_rejected(result);
            });
    on_task("battle_pass_claim",
            [](Invocation&, std::string season_id, std::string tier_id, std::string level_id,
               std::int64_t expected_revision, std::string request_id) -> asio::awaitable<Answer> {
                // Three strings stand side by side here, in the order season, tier, level. Any
                // change to the struct's field order must be repeated in this list.
                store::BattlePassClaim claim{std::move(season_id), std::move(tier_id), std::move(level_id),
                                             expected_revision, std::move(request_id)};
                auto result = co_await store::claim_battle_pass(std::move(claim),
                                                                "Faça login para resgatar uma recompensa.");
                co_return value_or_rejected(result);
            });
    on_task("battle_pass_claim_all",
            [](Invocation&, std::string season_id, std::int64_t expected_revision,
               std::string request_id) -> asio::awaitable<Answer> {
                // Claiming everything names only the season: there is no tier or level to pick,
                // but the revision and the request id are still sent.
                store::BattlePassClaimAll claim_all{std::move(season_id), expected_revision,
                                                    std::move(request_id)};
                auto result = co_await store::claim_all_battle_pass(std::move(claim_all),
                                                                    "Faça login para resgatar recompensas.");
                co_return value_or_rejected(result);
            });
    // Unlike the other claims, this one carries neither a revision nor a request id, only the
    // mission.
    on_task("battle_pass_claim_mission", [](Invocation&, std::string mission_id) -> asio::awaitable<Answer> {
        auto result = co_await store::claim_battle_pass_mission(std::move(mission_id),
                                                                "Faça login para coletar a missão.");
        co_return value_or_rejected(result);
    });

    // The quest calls take no sign-in text, so whatever a signed-out player is told comes from the
    // store's error.
    on_task("quests_today", [](Invocation&) -> asio::awaitable<Answer> {
        auto quests = co_await store::fetch_quests_today();
        if (!quests)
            co_return rejected(quests);
        co_return json::to_value(*quests);
    });
    on_task("quest_claim", [](Invocation&, std::string quest_id) -> asio::awaitable<Answer> {
        auto claim = co_await store::claim_quest(std::move(quest_id));
        if (!claim)
            co_return rejected(claim);
        // The claim's own record is answered, so the page can use its result without asking for
        // today's quests again.
        co_return json::to_value(*claim);
    });

    on_task("rewards_current", [](Invocation&) -> asio::awaitable<Answer> {
        auto result = co_await store::fetch_current_rewards();
        co_return rewards_answered(result);
    });
    // The revision sits between the two strings in the argument list, so the campaign and the
    // request id cannot trade places with a neighbour unnoticed.
    on_task("rewards_claim",
            [](Invocation&, std::string campaign_id, std::int64_t expected_revision,
               std::string request_id) -> asio::awaitable<Answer> {
                auto result = co_await store::claim_rewards(std::move(campaign_id), expected_revision,
                                                            std::move(request_id));
                co_return rewards_answered(result);
            });
}

}  // namespace vtx::commands
