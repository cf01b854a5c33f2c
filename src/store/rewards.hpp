// The daily-login campaign ("Central de Recompensas"): its records as the central service sends them,
// the error object its two requests fail with, and the two requests. Unlike the other commands,
// these fail with an object (code, message, optional status, the service's other members) so the
// page can tell a changed campaign, an unknown outcome and a missing campaign apart.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vtx::store {

// ---- records ------------------------------------------------------------------------------------
// Read strictly (unknown members dropped, null only where optional or free-form) and written back
// with every member in declaration order.

struct RewardCampaignSummary {
    std::string id;
    std::string status;
    std::int64_t revision = 0;
    std::string name;
    std::string description;
};

struct RewardProgress {
    std::int64_t claimed = 0;
    std::int64_t total = 7;  // a progress object without `total`
    bool completed = false;
};

struct RewardDelivery {
    std::string id;
    std::string status;
    std::int64_t attempt_count = 0;
    std::optional<std::string> last_error;
    std::optional<std::string> completed_at;
};

struct RewardDay {
    std::int64_t day_number = 0;
    std::int64_t xp_amount = 0;
    std::int64_t cash_amount = 0;
    std::string highlight;
    json::Value product_snapshot;  // any JSON; null when absent
    json::Value fallback;
    std::string status;
    std::optional<std::int64_t> level_required;
    std::optional<std::string> claimed_at;
    std::optional<RewardDelivery> delivery;
};

struct RewardClaimSummary {
    std::string id;
    std::int64_t day_number = 0;
    std::string claim_date;
    std::int64_t campaign_revision = 0;
    json::Value result_snapshot;
    std::optional<RewardDelivery> delivery;
};

struct CurrentRewards {
    std::optional<RewardCampaignSummary> campaign;
    std::string server_date;
    std::optional<std::string> next_eligible_at;
    // Absent: nothing counted (total 0), not the week a progress object without `total` means;
    // null is refused like any other defaulted member's.
    std::optional<RewardProgress> progress;
    std::vector<RewardDay> days;
    std::vector<RewardClaimSummary> claims;
};

struct RewardClaimReceipt {
    std::string id;
    std::string campaign_id;
    std::int64_t player_id = 0;
    std::int64_t day_number = 0;
    std::string claim_date;
    std::int64_t campaign_revision = 0;
    std::string request_id;
    json::Value reward_snapshot;
    json::Value result_snapshot;
    std::optional<std::string> claimed_at;
};

struct RewardClaimResponse {
    RewardClaimReceipt claim;
    std::optional<RewardDelivery> delivery;
    CurrentRewards state;
};

// The records as JSON values: members in declaration order, and inside the free-form members every
// object's keys in ascending byte order, at every depth.
[[nodiscard]] json::Value rewards_value(const CurrentRewards& rewards);
[[nodiscard]] json::Value rewards_value(const RewardClaimResponse& response);

// ---- the error object ---------------------------------------------------------------------------

struct RewardsApiError {
    std::string code;
    std::string message;
    std::optional<std::uint16_t> status;  // only for an unsuccessful answer of the service
    std::map<std::string, json::Value> extra;
};

inline constexpr std::string_view kRewardsNotSignedInText =
    "Faça login para acessar a Central de Recompensas.";
inline constexpr std::string_view kRewardsInvalidRequestText =
    "Campanha, revisão e request_id são obrigatórios.";

// The error of an unsuccessful answer: code and message from the body's object (or from the
// object inside its `detail`), the answer's status, and the source's other members.
[[nodiscard]] RewardsApiError rewards_api_error(std::uint16_t status, std::string_view body);

// The object the page's promise is rejected with: `code`, `message`, `status` when known, then each
// extra member in name order (an extra `status` replaces the answer's).
[[nodiscard]] json::Value rewards_error_value(const RewardsApiError& error);

// The error object of a failed request. A refusal carries the object of rewards_api_error, and a
// request refused before it is sent its own ("invalid_request"); any other failure is told apart by
// its kind: a transfer failure is "network_error" (the claim's outcome is unknown), an answer that
// broke off "response_read_failed", one answered but unreadable "invalid_response", anything else
// (no session, an expired one, an unreadable session store) "not_authenticated". The message is the
// error's text.
[[nodiscard]] RewardsApiError rewards_error(const Error& error);

// ---- requests -----------------------------------------------------------------------------------

// GET "/api/rewards/current".
[[nodiscard]] boost::asio::awaitable<Result<CurrentRewards>> fetch_current_rewards();

// POST "/api/rewards/claim" with the ids trimmed of white space; blank ids or a revision below 1
// fail with "invalid_request" before anything is read or sent.
[[nodiscard]] boost::asio::awaitable<Result<RewardClaimResponse>>
claim_rewards(std::string campaign_id, std::int64_t expected_revision, std::string request_id);

}  // namespace vtx::store

template <>
struct vtx::json::Record<vtx::store::RewardCampaignSummary> {
    using T = vtx::store::RewardCampaignSummary;
    static constexpr std::string_view name = "RewardCampaignSummary";
    static constexpr auto fields =
        std::make_tuple(json::field("id", &T::id),
                        json::field("status", &T::status),
                        json::field("revision", &T::revision),
                        json::field("name", &T::name, Presence::Default),
                        json::field("description", &T::description, Presence::Default));
};

template <>
struct vtx::json::Record<vtx::store::RewardProgress> {
    using T = vtx::store::RewardProgress;
    static constexpr std::string_view name = "RewardProgress";
    static constexpr auto fields =
        std::make_tuple(json::field("claimed", &T::claimed, Presence::Default),
                        json::field("total", &T::total, Presence::Default),
                        json::field("completed", &T::completed, Presence::Default));
};

template <>
struct vtx::json::Record<vtx::store::RewardDelivery> {
    using T = vtx::store::RewardDelivery;
    static constexpr std::string_view name = "RewardDelivery";
    static constexpr auto fields =
        std::make_tuple(json::field("id", &T::id),
                        json::field("status", &T::status),
                        json::field("attempt_count", &T::attempt_count, Presence::Default),
                        json::field("last_error", &T::last_error),
                        json::field("completed_at", &T::completed_at));
};

template <>
struct vtx::json::Record<vtx::store::RewardDay> {
    using T = vtx::store::RewardDay;
    static constexpr std::string_view name = "RewardDay";
    static constexpr auto fields =
        std::make_tuple(json::field("day_number", &T::day_number),
                        json::field("xp_amount", &T::xp_amount, Presence::Default),
                        json::field("cash_amount", &T::cash_amount, Presence::Default),
                        json::field("highlight", &T::highlight, Presence::Default),
                        json::field("product_snapshot", &T::product_snapshot, Presence::Default),
                        json::field("fallback", &T::fallback, Presence::Default),
                        json::field("status", &T::status),
                        json::field("level_required", &T::level_required),
                        json::field("claimed_at", &T::claimed_at),
                        json::field("delivery", &T::delivery));
};

template <>
struct vtx::json::Record<vtx::store::RewardClaimSummary> {
    using T = vtx::store::RewardClaimSummary;
    static constexpr std::string_view name = "RewardClaimSummary";
    static constexpr auto fields =
        std::make_tuple(json::field("id", &T::id),
                        json::field("day_number", &T::day_number),
                        json::field("claim_date", &T::claim_date),
                        json::field("campaign_revision", &T::campaign_revision),
                        json::field("result_snapshot", &T::result_snapshot, Presence::Default),
                        json::field("delivery", &T::delivery));
};

template <>
struct vtx::json::Record<vtx::store::CurrentRewards> {
    using T = vtx::store::CurrentRewards;
    static constexpr std::string_view name = "CurrentRewards";
    static constexpr auto fields =
        std::make_tuple(json::field("campaign", &T::campaign),
                        json::field("server_date", &T::server_date),
                        json::field("next_eligible_at", &T::next_eligible_at),
                        json::field("progress", &T::progress, Presence::DefaultNotNull),
                        json::field("days", &T::days, Presence::Default),
                        json::field("claims", &T::claims, Presence::Default));
};

template <>
struct vtx::json::Record<vtx::store::RewardClaimReceipt> {
    using T = vtx::store::RewardClaimReceipt;
    static constexpr std::string_view name = "RewardClaimReceipt";
    static constexpr auto fields =
        std::make_tuple(json::field("id", &T::id),
                        json::field("campaign_id", &T::campaign_id),
                        json::field("player_id", &T::player_id),
                        json::field("day_number", &T::day_number),
                        json::field("claim_date", &T::claim_date),
                        json::field("campaign_revision", &T::campaign_revision),
                        json::field("request_id", &T::request_id),
                        json::field("reward_snapshot", &T::reward_snapshot, Presence::Default),
                        json::field("result_snapshot", &T::result_snapshot, Presence::Default),
                        json::field("claimed_at", &T::claimed_at));
};

template <>
struct vtx::json::Record<vtx::store::RewardClaimResponse> {
    using T = vtx::store::RewardClaimResponse;
    static constexpr std::string_view name = "RewardClaimResponse";
    static constexpr auto fields = std::make_tuple(json::field("claim", &T::claim),
                                                   json::field("delivery", &T::delivery),
                                                   json::field("state", &T::state));
};
