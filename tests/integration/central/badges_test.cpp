// `list_badges` through the dispatcher against the fake central service.
#include "central/badges.hpp"

#include <chrono>
#include <future>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "support/fake_central.hpp"
#include "support/fake_shell.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

using commands::Json;
using test::FakeCentral;

using Reply = vtx::test::PromiseResponder::Answer;

// Each test gets its own home folder, fake service and shell, with VTX_CENTRAL_URL naming that
// service. A test prepares the service's answer, then call() sends the command through the
// dispatcher and hands back what the responder got.
class ListBadges : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { commands::register_all_commands(); }

    // Built on the first call and then shared by the tests of this suite, so it outlives the
    // fixture objects, which are made anew for each test.
    static const commands::AppState& state() {
        static const commands::AppState s = *commands::AppState::create();
        return s;
    }

    // The responder is shared with the handler, which may answer after invoke_handler has
    // returned. A lost answer is recorded as a failure after 30 s, and the caller goes on with an
    // empty Reply.
    Reply call() {
        auto responder = std::make_shared<test::PromiseResponder>();
        auto future = responder->future();
        EXPECT_TRUE(commands::invoke_handler(
            shell_, state(), platform::CommandCall{"list_badges", Json::object(), responder, "main"}));
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        auto answer = future.get();
        return {answer.ok, answer.value};
    }

    // The answer of a service that sends this body with status 200.
    Reply answer_to(std::string body) {
        central_.set_fault("/api/badges", {.status = 200, .body = std::move(body), .times = 1});
        return call();
    }

    [[nodiscard]] std::string badges_url() const { return central_.url("/api/badges"); }

    // Order matters: central_url_ asks central_ for its address while being built, so central_
    // must stay above it. Destruction runs the other way, and the variable goes before the server
    // it names.
    test::TempHome home_;
    FakeCentral central_;
    test::EnvVar central_url_{"VTX_CENTRAL_URL", central_.url()};
    test::FakeShell shell_;
};

TEST_F(ListBadges, AnswersTheServiceOrderWithEveryMember) {
    Reply listed = call();
    ASSERT_TRUE(listed.ok) << listed.value;
    EXPECT_EQ(listed.value, FakeCentral::default_badges());

    // Out of sort order, missing or null optional members, the positional form, an unknown member.
    central_.set_badges(Json::parse(R"([
        {"id": "b", "name": "B", "sort_order": 9, "extra": {"x": 1}},
        {"name": "A", "id": "a", "description": null, "icon_svg": null, "sort_order": -7},
        ["c", "C", "desc", "<svg/>"]
    ])"));
    listed = call();
    ASSERT_TRUE(listed.ok) << listed.value;
    // Comparing the dumped text also pins the member order: "a" arrives with its name first and
    // leaves with its id first. Null or absent texts become "", an absent sort_order becomes 0,
    // and the badges keep the order sent although 9 comes before -7.
    EXPECT_EQ(listed.value.dump(),
              R"([{"id":"b","name":"B","description":"","icon_svg":"","sort_order":9},)"
              R"({"id":"a","name":"A","description":"","icon_svg":"","sort_order":-7},)"
              R"({"id":"c","name":"C","description":"desc","icon_svg":"<svg/>","sort_order":0}])");

    for (std::string_view empty : {"{}", R"({"badges": null})", "[]", R"({"badges": []})"})
        EXPECT_EQ(answer_to(std::string(empty)).value, Json::array()) << empty;

    // The list covers the whole test, so sent[0] is the request of the first call(). This fixture
    // signs nobody in, and the request must go out without an Authorization header.
    const auto sent = central_.requests_to("/api/badges");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].header("User-Agent"), "Vantorix/2.0.11");
    EXPECT_FALSE(sent[0].header("Authorization"));
}

// The text is built from the address and the status line alone, so none of the bodies in the table
// shows up in it. A status with no known reason, such as 599, still gets a placeholder after its
// number.
TEST_F(ListBadges, RefusalNamesTheStatusAndRenewsNothing) {
    struct Case {
        FakeCentral::Fault fault;
        std::string status_text;
    } cases[] = {
        {{.status = 503, .body = R"({"detail":"Internal Server Error"})"}, "503 Service Unavailable"},
        {{.status = 401, .body = R"({"detail":"Not authenticated"})"}, "401 Unauthorized"},
        {{.status = 599, .body = ""}, "599 <unknown status code>"},
        // A refusal whose body breaks off is still a refusal: its body is never read.
        {{.status = 502, .body = "<html>", .cut = true}, "502 Bad Gateway"},
    };
    for (Case& c : cases) {
        c.fault.times = 1;
        central_.set_fault("/api/badges", c.fault);
        Reply refused = call();
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, fmt::format("Central recusou a consulta de badges ({}): HTTP {}",
                                             badges_url(), c.status_text));
    }
    // Checked after the loop, so it covers the 401 case too: this command takes a 401 as a plain
    // refusal.
    EXPECT_TRUE(central_.requests_to("/api/auth/refresh").empty());
}

TEST_F(ListBadges, MalformedAnswersAreInvalid) {
    const std::string prefix = fmt::format("Resposta de badges inválida da Central ({}): ", badges_url());
    struct Case {
        // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold, and 2.5 is
        // no integer at all. Both must be refused, not rounded or wrapped.
        std::string body;
        std::string cause;  // words the reader's text holds
    } cases[] = {
        {R"({"badges": [{"id": "a"}]})", "missing field `name`"},
        {R"({"badges": [{"id": "a", "name": "A", "sort_order": 2.5}]})", "i64"},
        {R"({"badges": [{"id": "a", "name": "A", "sort_order": 9223372036854775808}]})", "i64"},
        {R"({"badges": [{"id": "a", "name": "A", "name": "B"}]})", "duplicate field `name`"},
        {R"({"badges": {}})", ""},
        {R"({"badges": []} x)", "trailing characters"},
        {"<html>502</html>", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        Reply r = answer_to(c.body);
        EXPECT_FALSE(r.ok) << c.body;
        const std::string text = r.value.get<std::string>();
        EXPECT_TRUE(text.starts_with(prefix)) << text;
        // An empty cause in the table is found in any text, so for those cases this length check
        // is what demands some words after the prefix.
        EXPECT_GT(text.size(), prefix.size()) << "the cause is missing: " << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << text;
    }
    // A cut answer under an error status is reported as a refusal; here no error status is set,
    // the body has to be read, and the break makes the answer invalid.
    central_.set_fault("/api/badges", {.cut = true, .times = 1});
    Reply cut = call();
    EXPECT_TRUE(cut.value.get<std::string>().starts_with(prefix)) << cut.value;
}

TEST_F(ListBadges, NoAnswerNamesTheAddress) {
    // The inner block destroys the server before the command runs, so nothing listens at the
    // address any more. The string is declared outside because the variable and the expected text
    // still need it.
    std::string closed_url;
    {
        test::HttpServer gone;
        closed_url = gone.url("");
    }
    test::EnvVar nowhere("VTX_CENTRAL_URL", closed_url);
    Reply r = call();
    EXPECT_FALSE(r.ok);
    const std::string prefix =
        fmt::format("Não foi possível consultar badges na Central ({}/api/badges): ", closed_url);
    EXPECT_TRUE(r.value.get<std::string>().starts_with(prefix)) << r.value;
    EXPECT_GT(r.value.get<std::string>().size(), prefix.size());
}

}  // namespace
}  // namespace vtx
