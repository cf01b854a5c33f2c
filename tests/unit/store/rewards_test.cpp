// The campaign's records (strict reading, writing in declaration order with the free-form values'
// keys sorted) and its error object, built from refusals and from failed sends.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "central/door.hpp"
#include "central/error.hpp"
#include "store/rewards.hpp"

namespace vtx::store {
namespace {

// One row for the campaign view. A row with written text must be read and written back to exactly
// that text; a row without it must be refused. The helper below turns a body into either the text
// or the failure, and the loop in the test picks the comparison from whether written is empty.
struct RecordCase {
    std::string_view what;
    std::string_view body;
    // The compact text written back, or a piece of the reader's failure.
    std::string_view written;
    // Searched for within the rendered failure, so a fragment is enough.
    std::string_view failure;
};

// Reads a body as the campaign view and returns its compact text. On a refusal the reader's
// message goes into *failure and the result is empty; on success *failure is left untouched, so
// callers pass in a fresh string.
std::string written_rewards(std::string_view body, std::string* failure) {
    auto read = json::read<CurrentRewards>(body);
    // Has to return before the writing step, which dereferences the record.
    if (!read) {
        *failure = read.error().render();
        return {};
    }
    return json::to_compact(rewards_value(*read));
}

// What a body holding only the server date turns into. The claim test reuses it with another date,
// so a change to these defaults affects both tests.
constexpr std::string_view kEmptyView =
    R"({"campaign":null,"server_date":"2024-05-01","next_eligible_at":null,)"
    R"("progress":{"claimed":0,"total":0,"completed":false},"days":[],"claims":[]})";

// Pins the defaults, the order of the written members and the refusals of the campaign view. Order
// follows the record, not the input: a day sent with its status first is still written with
// day_number first.
TEST(RewardsRecords, CurrentRewardsReadAndWritten) {
    // Absent, empty and null are three different things for progress: absent gives a total of 0,
    // an empty object gives a total of 7, and null is refused. The campaign differs, since null
    // there equals absent. A day number of 2.0 is refused although its value is whole, because it
    // is written as a fraction.
    const RecordCase cases[] = {
        {"only the server date", R"({"server_date":"2024-05-01"})", kEmptyView, ""},
        {"a null campaign is an absent one", R"({"campaign":null,"server_date":"2024-05-01"})", kEmptyView,
         ""},
        {"an empty progress object counts a week", R"({"server_date":"d","progress":{}})",
         R"({"campaign":null,"server_date":"d","next_eligible_at":null,)"
         R"("progress":{"claimed":0,"total":7,"completed":false},"days":[],"claims":[]})",
         ""},
        {"campaign texts default, unknown members drop",
         R"({"server_date":"d","x":1,"campaign":{"status":"active","id":"c","revision":3,"y":[1]}})",
         R"({"campaign":{"id":"c","status":"active","revision":3,"name":"","description":""},"server_date":"d",)"
         R"("next_eligible_at":null,"progress":{"claimed":0,"total":0,"completed":false},"days":[],"claims":[]})",
         ""},
        {"a bare day, and a snapshot kept with its keys sorted at every depth",
         R"({"server_date":"d","days":[{"status":"waiting","day_number":2},)"
         R"({"day_number":3,"status":"locked","product_snapshot":{"z":1,"a":{"y":[{"d":1,"c":2}],"b":3}},)"
         R"("delivery":{"status":"failed","id":"dl","last_error":"<b>x</b>"}}]})",
         R"({"campaign":null,"server_date":"d","next_eligible_at":null,)"
         R"("progress":{"claimed":0,"total":0,"completed":false},"days":[)"
         R"({"day_number":2,"xp_amount":0,"cash_amount":0,"highlight":"","product_snapshot":null,"fallback":null,)"
         R"("status":"waiting","level_required":null,"claimed_at":null,"delivery":null},)"
         R"({"day_number":3,"xp_amount":0,"cash_amount":0,"highlight":"",)"
         R"("product_snapshot":{"a":{"b":3,"y":[{"c":2,"d":1}]},"z":1},"fallback":null,"status":"locked",)"
         R"("level_required":null,"claimed_at":null,"delivery":{"id":"dl","status":"failed","attempt_count":0,)"
         R"("last_error":"<b>x</b>","completed_at":null}}],"claims":[]})",
         ""},
        {"a past claim without its snapshot",
         R"({"server_date":"d","claims":[{"id":"k","day_number":1,"claim_date":"d","campaign_revision":2}]})",
         R"({"campaign":null,"server_date":"d","next_eligible_at":null,)"
         R"("progress":{"claimed":0,"total":0,"completed":false},"days":[],"claims":[)"
         R"({"id":"k","day_number":1,"claim_date":"d","campaign_revision":2,"result_snapshot":null,"delivery":null}]})",
         ""},
        {"no server date", R"({"days":[]})", "", "missing field `server_date`"},
        {"a campaign without its id", R"({"server_date":"d","campaign":{"status":"a","revision":1}})", "",
         "missing field `id`"},
        {"a campaign without its revision", R"({"server_date":"d","campaign":{"id":"c","status":"a"}})", "",
         "missing field `revision`"},
        {"a day without its status", R"({"server_date":"d","days":[{"day_number":1}]})", "",
         "missing field `status`"},
        {"a delivery without its id",
         R"({"server_date":"d","days":[{"day_number":1,"status":"s","delivery":{"status":"x"}}]})", "",
         "missing field `id`"},
        {"a past claim without its date",
         R"({"server_date":"d","claims":[{"id":"k","day_number":1,"campaign_revision":2}]})", "",
         "missing field `claim_date`"},
        {"null days", R"({"server_date":"d","days":null})", "", "invalid type: null"},
        {"null progress, unlike an absent one", R"({"server_date":"d","progress":null})", "",
         "invalid type: null, expected struct RewardProgress"},
        {"a null campaign name",
         R"({"server_date":"d","campaign":{"id":"c","status":"a","revision":1,"name":null}})", "",
         "invalid type: null"},
        {"a day number with a fraction", R"({"server_date":"d","days":[{"day_number":2.0,"status":"s"}]})",
         "", "invalid type"},
        {"a revision written as text",
         R"({"server_date":"d","campaign":{"id":"c","status":"a","revision":"3"}})", "", "invalid type"},
        {"a null attempt count",
         R"({"server_date":"d","days":[{"day_number":1,"status":"s","delivery":{"id":"i","status":"x","attempt_count":null}}]})",
         "", "invalid type: null"},
        {"a key twice in a day", R"({"server_date":"d","days":[{"day_number":1,"status":"a","status":"b"}]})",
         "", "duplicate"},
        {"text after the value", R"({"server_date":"d"} x)", "", ""},
    };
    for (const RecordCase& c : cases) {
        // Declared inside the loop so that the message of one row cannot satisfy the next.
        std::string failure;
        const std::string written = written_rewards(c.body, &failure);
        if (c.written.empty()) {
            // A body that was read by mistake leaves the failure empty, which this catches before
            // the fragment is searched for.
            EXPECT_FALSE(failure.empty()) << c.what;
            EXPECT_NE(failure.find(c.failure), std::string::npos) << c.what << ": " << failure;
        } else {
            // An unexpected refusal yields empty text, which cannot equal the expected one, and
            // the failure is printed to tell why.
            EXPECT_EQ(written, c.written) << c.what << ": " << failure;
        }
    }
}

TEST(RewardsRecords, ClaimResponseReadAndWritten) {
    // A complete receipt except for reward_snapshot and claimed_at, which the written form must
    // show as null. The keys in its result_snapshot are out of alphabetical order on purpose of
    // the sorting checked below.
    constexpr std::string_view kReceipt =
        R"({"id":"k","campaign_id":"c","player_id":7,"day_number":1,"claim_date":"d","campaign_revision":2,)"
        R"("request_id":"r","result_snapshot":{"xp_granted":50,"cash_granted":0,"product":{"item_id":"i","granted":false}}})";
    // In the format string a doubled brace stands for a literal one, and the single pair takes the
    // receipt. The body therefore has a claim and a state but no delivery.
    auto full = json::read<RewardClaimResponse>(
        fmt::format(R"({{"claim":{},"state":{{"server_date":"d"}}}})", kReceipt));
    ASSERT_TRUE(full) << full.error().render();
    // The state is written as the full campaign view, so the expected text ends with the shared
    // empty view, its ten-character date 2024-05-01 replaced by "d". The closing brace added last
    // belongs to the outer object. Inside result_snapshot, cash_granted now comes before product
    // and xp_granted.
    EXPECT_EQ(
        json::to_compact(rewards_value(*full)),
        R"({"claim":{"id":"k","campaign_id":"c","player_id":7,"day_number":1,"claim_date":"d",)"
        R"("campaign_revision":2,"request_id":"r","reward_snapshot":null,)"
        R"("result_snapshot":{"cash_granted":0,"product":{"granted":false,"item_id":"i"},"xp_granted":50},)"
        R"("claimed_at":null},"delivery":null,"state":)" +
            std::string(kEmptyView).replace(std::string(kEmptyView).find("2024-05-01"), 10, "d") + "}");

    // An explicit null delivery is accepted and reads the same as a missing one.
    auto null_delivery = json::read<RewardClaimResponse>(
        fmt::format(R"({{"claim":{},"delivery":null,"state":{{"server_date":"d"}}}})", kReceipt));
    ASSERT_TRUE(null_delivery);
    EXPECT_FALSE(null_delivery->delivery);

    // The state is required: a claim alone is not enough to form the response.
    auto no_state = json::read<RewardClaimResponse>(fmt::format(R"({{"claim":{}}})", kReceipt));
    ASSERT_FALSE(no_state);
    EXPECT_NE(no_state.error().render().find("missing field `state`"), std::string::npos);
    // The claim is required as well, even when the state is complete.
    auto no_claim = json::read<RewardClaimResponse>(R"({"state":{"server_date":"d"}})");
    ASSERT_FALSE(no_claim);
    EXPECT_NE(no_claim.error().render().find("missing field `claim`"), std::string::npos);
    // Drops request_id and result_snapshot from the receipt, and the message names request_id. A
    // past claim in the campaign view needs no request id, so the two records have different
    // required members.
    auto short_receipt = json::read<RewardClaimResponse>(
        R"({"claim":{"id":"k","campaign_id":"c","player_id":7,"day_number":1,"claim_date":"d","campaign_revision":2},)"
        R"("state":{"server_date":"d"}})");
    ASSERT_FALSE(short_receipt);
    EXPECT_NE(short_receipt.error().render().find("missing field `request_id`"), std::string::npos);
}

// Covers how a refused call's status and body become one flat error object with code, message and
// status first, followed by whatever extra members the body offered.
TEST(RewardsErrorObject, BuiltFromRefusals) {
    struct Case {
        int status;
        std::string_view body;
        std::string_view value;
    };
    // When detail is an object, its members are lifted out and its siblings dropped, so "other"
    // vanishes from the first row. A detail of text or a list is kept under its own key, with the
    // status's standard phrase as message. A body that is not a JSON object becomes the message as
    // it stands. A code of 5 or a message of null is of the wrong type and falls back, while 520
    // has no standard phrase and gets the general text.
    const Case cases[] = {
        {409,
         R"({"detail":{"code":"stale_revision","message":"A campanha mudou.","current_revision":4},"other":1})",
         R"({"code":"stale_revision","message":"A campanha mudou.","status":409,"current_revision":4})"},
        {409, R"({"detail":"Conflito de revisão"})",
         R"({"code":"api_error","message":"Conflict","status":409,"detail":"Conflito de revisão"})"},
        {503, "", R"({"code":"api_error","message":"","status":503})"},
        {502, "<html>Bad gateway</html>",
         R"({"code":"api_error","message":"<html>Bad gateway</html>","status":502})"},
        {400, "[1,2]", R"({"code":"api_error","message":"[1,2]","status":400})"},
        {422, R"({"detail":[{"msg":"campo"}]})",
         R"({"code":"api_error","message":"Unprocessable Entity","status":422,"detail":[{"msg":"campo"}]})"},
        {520, "{}", R"({"code":"api_error","message":"Erro da Central","status":520})"},
        {400, R"({"code":5,"message":null,"hint":"h"})",
         R"({"code":"api_error","message":"Bad Request","status":400,"hint":"h"})"},
        {400, R"({"code":"","message":""})", R"({"code":"","message":"","status":400})"},
        {418, R"({"status":"texto","b":1,"a":2})",
         R"({"code":"api_error","message":"I'm a teapot","status":"texto","a":2,"b":1})"},
    };
    for (const Case& c : cases) {
        // The table holds plain ints for easy writing; the cast matches the parameter, and the
        // statuses listed fit in 16 bits.
        const RewardsApiError error = rewards_api_error(static_cast<std::uint16_t>(c.status), c.body);
        // Compares the whole text, so the order of the extra members counts too: b and a from the
        // 418 row come out as a, then b. That row also shows a status in the body replacing the
        // numeric one.
        EXPECT_EQ(json::to_compact(rewards_error_value(error)), c.value) << c.status << " " << c.body;
    }
}

// The kind of a failed send decides, never its words: an address holding "sess" or "login" is
// still a transfer failure whose outcome is unknown.
TEST(RewardsErrorObject, FailedSendsByKind) {
    // One underlying cause shared by the rows that need one, so that the differing codes can only
    // come from the function that wrapped it.
    const Error refused("Connection refused");
    struct Case {
        Error error;
        std::string_view code;
    };
    // Three different failures share not_authenticated: no login, an expired session and a keyring
    // that could not be used. The first row's address contains both "sessao" and "login" and must
    // still give network_error.
    const Case cases[] = {
        {central::network_error("http://sessao.login.test/api/rewards/claim", refused), "network_error"},
        {central::response_read_error(refused), "response_read_failed"},
        {central::unreadable_answer({}, refused), "invalid_response"},
        {central::not_logged_in_error(kRewardsNotSignedInText), "not_authenticated"},
        {central::session_expired_error(), "not_authenticated"},
        {central::keyring_error("indisponível"), "not_authenticated"},
    };
    for (const Case& c : cases) {
        const json::Value value = rewards_error_value(rewards_error(c.error));
        EXPECT_EQ(value.at("code"), c.code) << c.error.render();
        // The message is the error's own rendered text, unchanged by the choice of code.
        EXPECT_EQ(value.at("message"), c.error.render());
        EXPECT_FALSE(value.contains("status"));
        // Together with the checks above, a size of 2 means the object holds code and message and
        // nothing else, so an added member fails here.
        EXPECT_EQ(value.size(), 2U);
    }
}

}  // namespace
}  // namespace vtx::store
