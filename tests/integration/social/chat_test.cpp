// The chat commands through the dispatcher against the fake central service: what each one sends,
// how each answer is read and passed on, the failures, and the rules the fake keeps itself.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "social/chat.hpp"
#include "support/command_fixture.hpp"

namespace vtx {
namespace {

using test::FakeCentral;
using Json = commands::Json;

// Drives the chat commands by name and checks both ends of a trip: the HTTP request the fake
// service recorded and the reply handed back to the page. Most tests sign in first, drop what was
// recorded so far when they are about to count requests, and replace an answer with a fault when
// they need a particular body. Replies are compared as dumped text where the order of members
// matters. The last test is one long story on shared state, so its steps depend on the steps
// before them.
constexpr std::string_view kChatUndecodable = "JSON chat invalido: error decoding response body";

// Sets only the status and the body; the other members of the fault keep their defaults, with no
// repeat count given. A test that uses a path again therefore sets a new fault over the old one or
// clears it.
FakeCentral::Fault answer_with(std::string body, int status = 200) {
    return FakeCentral::Fault{.status = status, .body = std::move(body)};
}

// Fixture for the chat tests. Its helper turns the fake's log into a single request, which is only
// meaningful if the log was cleared just before the call under test.
class ChatCommands : public test::CommandTest {
  protected:
    // The one request a call sent.
    test::TestRequest only_request() {
        // The count is checked with EXPECT because GoogleTest's ASSERT macros return without a
        // value and cannot be used here. With an empty log a blank request is returned, so the
        // caller's comparisons fail instead of back() reading an empty vector.
        const auto sent = central_.requests();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? test::TestRequest{} : sent.back();
    }
};

// Table test: each row is called in one shared session and its request compared member by member.
// The rows also fix the edge cases of the arguments, so a change in trimming, defaults or query
// building shows up here.
TEST_F(ChatCommands, EachCommandSendsItsMethodPathAndBody) {
    struct Case {
        std::string command;
        Json args;
        std::string method;
        // The path with its query string, exactly as sent; a parameter that is left out must leave
        // no trace, not even a bare "?".
        std::string target;
        // Empty means that the request has no body, and then it must have no Content-Type either.
        std::string body;
    };
    // Values travel unchanged: negative ids, the repeated member 3 and the spaces around "  Turma
    // " all reach the service. Body members come out sorted, so member_ids precedes name although
    // the page gave name first. An absent or null useMegaphone is sent as false. For listing, a
    // beforeId of 0 or -3 and a limit of 0 are left out of the query, while 4294967295, the
    // largest unsigned 32-bit number, still passes.
    const std::vector<Case> cases = {
        {"chat_list_conversations", Json::object(), "GET", "/api/chat/conversations", ""},
        {"chat_get_native_items", Json::object(), "GET", "/api/player/native-items", ""},
        {"chat_open_dm", {{"playerId", -5}}, "POST", "/api/chat/conversations/dm", R"({"player_id":-5})"},
        {"chat_create_group",
         {{"name", "  Turma "}, {"memberIds", {3, 3}}},
         "POST",
         "/api/chat/conversations/group",
         R"({"member_ids":[3,3],"name":"  Turma "})"},
        {"chat_create_group",
         {{"memberIds", Json::array()}, {"name", ""}},
         "POST",
         "/api/chat/conversations/group",
         R"({"member_ids":[],"name":""})"},
        {"chat_rename_group",
         {{"conversationId", -7}, {"name", "x"}},
         "PATCH",
         "/api/chat/conversations/-7",
         R"({"name":"x"})"},
        {"chat_add_members",
         {{"conversationId", 7}, {"memberIds", {2, 1}}},
         "POST",
         "/api/chat/conversations/7/members",
         R"({"member_ids":[2,1]})"},
        {"chat_remove_member",
         {{"conversationId", 7}, {"targetPlayerId", -9}},
         "DELETE",
         "/api/chat/conversations/7/members/-9",
         ""},
        {"chat_transfer_ownership",
         {{"conversationId", 7}, {"newOwnerId", 9}},
         "POST",
         "/api/chat/conversations/7/transfer",
         R"({"new_owner_id":9})"},
        {"chat_delete_group", {{"conversationId", 0}}, "DELETE", "/api/chat/conversations/0", ""},
        {"chat_send_message",
         {{"conversationId", 7}, {"body", " a \"b\"\n"}},
         "POST",
         "/api/chat/conversations/7/messages",
         R"({"body":" a \"b\"\n","use_megaphone":false})"},
        {"chat_send_message",
         {{"conversationId", 7}, {"body", ""}, {"useMegaphone", nullptr}},
         "POST",
         "/api/chat/conversations/7/messages",
         R"({"body":"","use_megaphone":false})"},
        {"chat_send_message",
         {{"conversationId", 7}, {"body", "oi"}, {"useMegaphone", true}},
         "POST",
         "/api/chat/conversations/7/messages",
         R"({"body":"oi","use_megaphone":true})"},
        {"chat_list_messages",
         {{"conversationId", 7}, {"beforeId", 120}, {"limit", 50}},
         "GET",
         "/api/chat/conversations/7/messages?before_id=120&limit=50",
         ""},
        {"chat_list_messages", {{"conversationId", 7}, {"beforeId", 0}}, "GET", "/api/chat/conversations/7/messages", ""},
        {"chat_list_messages",
         {{"conversationId", 7}, {"beforeId", -3}, {"limit", 0}},
         "GET",
         "/api/chat/conversations/7/messages",
         ""},
        {"chat_list_messages",
         {{"conversationId", 7}, {"limit", 4294967295u}},
         "GET",
         "/api/chat/conversations/7/messages?limit=4294967295",
         ""},
        {"chat_message_readers",
         {{"conversationId", 7}, {"messageId", 3}},
         "GET",
         "/api/chat/conversations/7/messages/3/readers",
         ""},
        {"chat_mark_read",
         {{"conversationId", 7}, {"messageId", 3}},
         "POST",
         "/api/chat/conversations/7/read",
         R"({"message_id":3})"},
    };
    sign_in();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        // Without this the sign-in and the earlier rows would still be in the log, and
        // only_request would count more than one.
        central_.clear_requests();
        (void)call(c.command, c.args);
        // The reply itself is ignored above: many rows name conversations that were not set up,
        // and only what was sent matters here.
        const test::TestRequest sent = only_request();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.target, c.target);
        EXPECT_EQ(sent.body, c.body);
        // Only the seven characters of "Bearer " are compared, since the token is not this test's
        // concern. A missing header becomes an empty string and fails the comparison.
        EXPECT_EQ(sent.header("Authorization").value_or("").substr(0, 7), "Bearer ");
        EXPECT_EQ(sent.header("Content-Type").has_value(), !c.body.empty());
    }
}

// Arguments are checked before anything goes out, even with a session in place. The rows cover
// fractions, strings for numbers, values just outside a range, a missing argument and a bad
// element inside a list.
TEST_F(ChatCommands, ArgumentsOfTheWrongTypeSendNothing) {
    struct Case {
        std::string command;
        Json args;
        // The argument the error text has to name; the rest of the wording is left open.
        std::string key;
    };
    // The ranges are probed one step past their ends: 9223372036854775808 is one more than a
    // signed 64-bit id can hold, and 4294967296 is one more than the largest limit accepted in the
    // test above. The first is parsed from text because that number does not fit a signed C++
    // literal. In the last row one string among the members is enough to refuse the whole list.
    const std::vector<Case> cases = {
        {"chat_open_dm", {{"playerId", 2.5}}, "playerId"},
        {"chat_open_dm", {{"playerId", "5"}}, "playerId"},
        {"chat_open_dm", Json::parse("{\"playerId\": 9223372036854775808}"), "playerId"},
        {"chat_list_messages", {{"conversationId", 1}, {"limit", -1}}, "limit"},
        {"chat_list_messages", {{"conversationId", 1}, {"limit", 4294967296}}, "limit"},
        {"chat_list_messages", {{"conversationId", 1}, {"limit", 2.5}}, "limit"},
        {"chat_list_messages", {{"conversationId", 1}, {"beforeId", "1"}}, "beforeId"},
        {"chat_remove_member", Json::object(), "conversationId"},
        {"chat_create_group", {{"name", "x"}, {"memberIds", {1, "2"}}}, "memberIds"},
    };
    sign_in();
    // Cleared once, not per row: a request leaked by any row stays in the log until the check
    // after the loop.
    central_.clear_requests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        const Reply reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        // The message is read as a string, so a refusal that came back as some other JSON type
        // would throw and fail the test.
        EXPECT_NE(reply.value.get<std::string>().find(c.key), std::string::npos) << reply.value;
    }
    EXPECT_TRUE(central_.requests().empty());
}

// Calls the same thirteen commands as the request table, this time with no sign_in. The arguments
// have the right types, so the missing session is what refuses them, and the wording must be the
// same for all of them.
TEST_F(ChatCommands, WithoutASessionNothingIsSent) {
    const std::vector<std::pair<std::string, Json>> calls = {
        {"chat_list_conversations", Json::object()},
        {"chat_get_native_items", Json::object()},
        {"chat_open_dm", {{"playerId", 2}}},
        {"chat_create_group", {{"name", "Turma"}, {"memberIds", {2}}}},
        {"chat_rename_group", {{"conversationId", 1}, {"name", "Turma"}}},
        {"chat_add_members", {{"conversationId", 1}, {"memberIds", {2}}}},
        {"chat_remove_member", {{"conversationId", 1}, {"targetPlayerId", 2}}},
        {"chat_transfer_ownership", {{"conversationId", 1}, {"newOwnerId", 2}}},
        {"chat_delete_group", {{"conversationId", 1}}},
        {"chat_send_message", {{"conversationId", 1}, {"body", "oi"}}},
        {"chat_list_messages", {{"conversationId", 1}}},
        {"chat_message_readers", {{"conversationId", 1}, {"messageId", 1}}},
        {"chat_mark_read", {{"conversationId", 1}, {"messageId", 1}}},
    };
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(command);
        const Reply reply = call(command, args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, "Faca login.");
    }
    // Nothing had to be cleared first, because no sign-in took place; a single entry here means
    // that a command went out without a session.
    EXPECT_TRUE(central_.requests().empty());
}

// This answer is handed on as plain JSON, not read into a record: unknown members survive, keys
// are sorted at each depth, and of a key given twice the last value wins, so "d":1,"d":2 gives 2.
TEST_F(ChatCommands, PassThroughAnswersHaveTheirMembersInByteOrder) {
    sign_in();
    central_.set_fault("/api/chat/conversations",
                       answer_with(R"( {"z":1,"b":{"y":[{"b":2,"a":1.5}],"x":null},"a":"é","d":1,"d":2} )"));
    const Reply reply = call("chat_list_conversations");
    ASSERT_TRUE(reply.ok) << reply.value;
    // Compared as text, since the order of the members is the point. The spaces around the
    // document are gone, while 1.5, the null and the accented letter come through unchanged.
    EXPECT_EQ(reply.value.dump(), R"({"a":"é","b":{"x":null,"y":[{"a":1.5,"b":2}]},"d":2,"z":1})");
}

// A conversation, unlike the list above, is read into a record and written out again. Members the
// record lacks are dropped, and absent ones are written with their default, so the page finds the
// same members whatever the service left out.
TEST_F(ChatCommands, AConversationIsWrittenWithEveryDefault) {
    sign_in();
    central_.set_fault("/api/chat/conversations/dm",
                       answer_with(R"({"conversation":{"id":4,"type":"dm","title":"Bruno","extra":[1]},"other":1})"));
    const Reply reply = call("chat_open_dm", {{"playerId", 2}});
    ASSERT_TRUE(reply.ok) << reply.value;
    // Only id, type and title were given. The defaults differ by kind: null for what may be
    // missing, an empty string for my_role, false, 0 or an empty list for the rest. Both "extra"
    // inside the conversation and "other" beside it disappear.
    EXPECT_EQ(reply.value.dump(),
              R"({"conversation":{"id":4,"type":"dm","name":null,"title":"Bruno","avatar_username":null,)"
              R"("owner_id":null,"my_role":"","is_owner":false,"members":[],"member_count":0,)"
              R"("last_message":null,"unread_count":0,"updated_at":null}})");

    // The nested records follow the same rule: the member gives id, username and a null frame, and
    // the message gives only its id.
    central_.set_fault("/api/chat/conversations/dm",
                       answer_with(R"({"conversation":{"id":4,"type":"dm","title":"B","members":[)"
                                   R"({"id":2,"username":"Bruno","frame":null,"x":1}],"last_message":{"id":9}}})"));
    const Reply member = call("chat_open_dm", {{"playerId", 2}});
    ASSERT_TRUE(member.ok) << member.value;
    // The member's unknown "x" is gone, and uuid and role become empty strings while frame and
    // nameplate are null.
    EXPECT_EQ(member.value["conversation"]["members"].dump(),
              R"([{"id":2,"username":"Bruno","uuid":"","online":false,"role":"","frame":null,"nameplate":null}])");
    EXPECT_EQ(member.value["conversation"]["last_message"].dump(),
              R"({"id":9,"body":"","sender_id":0,"sender_username":"","created_at":""})");
}

// Calls the reader directly, with no session or request. It separates "absent", which takes a
// default, from "null", which is accepted only for members that may be null, and it fixes how
// records written as arrays are read by position.
TEST_F(ChatCommands, ConversationRecordsRefuseNullDefaultsAndWrongArrayLengths) {
    // One value for each member in the order the record is written, from id to updated_at: index 6
    // is my_role, 7 is is_owner and 12 is updated_at. Adding or moving a member of the record
    // means changing this text.
    const std::string thirteen = R"([1,"group","n","T","a",null,"owner",true,[],1,null,0,null])";
    // The same record without its last value; for a conversation that is refused even though
    // updated_at may be null.
    const std::string twelve = R"([1,"group","n","T","a",null,"owner",true,[],1,null,0])";
    struct Case {
        std::string body;
        bool reads;
    };
    // Members and messages are more lenient than conversations as arrays: [2,"Bruno"] reads
    // because id and username are the required ones and the rest take defaults, and so does [9]
    // for a message. Too many values are refused in both, as in the eight given for a member's
    // seven. A conversation needs exactly thirteen. The outer object may itself be an array of one
    // element, and a repeated "conversation" is refused even when both copies are equal.
    const std::vector<Case> cases = {
        {R"({"conversation":{"id":1,"type":"g","title":"T","owner_id":null,"last_message":null}})", true},
        {R"({"conversation":{"id":1,"type":"g","title":"T","members":null}})", false},
        {R"({"conversation":{"id":1,"type":"g","title":"T","is_owner":null}})", false},
        {R"({"conversation":{"id":1,"type":"g","title":"T","my_role":null}})", false},
        {R"({"conversation":{"id":1,"type":"g","title":"T","member_count":null}})", false},
        {R"({"conversation":{"id":1,"type":"g","title":"T","member_count":-1}})", false},
        {R"({"conversation":{"id":1,"type":"g","title":"T","unread_count":2.5}})", false},
        {R"({"conversation":{"id":"1","type":"g","title":"T"}})", false},
        {R"({"conversation":{"id":1,"type":"g","title":"T","last_message":{"body":"x"}}})", false},
        {R"({"conversation":{"id":1,"type":"g","title":"T","members":[{"id":2}]}})", false},
        {R"({"conversation":{"id":1,"type":"g","title":"T","members":[[2,"Bruno"]]}})", true},
        {R"({"conversation":{"id":1,"type":"g","title":"T","members":[[2]]}})", false},
        {R"({"conversation":{"id":1,"type":"g","title":"T","members":[[2,"B","u",true,"r",null,null,1]]}})", false},
        {R"({"conversation":{"id":1,"type":"g","title":"T","last_message":[9]}})", true},
        {R"({"conversation":{"id":1,"type":"g","title":"T","last_message":[9,"",0,"","",1]}})", false},
        {R"({"conversation":)" + thirteen + "}", true},
        {R"({"conversation":)" + twelve + "}", false},
        {"[" + thirteen + "]", true},
        {"[" + thirteen + ",1]", false},
        {R"({"other":1})", false},
        {R"({"conversation":{"id":1,"type":"g","title":"T"},"conversation":{"id":1,"type":"g","title":"T"}})", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = social::read_chat_conversation_response(c.body);
        EXPECT_EQ(read.has_value(), c.reads);
        // error() may be asked for only when there is no value, so the text is checked just for
        // the rows that failed to read.
        if (!read) {
            EXPECT_EQ(read.error().render(), kChatUndecodable);
        }
    }
    // Reading successfully does not prove that the values landed in the right members; "owner" and
    // true at neighbouring positions do.
    auto array = social::read_chat_conversation_response("[" + thirteen + "]");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->conversation.my_role, "owner");
    EXPECT_TRUE(array->conversation.is_owner);
}

// The answer is cut down to its "ok" member, so "marked" never reaches the page. The member is
// required and must be a boolean: neither 1 nor null is converted.
TEST_F(ChatCommands, MarkReadAnswersOkAlone) {
    struct Case {
        std::string body;
        std::optional<bool> ok;  // none: the answer does not read
    };
    const std::vector<Case> cases = {
        {R"({"ok":true,"marked":5})", true}, {R"({"ok":false})", false}, {"[true]", true},
        {"{}", std::nullopt},                {R"({"ok":null})", std::nullopt}, {R"({"ok":1})", std::nullopt},
        {"", std::nullopt},
    };
    sign_in();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        central_.set_fault("/api/chat/conversations/3/read", answer_with(c.body));
        const Reply reply = call("chat_mark_read", {{"conversationId", 3}, {"messageId", 1}});
        EXPECT_EQ(reply.ok, c.ok.has_value());
        // This tests whether a value is expected, not whether it is true. For {"ok":false} the
        // optional holds false: the command succeeds and passes false on.
        if (c.ok)
            EXPECT_EQ(reply.value, (Json{{"ok", *c.ok}}));
        else
            EXPECT_EQ(reply.value, kChatUndecodable);
    }
}

// Two kinds of failure: a successful status whose body cannot be read gives the chat's decoding
// text, even for 204, where no body is to be expected; an error status gives the service's
// "detail" if there is one, and otherwise the status line followed by the raw body.
TEST_F(ChatCommands, FailedAnswersGiveTheServiceText) {
    sign_in();
    struct Case {
        std::string path;
        std::string command;
        Json args;
        FakeCentral::Fault fault;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"/api/chat/conversations/5", "chat_delete_group", {{"conversationId", 5}}, answer_with("", 200),
         std::string(kChatUndecodable)},
        {"/api/chat/conversations/5", "chat_delete_group", {{"conversationId", 5}}, answer_with("", 204),
         std::string(kChatUndecodable)},
        {"/api/chat/conversations/5/messages", "chat_send_message", {{"conversationId", 5}, {"body", "x"}},
         answer_with("", 200), std::string(kChatUndecodable)},
        {"/api/chat/conversations/5/messages", "chat_list_messages", {{"conversationId", 5}},
         answer_with("nope", 404), "HTTP 404 Not Found: nope"},
        {"/api/chat/conversations/5/messages", "chat_list_messages", {{"conversationId", 5}},
         answer_with(R"({"detail":"Sem acesso."})", 403), "Sem acesso."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.fault.body);
        central_.set_fault(c.path, c.fault);
        const Reply reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.text);
        // Rows share paths, so each one leaves the fake answering normally again.
        central_.clear_fault(c.path);
    }
}

// A refused token is renewed once and the request repeated once. With two refusals the repeat
// fails too, and the command gives up instead of renewing again: two requests to the
// conversations, one to the refresh path.
TEST_F(ChatCommands, ASecondRefusalAfterTheRenewalEndsTheSession) {
    sign_in();
    central_.clear_requests();
    central_.reject_valid_tokens(2);
    const Reply reply = call("chat_list_conversations");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Sessao expirada. Faca login novamente.");
    EXPECT_EQ(central_.requests_to("/api/chat/conversations").size(), 2u);
    EXPECT_EQ(central_.requests_to("/api/auth/refresh").size(), 1u);
}

// The service's own rules, whatever the page does.
TEST_F(ChatCommands, TheFakeKeepsTheServiceRules) {
    FakeCentral::Account bruno{.email = "bruno@vantorix.test", .password = "b", .username = "Bruno"};
    central_.add_account(bruno);
    // A result that tests true would mean the scenario was not accepted. Ana starts with a balance
    // of one megaphone, which the steps below spend.
    ASSERT_FALSE(central_.apply_chat_scenario({{"megaphones", {{"ana@vantorix.test", 1}}}}));
    sign_in();
    // Written out instead of looked up; the check of the conversation's title further down would
    // fail if this id belonged to somebody else.
    const std::int64_t bruno_id = 2;

    // Fills the limit of two groups, so that the next request is the first one over it.
    for (const char* name : {"Um", "Dois"})
        ASSERT_TRUE(call("chat_create_group", {{"name", name}, {"memberIds", {bruno_id}}}).ok);
    const Reply third = call("chat_create_group", {{"name", "Tres"}, {"memberIds", {bruno_id}}});
    EXPECT_FALSE(third.ok);
    EXPECT_EQ(third.value, "Você já criou o máximo de 2 grupos.");
    const Reply dm = call("chat_open_dm", {{"playerId", bruno_id}});
    ASSERT_TRUE(dm.ok) << dm.value;
    const std::int64_t dm_id = dm.value["conversation"]["id"].get<std::int64_t>();
    EXPECT_EQ(dm.value["conversation"]["title"], "Bruno");
    // Opening the same conversation again must return the existing one, not create a second.
    EXPECT_EQ(call("chat_open_dm", {{"playerId", bruno_id}}).value["conversation"]["id"], dm_id);

    // The megaphone: only in Global, only with a balance.
    const Reply in_dm = call("chat_send_message", {{"conversationId", dm_id}, {"body", "oi"}, {"useMegaphone", true}});
    EXPECT_EQ(in_dm.value, "O megafone só pode ser usado no chat global.");
    // The refused attempt in the private conversation must not have cost anything: the balance is
    // still 1 here and falls to 0 with this message.
    const Reply spent = call("chat_send_message", {{"conversationId", 1}, {"body", "Evento!"}, {"useMegaphone", true}});
    ASSERT_TRUE(spent.ok) << spent.value;
    EXPECT_EQ(spent.value["message"]["body"], "📢 Megafone: Evento!");
    EXPECT_EQ(spent.value["native_items"]["megaphone"], 0);
    EXPECT_EQ(call("chat_send_message", {{"conversationId", 1}, {"body", "x"}, {"useMegaphone", true}}).value,
              "Você não tem megafones.");

    // A player without the right: "/limpar" is an ordinary message, and so is a typed prefix.
    const Reply typed = call("chat_send_message", {{"conversationId", 1}, {"body", "/limpar"}});
    ASSERT_TRUE(typed.ok);
    EXPECT_EQ(typed.value["message"]["body"], "/limpar");
    const Reply fake = call("chat_send_message", {{"conversationId", 1}, {"body", "📢 Anúncio: oi"}});
    EXPECT_FALSE(fake.value["message"].contains("is_announcement"));

    // A moderator clears the channel and announces.
    FakeCentral::Account staff = FakeCentral::default_account();
    // The default account is added again with a moderation right. No new sign-in follows, so the
    // session that is already open has to gain the right for the commands below.
    staff.player = Json{{"permissions", {"chat.moderate"}}};
    central_.add_account(staff);
    // With the right, the slash command is carried out: the reply names it, and the listing shows
    // the remaining text behind the announcement prefix.
    const Reply announced = call("chat_send_message", {{"conversationId", 1}, {"body", "/anuncio Manutenção"}});
    ASSERT_TRUE(announced.ok) << announced.value;
    EXPECT_EQ(announced.value["command"], "anuncio");
    const Reply listed = call("chat_list_messages", {{"conversationId", 1}, {"limit", 50}});
    ASSERT_TRUE(listed.ok);
    // The newest message is the last of the list; the mark-read step below relies on the same
    // order.
    EXPECT_EQ(listed.value["messages"].back()["body"], "📢 Anúncio: Manutenção");
    EXPECT_EQ(listed.value["messages"].back()["is_announcement"], true);
    const Reply cleared = call("chat_send_message", {{"conversationId", 1}, {"body", "/limpar"}});
    EXPECT_EQ(cleared.value["cleared"], true);
    EXPECT_TRUE(call("chat_list_messages", {{"conversationId", 1}}).value["messages"].empty());

    // Marking read moves the unread count.
    ASSERT_FALSE(central_.apply_chat_scenario(
        {{"messages", {{{"to", "dm:ana@vantorix.test"}, {"from", "bruno@vantorix.test"}, {"body", "oi"}, {"count", 3}}}}}));
    // Fetches the list anew on each call, so it sees the state after the latest command. A missing
    // conversation gives -1, which cannot be mistaken for a count of zero.
    auto unread = [&] {
        const Json list = call("chat_list_conversations").value;
        for (const Json& c : list["conversations"]) {
            if (c["id"] == dm_id)
                return c["unread_count"].get<int>();
        }
        return -1;
    };
    EXPECT_EQ(unread(), 3);
    const Json messages = call("chat_list_messages", {{"conversationId", dm_id}}).value["messages"];
    // Marking the newest message covers the earlier ones too: the count goes from 3 straight to 0.
    ASSERT_TRUE(call("chat_mark_read", {{"conversationId", dm_id}, {"messageId", messages.back()["id"]}}).ok);
    EXPECT_EQ(unread(), 0);
}

}  // namespace
}  // namespace vtx
