/*
 * Builds the chat's requests, sends them through the central client and reads the answers. Each
 * sender starts from chat_request() and chat_words(), so all of them report an unreadable answer
 * in the same words. From there an answer goes one of two ways: as untyped JSON it is rebuilt by
 * chat_pass_through(), otherwise it is read into a record, with an extra length check for
 * conversations. Nothing is kept between calls.
 */
#include "social/chat.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "central/door.hpp"
#include "central/error.hpp"

namespace vtx::social {
namespace {

struct MarkReadBody {
    std::int64_t message_id = 0;
};

}  // namespace
}  // namespace vtx::social

// A specialisation has to stand in a namespace that encloses vtx::json, hence the social namespace
// closes above and reopens below. It must also come before chat_send_mark_read(), which turns the
// struct into a request body.
template <>
struct vtx::json::Record<vtx::social::MarkReadBody> {
    using T = vtx::social::MarkReadBody;
    static constexpr std::string_view name = "MarkReadBody";
    static constexpr auto fields = std::make_tuple(json::field("message_id", &T::message_id));
};

namespace vtx::social {

namespace asio = boost::asio;

namespace {

// Equals the number of fields in Record<ChatConversation>; a field added or removed there must
// change this too, or array-form conversations are refused.
constexpr std::size_t kConversationMembers = 13;

// A body that broke off after a success status is an unreadable chat answer, after any other status
// an empty body.
central::AnswerWords chat_words() {
    return central::AnswerWords{.unreadable = "JSON chat invalido",
                                .short_account = true,
                                .broken_off = central::BrokenOff::AfterAnyStatus};
}

// Built from an empty Error, so it carries no detail of what was wrong with the body.
Error chat_json_error() {
    return central::unreadable_answer(chat_words(), Error());
}

central::CentralRequest chat_request(std::string method,
                                     std::string path,
                                     std::string query,
                                     std::optional<json::Value> body) {
    return central::CentralRequest{.method = std::move(method),
                                   .path = std::move(path),
                                   .query = std::move(query),
                                   .body = std::move(body)};
}

}  // namespace

// For example, before_id 50 with limit 20 gives "?before_id=50&limit=20", while before_id 0 with
// limit 20 gives "?limit=20". A negative before_id is left out like 0.
std::string chat_messages_query(std::optional<std::int64_t> before_id, std::optional<std::uint32_t> limit) {
    std::vector<std::string> parts;
    if (before_id && *before_id > 0)
        parts.push_back(fmt::format("before_id={}", *before_id));
    if (limit && *limit != 0)
        parts.push_back(fmt::format("limit={}", *limit));
    if (parts.empty())
        return {};
    return fmt::format("?{}", fmt::join(parts, "&"));
}

// Rebuilds the value recursively: arrays keep their element order, objects are sorted at each
// depth and other values are copied. {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
json::Value chat_pass_through(const json::Value& value) {
    if (value.is_array()) {
        json::Value out = json::Value::array();
        for (const json::Value& element : value)
            out.push_back(chat_pass_through(element));
        return out;
    }
    if (!value.is_object())
        return value;
    // Pointers are sorted rather than members, which avoids copying whole subtrees; they stay
    // valid because `value` is not changed here.
    std::vector<const json::Value::object_t::value_type*> members;
    members.reserve(value.size());
    for (const auto& member : value.get_ref<const json::Value::object_t&>())
        members.push_back(&member);
    std::ranges::sort(members, [](const auto* a, const auto* b) { return a->first < b->first; });
    json::Value out = json::Value::object();
    for (const auto* member : members)
        json::detail::append_member(out, member->first, chat_pass_through(member->second));
    return out;
}

// Parses the body twice: first into the record, then as plain JSON, because the record no longer
// shows how many elements an array had.
Result<ChatConversationResponse> read_chat_conversation_response(std::string_view body) {
    auto record = json::read<ChatConversationResponse>(body);
    if (!record)
        return fail(chat_json_error());
    // The record reader lets an array leave out a last optional member; a conversation's array
    // form holds all of them.
    auto raw = json::read<json::Value>(body);
    if (raw) {
        // The outer answer may be an array with the conversation first or an object naming it.
        // Where neither yields a conversation, the pointer stays null and the length check is
        // skipped.
        const json::Value* conversation = nullptr;
        if (raw->is_array() && !raw->empty())
            conversation = &raw->front();
        else if (raw->is_object() && raw->contains("conversation"))
            conversation = &(*raw)["conversation"];
        // Only the array form is counted. An array of 12 that leaves out the last member,
        // updated_at, fails here although the record reader took it; an object may omit optional
        // members.
        if (conversation != nullptr && conversation->is_array() && conversation->size() != kConversationMembers)
            return fail(chat_json_error());
    }
    return std::move(*record);
}

// The arguments are taken by value so that they live in the coroutine's frame while it is
// suspended; a reference could outlive what the caller passed.
asio::awaitable<Result<json::Value>> chat_send_json(std::string method,
                                                    std::string path,
                                                    std::string query,
                                                    std::optional<json::Value> body) {
    // Of a name given twice the later value is kept, as the service's own reader does.
    central::CentralRequest request =
        chat_request(std::move(method), std::move(path), std::move(query), std::move(body));
    central::AnswerWords words = chat_words();
    auto value = co_await central::send_for<json::Value>(std::move(request), std::move(words));
    // An error goes back as it came; only a successful answer is reordered.
    if (!value)
        co_return fail(std::move(value.error()));
    co_return chat_pass_through(*value);
}

asio::awaitable<Result<json::Value>> chat_get_json(std::string path, std::string query) {
    co_return co_await chat_send_json("GET", std::move(path), std::move(query), std::nullopt);
}

asio::awaitable<Result<ChatConversationResponse>> chat_send_conversation(std::string method,
                                                                        std::string path,
                                                                        std::optional<json::Value> body) {
    central::CentralRequest request = chat_request(std::move(method), std::move(path), "", std::move(body));
    central::AnswerWords words = chat_words();
    // Passing the reader in applies the thirteen-member rule to each conversation answer received
    // this way.
    co_return co_await central::send_reading<ChatConversationResponse>(std::move(request), std::move(words),
                                                                       read_chat_conversation_response);
}

// Conversation 7 and message 42 give a POST to /api/chat/conversations/7/read with message_id 42
// in the body. Neither id is checked here.
asio::awaitable<Result<ChatOkResponse>> chat_send_mark_read(std::int64_t conversation_id,
                                                           std::int64_t message_id) {
    std::string path = fmt::format("/api/chat/conversations/{}/read", conversation_id);
    json::Value body = json::to_body(MarkReadBody{message_id});
    central::CentralRequest request = chat_request("POST", std::move(path), "", std::move(body));
    central::AnswerWords words = chat_words();
    co_return co_await central::send_for<ChatOkResponse>(std::move(request), std::move(words));
}

}  // namespace vtx::social
