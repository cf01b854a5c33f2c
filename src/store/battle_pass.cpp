#include "store/battle_pass.hpp"

#include <optional>
#include <utility>

#include "base/text.hpp"
#include "central/account.hpp"
#include "central/door.hpp"

namespace vtx::store {
namespace {

namespace asio = boost::asio;

enum class AfterSuccess { Nothing, RefreshProfile };

central::CentralRequest battle_pass_request(std::string method,
                                            std::string path,
                                            std::optional<json::Value> body) {
    central::CentralRequest request{.method = std::move(method), .path = std::move(path)};
    request.body = std::move(body);
    return request;
}

asio::awaitable<Result<json::Value>> send_battle_pass(central::CentralRequest request,
                                                      std::string_view not_signed_in,
                                                      AfterSuccess after) {
    // The session is looked at first, so a signed-out player gets this request's own text; a
    // session that vanishes before the send gets the door's "Faca login.".
    auto session = co_await central::load_signed_in(not_signed_in);
    if (!session)
        co_return fail(std::move(session.error()));
    auto sent = co_await central::send(std::move(request));
    if (!sent)
        co_return fail(std::move(sent.error()));
    auto answer = central::parse_central_json(*sent);
    if (!answer)
        co_return fail(std::move(answer.error()));
    if (after == AfterSuccess::RefreshProfile) {
        // The balance follows the action; the action stands whatever the reload gives.
        (void)co_await central::refresh_player_profile();
    }
    co_return std::move(*answer);
}

}  // namespace

json::Value battle_pass_body(const BattlePassPurchase& purchase) {
    json::Value body = json::Value::object();
    body["expected_revision"] = purchase.expected_revision;
    body["request_id"] = purchase.request_id;
    body["season_id"] = purchase.season_id;
    body["tier_id"] = purchase.tier_id;
    return body;
}

json::Value battle_pass_body(const BattlePassClaim& claim) {
    json::Value body = json::Value::object();
    body["expected_revision"] = claim.expected_revision;
    body["level_id"] = claim.level_id;
    body["request_id"] = claim.request_id;
    body["season_id"] = claim.season_id;
    body["tier_id"] = claim.tier_id;
    return body;
}

json::Value battle_pass_body(const BattlePassClaimAll& claim_all) {
    json::Value body = json::Value::object();
    body["expected_revision"] = claim_all.expected_revision;
    body["request_id"] = claim_all.request_id;
    body["season_id"] = claim_all.season_id;
    return body;
}

std::string battle_pass_mission_claim_path(std::string_view mission_id) {
    // The query-value encoding keeps dots, and a segment of only dots would be resolved away.
    std::string segment = text::url_encode(mission_id);
    if (segment == "." || segment == "..")
        segment = segment == "." ? "%2E" : "%2E%2E";
    return "/api/battle-pass/missions/" + segment + "/claim";
}

asio::awaitable<Result<json::Value>> fetch_battle_pass(std::string_view not_signed_in) {
    central::CentralRequest request = battle_pass_request("GET", "/api/battle-pass/current", std::nullopt);
    co_return co_await send_battle_pass(std::move(request), not_signed_in, AfterSuccess::Nothing);
}

asio::awaitable<Result<json::Value>> fetch_battle_pass_missions(std::string_view not_signed_in) {
    central::CentralRequest request = battle_pass_request("GET", "/api/battle-pass/missions", std::nullopt);
    co_return co_await send_battle_pass(std::move(request), not_signed_in, AfterSuccess::Nothing);
}

asio::awaitable<Result<json::Value>> purchase_battle_pass(BattlePassPurchase purchase,
                                                          std::string_view not_signed_in) {
    central::CentralRequest request =
        battle_pass_request("POST", "/api/battle-pass/purchase", battle_pass_body(purchase));
    co_return co_await send_battle_pass(std::move(request), not_signed_in, AfterSuccess::RefreshProfile);
}

asio::awaitable<Result<json::Value>> claim_battle_pass(BattlePassClaim claim,
                                                       std::string_view not_signed_in) {
    central::CentralRequest request =
        battle_pass_request("POST", "/api/battle-pass/claim", battle_pass_body(claim));
    co_return co_await send_battle_pass(std::move(request), not_signed_in, AfterSuccess::RefreshProfile);
}

asio::awaitable<Result<json::Value>> claim_all_battle_pass(BattlePassClaimAll claim_all,
                                                           std::string_view not_signed_in) {
    central::CentralRequest request =
        battle_pass_request("POST", "/api/battle-pass/claim-all", battle_pass_body(claim_all));
    co_return co_await send_battle_pass(std::move(request), not_signed_in, AfterSuccess::RefreshProfile);
}

asio::awaitable<Result<json::Value>> claim_battle_pass_mission(std::string mission_id,
                                                               std::string_view not_signed_in) {
    central::CentralRequest request =
        battle_pass_request("POST", battle_pass_mission_claim_path(mission_id), std::nullopt);
    co_return co_await send_battle_pass(std::move(request), not_signed_in, AfterSuccess::Nothing);
}

}  // namespace vtx::store
