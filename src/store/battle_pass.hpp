// The battle pass of the current season: its state, the pass missions and the four actions. The
// service decides everything; these requests pass its JSON through unchanged. The purchase and the
// two reward claims carry the season revision the page last saw and a request id the page keeps
// until the action succeeds, so the service can refuse a stale action and recognise a repeated one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vtx::store {

struct BattlePassPurchase {
    std::string season_id;
    std::string tier_id;
    std::int64_t expected_revision = 0;
    std::string request_id;
};

struct BattlePassClaim {
    std::string season_id;
    std::string tier_id;
    std::string level_id;
    std::int64_t expected_revision = 0;
    std::string request_id;
};

struct BattlePassClaimAll {
    std::string season_id;
    std::int64_t expected_revision = 0;
    std::string request_id;
};

// The request bodies: keys in ascending order, ids exactly as given, the revision an integer.
[[nodiscard]] json::Value battle_pass_body(const BattlePassPurchase& purchase);
[[nodiscard]] json::Value battle_pass_body(const BattlePassClaim& claim);
[[nodiscard]] json::Value battle_pass_body(const BattlePassClaimAll& claim_all);

// "/api/battle-pass/missions/{id}/claim": the id is one path segment, so "/" and "?" stay inside it
// and "." or ".." cannot climb out of the missions.
[[nodiscard]] std::string battle_pass_mission_claim_path(std::string_view mission_id);

// Each request checks for a stored session first (failing with `not_signed_in` without one) and
// answers the service's JSON. The three actions that move cash then reload the player's profile.
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> fetch_battle_pass(std::string_view not_signed_in);
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> fetch_battle_pass_missions(
    std::string_view not_signed_in);
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> purchase_battle_pass(
    BattlePassPurchase purchase,
    std::string_view not_signed_in);
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> claim_battle_pass(BattlePassClaim claim,
                                                                            std::string_view not_signed_in);
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> claim_all_battle_pass(
    BattlePassClaimAll claim_all,
    std::string_view not_signed_in);
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> claim_battle_pass_mission(
    std::string mission_id,
    std::string_view not_signed_in);

}  // namespace vtx::store
