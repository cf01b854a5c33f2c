/*
 * Fetches the current reward campaign and claims a day of it, and shapes both results and failures
 * for the page. Each request is built by rewards_request, sent through central::send_for and read
 * with the words of rewards_words. A refused answer becomes a RewardsApiError that travels inside
 * the Error as its payload; rewards_error takes it out again or builds one from the kind of
 * failure, and rewards_error_value turns it into JSON. Successful records go through
 * rewards_value, which fills in missing progress and sorts the free-form members.
 */
#include "store/rewards.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/http_status.hpp"
#include "base/text.hpp"
#include "central/door.hpp"
#include "central/error.hpp"
#include "store/frame.hpp"

namespace vtx::store {
namespace {

// The body of the claim request. The namespaces close after it because a specialization of
// vtx::json::Record cannot be declared from inside vtx::store.
struct RewardClaimBody {
    std::string campaign_id;
    std::int64_t expected_revision = 0;
    std::string request_id;
};

}  // namespace
}  // namespace vtx::store

// Must stand before claim_rewards, whose json::to_body call needs it.
template <>
struct vtx::json::Record<vtx::store::RewardClaimBody> {
    using T = vtx::store::RewardClaimBody;
    static constexpr std::string_view name = "RewardClaimBody";
    static constexpr auto fields = std::make_tuple(json::field("campaign_id", &T::campaign_id),
                                                   json::field("expected_revision", &T::expected_revision),
                                                   json::field("request_id", &T::request_id));
};

namespace vtx::store {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kDefaultCode = "api_error";
constexpr std::string_view kNoReasonText = "Erro da Central";

// Free-form values are written with every object's keys in ascending byte order, at every depth.
json::Value sorted_keys(const json::Value& value) {
    // Array elements keep their order, since position has meaning there; only objects inside them
    // are sorted.
    if (value.is_array()) {
        json::Value out = json::Value::array();
        for (const auto& element : value)
            out.push_back(sorted_keys(element));
        return out;
    }
    if (!value.is_object())
        return value;
    // Pointers to the key strings owned by value, which stays unchanged while they are in use.
    std::vector<const std::string*> keys;
    keys.reserve(value.size());
    for (const auto& [key, _] : value.items())
        keys.push_back(&key);
    // Comparison is by byte, so "Z" comes before "a" and "day10" before "day2". With the
    // recursion, {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
    std::ranges::sort(keys, [](const std::string* a, const std::string* b) { return *a < *b; });
    json::Value out = json::Value::object();
    for (const std::string* key : keys)
        json::detail::append_member(out, *key, sorted_keys(value.at(*key)));
    return out;
}

// Sorts one member in place; a record without it is left as it is.
void sort_member(json::Value& record, std::string_view member) {
    auto it = record.find(member);
    if (it != record.end())
        *it = sorted_keys(*it);
}

// Touches only the free-form members. The typed ones around them must keep their declaration
// order, so the whole value cannot simply be passed to sorted_keys.
json::Value days_and_claims_sorted(json::Value rewards) {
    for (auto& day : rewards["days"]) {
        sort_member(day, "product_snapshot");
        sort_member(day, "fallback");
    }
    for (auto& claim : rewards["claims"])
        sort_member(claim, "result_snapshot");
    return rewards;
}

// An error made on this side: with no status, rewards_error_value leaves that member out.
RewardsApiError local_error(std::string code, std::string message) {
    return RewardsApiError{.code = std::move(code), .message = std::move(message), .status = {}, .extra = {}};
}

// A failure that already is the page's error object carries it.
Error carrying(RewardsApiError error) {
    // Copied before the error is moved into the payload on the next line.
    std::string text = error.message;
    return Error::with_payload(std::move(text), std::move(error));
}

central::CentralRequest rewards_request(std::string method, std::string path) {
    // An answer that broke off before its status came is a transfer failure like any other: the
    // claim may or may not have been applied.
    constexpr central::TransferWords words{.unreadable_needs_status = true};
    return central::CentralRequest{
        .method = std::move(method),
        .path = std::move(path),
        .access = central::Access::Renewing,
        .not_signed_in = std::string(kRewardsNotSignedInText),
        .words = words,
        .retry_words = words,
    };
}

// Both requests share the reading of the answer; only the record differs.
central::AnswerWords rewards_words() {
    return central::AnswerWords{
        .unreadable = "Resposta inválida da Central de Recompensas",
        .refused =
            [](const http::Response& answer) {
                // The payload attached here is what rewards_error later returns unchanged.
                return carrying(rewards_api_error(static_cast<std::uint16_t>(answer.status), answer.body));
            },
    };
}

}  // namespace

json::Value rewards_value(const CurrentRewards& rewards) {
    json::Value out = json::to_value(rewards);
    // All three members are spelled out because the struct's own default for total is 7, and
    // absent progress has to show 0.
    if (!rewards.progress)
        out["progress"] = json::to_value(RewardProgress{.claimed = 0, .total = 0, .completed = false});
    return days_and_claims_sorted(std::move(out));
}

json::Value rewards_value(const RewardClaimResponse& response) {
    json::Value out = json::to_value(response);
    json::Value& claim = out["claim"];
    sort_member(claim, "reward_snapshot");
    sort_member(claim, "result_snapshot");
    // Replaces the plain conversion of state, which would lack the filled-in progress and the
    // sorting.
    out["state"] = rewards_value(response.state);
    return out;
}

// With status 409 and {"detail":{"code":"x","revision":4}}, the code is "x", the message the
// reason phrase of 409, and extra holds revision 4. Members beside an object in detail are
// ignored.
RewardsApiError rewards_api_error(std::uint16_t status, std::string_view body) {
    RewardsApiError error{.code = std::string(kDefaultCode), .message = {}, .status = status, .extra = {}};
    auto parsed = json::parse(body);
    // A body that is no JSON object, such as plain text or an array, becomes the message word for
    // word, with the default code.
    if (!parsed || !parsed->is_object()) {
        error.message = std::string(body);
        return error;
    }
    const json::Value* source = &*parsed;
    // A detail that is a string does not count as the source; it ends up in extra like other
    // members.
    if (auto detail = parsed->find("detail"); detail != parsed->end() && detail->is_object())
        source = &*detail;
    const std::string_view reason = http::reason_phrase(status);
    error.message = reason.empty() ? std::string(kNoReasonText) : std::string(reason);
    for (const auto& [key, value] : source->items()) {
        if (key == "code") {
            // A code or message of another type is dropped and the default kept; it does not go to
            // extra either.
            if (value.is_string())
                error.code = value.get<std::string>();
        } else if (key == "message") {
            if (value.is_string())
                error.message = value.get<std::string>();
        } else {
            error.extra.insert_or_assign(key, value);
        }
    }
    return error;
}

json::Value rewards_error_value(const RewardsApiError& error) {
    json::Value out = json::Value::object();
    out["code"] = error.code;
    out["message"] = error.message;
    if (error.status)
        out["status"] = *error.status;
    // Runs last so that an extra status wins over the one written above.
    for (const auto& [key, value] : error.extra)
        out[key] = value;
    return out;
}

RewardsApiError rewards_error(const Error& error) {
    // Checked first, so a refusal keeps the service's own code.
    if (const RewardsApiError* carried = error.find<RewardsApiError>())
        return *carried;
    const central::CentralError* kind = central::find_central_error(error);
    if (kind != nullptr && kind->kind == central::CentralErrorKind::Network)
        return local_error("network_error", error.render());
    if (kind != nullptr && kind->kind == central::CentralErrorKind::ResponseRead)
        return local_error("response_read_failed", error.render());
    if (kind != nullptr && kind->kind == central::CentralErrorKind::Json)
        return local_error("invalid_response", error.render());
    // Also the result for any error kind without a branch above, so a new kind needs one to be
    // told apart.
    return local_error("not_authenticated", error.render());
}

asio::awaitable<Result<CurrentRewards>> fetch_current_rewards() {
    central::CentralRequest request = rewards_request("GET", "/api/rewards/current");
    central::AnswerWords words = rewards_words();
    co_return co_await central::send_for<CurrentRewards>(std::move(request), std::move(words));
}

// The ids are taken by value because the coroutine may run after the caller's strings are gone.
asio::awaitable<Result<RewardClaimResponse>> claim_rewards(std::string campaign_id,
                                                           std::int64_t expected_revision,
                                                           std::string request_id) {
    const std::string campaign(text::trim_unicode(campaign_id));
    const std::string request_key(text::trim_unicode(request_id));
    // Tests the trimmed ids, so "  " counts as blank; revision 0 is refused and 1 passes.
    if (campaign.empty() || request_key.empty() || expected_revision < 1)
        co_return fail(carrying(local_error("invalid_request", std::string(kRewardsInvalidRequestText))));
    central::CentralRequest request = rewards_request("POST", "/api/rewards/claim");
    request.body = json::to_body(RewardClaimBody{campaign, expected_revision, request_key});
    central::AnswerWords words = rewards_words();
    co_return co_await central::send_for<RewardClaimResponse>(std::move(request), std::move(words));
}

}  // namespace vtx::store
