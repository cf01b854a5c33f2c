/*
 * Sends the battle pass requests to the central service and hands its JSON back as it came. Each
 * public coroutine builds a request through battle_pass_request and passes it to send_battle_pass,
 * which leaves the session check and the sending to central_call. The Record specialisations give
 * the three body types their JSON form. They stand before the battle_pass_body overloads because
 * json::to_body needs them declared by then. Nothing is kept between calls: the revision and the
 * request id come from the caller every time.
 */
#include "store/battle_pass.hpp"

#include <optional>
#include <utility>

#include "base/text.hpp"
#include "store/frame.hpp"

// The bodies: keys in ascending order.
template <>
struct vtx::json::Record<vtx::store::BattlePassPurchase> {
    using T = vtx::store::BattlePassPurchase;
    static constexpr std::string_view name = "BattlePassPurchase";
    // The tuple sets the order in which the keys are listed, independently of the struct, which
    // declares season_id first. A new member has to be added here too, or it never reaches the
    // body.
    static constexpr auto fields = std::make_tuple(json::field("expected_revision", &T::expected_revision),
                                                   json::field("request_id", &T::request_id),
                                                   json::field("season_id", &T::season_id),
                                                   json::field("tier_id", &T::tier_id));
};
template <>
struct vtx::json::Record<vtx::store::BattlePassClaim> {
    using T = vtx::store::BattlePassClaim;
    static constexpr std::string_view name = "BattlePassClaim";
    static constexpr auto fields = std::make_tuple(json::field("expected_revision", &T::expected_revision),
                                                   json::field("level_id", &T::level_id),
                                                   json::field("request_id", &T::request_id),
                                                   json::field("season_id", &T::season_id),
                                                   json::field("tier_id", &T::tier_id));
};
template <>
struct vtx::json::Record<vtx::store::BattlePassClaimAll> {
    using T = vtx::store::BattlePassClaimAll;
    static constexpr std::string_view name = "BattlePassClaimAll";
    static constexpr auto fields = std::make_tuple(json::field("expected_revision", &T::expected_revision),
                                                   json::field("request_id", &T::request_id),
                                                   json::field("season_id", &T::season_id));
};

namespace vtx::store {
namespace {

namespace asio = boost::asio;

// Chosen by each command: RefreshProfile for the purchase and the two reward claims, Nothing for
// the two reads and the mission claim.
enum class AfterSuccess { Nothing, RefreshProfile };

// An empty body is what the two reads and the mission claim pass. The text is copied into the
// request, so the caller's view is no longer needed once this returns.
central::CentralRequest battle_pass_request(std::string method,
                                            std::string path,
                                            std::optional<json::Value> body,
                                            std::string_view not_signed_in) {
    central::CentralRequest request = store_request(std::move(method), std::move(path), not_signed_in);
    request.body = std::move(body);
    return request;
}

// The reload is awaited before the answer is returned, so a caller that reads the stored player
// afterwards comes after the attempt. A failed answer skips it, and a failed reload is only
// logged, leaving the answer as it was.
asio::awaitable<Result<json::Value>> send_battle_pass(central::CentralRequest request, AfterSuccess after) {
    auto answer = co_await central_call<json::Value>(std::move(request));
    if (answer && after == AfterSuccess::RefreshProfile)
        co_await refresh_profile_after_cash_move();
    co_return answer;
}

}  // namespace

json::Value battle_pass_body(const BattlePassPurchase& purchase) {
    return json::to_body(purchase);
}

json::Value battle_pass_body(const BattlePassClaim& claim) {
    return json::to_body(claim);
}

json::Value battle_pass_body(const BattlePassClaimAll& claim_all) {
    return json::to_body(claim_all);
}

// The id is encoded before it is joined, so the last segment remains "claim" whatever the id
// contains.
std::string battle_pass_mission_claim_path(std::string_view mission_id) {
    return "/api/battle-pass/missions/" + text::url_path_segment(mission_id) + "/claim";
}

// An awaitable starts running only when it is awaited, so the text behind not_signed_in must live
// until then. The same holds for the other coroutines here.
asio::awaitable<Result<json::Value>> fetch_battle_pass(std::string_view not_signed_in) {
    central::CentralRequest request =
        battle_pass_request("GET", "/api/battle-pass/current", std::nullopt, not_signed_in);
    co_return co_await send_battle_pass(std::move(request), AfterSuccess::Nothing);
}

asio::awaitable<Result<json::Value>> fetch_battle_pass_missions(std::string_view not_signed_in) {
    central::CentralRequest request =
        battle_pass_request("GET", "/api/battle-pass/missions", std::nullopt, not_signed_in);
    co_return co_await send_battle_pass(std::move(request), AfterSuccess::Nothing);
}

// The purchase is taken by value so that the coroutine owns its strings, even if the caller's
// object is gone before it starts.
asio::awaitable<Result<json::Value>> purchase_battle_pass(BattlePassPurchase purchase,
                                                          std::string_view not_signed_in) {
    central::CentralRequest request =
        battle_pass_request("POST", "/api/battle-pass/purchase", battle_pass_body(purchase), not_signed_in);
    co_return co_await send_battle_pass(std::move(request), AfterSuccess::RefreshProfile);
}

asio::awaitable<Result<json::Value>> claim_battle_pass(BattlePassClaim claim,
                                                       std::string_view not_signed_in) {
    central::CentralRequest request =
        battle_pass_request("POST", "/api/battle-pass/claim", battle_pass_body(claim), not_signed_in);
    co_return co_await send_battle_pass(std::move(request), AfterSuccess::RefreshProfile);
}

// Names no tier or level: the body holds only the season, the revision and the request id.
asio::awaitable<Result<json::Value>> claim_all_battle_pass(BattlePassClaimAll claim_all,
                                                           std::string_view not_signed_in) {
    central::CentralRequest request =
        battle_pass_request("POST", "/api/battle-pass/claim-all", battle_pass_body(claim_all), not_signed_in);
    co_return co_await send_battle_pass(std::move(request), AfterSuccess::RefreshProfile);
}

// Unlike the reward claims, this one sends no body, so no revision or request id goes with it. The
// mission is named by the path alone, and the stored profile is not reloaded afterwards.
asio::awaitable<Result<json::Value>> claim_battle_pass_mission(std::string mission_id,
                                                               std::string_view not_signed_in) {
    central::CentralRequest request =
        battle_pass_request("POST", battle_pass_mission_claim_path(mission_id), std::nullopt, not_signed_in);
    co_return co_await send_battle_pass(std::move(request), AfterSuccess::Nothing);
}

}  // namespace vtx::store
