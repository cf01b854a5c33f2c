/*
 * Turns the page's chat commands into requests to the chat service and passes its answers back. A
 * command that sends fields fills one of the small body structs, which json::to_body writes using
 * the Record specialisation for that struct. The ids that pick a conversation, member or message
 * mostly go into the path instead, built by conversation_path. The awaited result then becomes the
 * page's answer or a rejection through the shared helpers. The specialisations stand between the
 * structs and the handlers because they must be declared before to_body first uses them.
 */
#include "commands/chat.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/central_answer.hpp"
#include "commands/dispatch.hpp"
#include "social/chat.hpp"

namespace vtx::commands {
namespace {

// For player 42 the body is {"player_id": 42}. The struct is filled by position, as are the others
// below, so the order of members matters to the handlers.
struct DirectConversationBody {
    std::int64_t player_id = 0;
};

// The ids come first here, while chat_create_group receives the name first, so that handler swaps
// them when it fills the struct.
struct GroupBody {
    std::vector<std::int64_t> member_ids;
    std::string name;
};

struct GroupNameBody {
    std::string name;
};

// Used for adding only, where several ids go in one request. A removal names its single member in
// the path.
struct MembersBody {
    std::vector<std::int64_t> member_ids;
};

// The page's argument is called new_owner, but the service receives it as new_owner_id.
struct TransferBody {
    std::int64_t new_owner_id = 0;
};

// The flag is a plain bool, so the handler must settle an omitted choice before filling the
// struct.
struct MessageBody {
    std::string body;
    bool use_megaphone = false;
};

}  // namespace
}  // namespace vtx::commands

// The specialisations sit outside vtx::commands, since a template may be specialised only in a
// namespace that encloses it. The quoted field names are the keys sent to the service: a C++
// member can be renamed freely, but changing its string changes the request.
template <>
struct vtx::json::Record<vtx::commands::DirectConversationBody> {
    using T = vtx::commands::DirectConversationBody;
    static constexpr std::string_view name = "DirectConversationBody";
    static constexpr auto fields = std::make_tuple(json::field("player_id", &T::player_id));
};
template <>
struct vtx::json::Record<vtx::commands::GroupBody> {
    using T = vtx::commands::GroupBody;
    static constexpr std::string_view name = "GroupBody";
    static constexpr auto fields = std::make_tuple(json::field("member_ids", &T::member_ids),
                                                   json::field("name", &T::name));
};
template <>
struct vtx::json::Record<vtx::commands::GroupNameBody> {
    using T = vtx::commands::GroupNameBody;
    static constexpr std::string_view name = "GroupNameBody";
    static constexpr auto fields = std::make_tuple(json::field("name", &T::name));
};
template <>
struct vtx::json::Record<vtx::commands::MembersBody> {
    using T = vtx::commands::MembersBody;
    static constexpr std::string_view name = "MembersBody";
    static constexpr auto fields = std::make_tuple(json::field("member_ids", &T::member_ids));
};
template <>
struct vtx::json::Record<vtx::commands::TransferBody> {
    using T = vtx::commands::TransferBody;
    static constexpr std::string_view name = "TransferBody";
    static constexpr auto fields = std::make_tuple(json::field("new_owner_id", &T::new_owner_id));
};
template <>
struct vtx::json::Record<vtx::commands::MessageBody> {
    using T = vtx::commands::MessageBody;
    static constexpr std::string_view name = "MessageBody";
    static constexpr auto fields = std::make_tuple(json::field("body", &T::body),
                                                   json::field("use_megaphone", &T::use_megaphone));
};

namespace vtx::commands {

namespace asio = boost::asio;

namespace {

using social::chat_send_json;

// The rest is appended as it stands and must bring its own leading slash: id 7 with "/members"
// gives "/api/chat/conversations/7/members", and without a rest the path ends at 7. The result is
// a new string, so a rest made from a temporary is fine.
std::string conversation_path(std::int64_t id, std::string_view rest = "") {
    return fmt::format("/api/chat/conversations/{}{}", id, rest);
}

}  // namespace

// Names, ids and lists reach the service exactly as the page gave them: its rules are the
// service's own.
void register_chat_commands() {
    on_task("chat_list_conversations", [](Invocation&) -> asio::awaitable<Answer> {
        co_return value_or_rejected(co_await social::chat_get_json("/api/chat/conversations"));
    });
    on_task("chat_get_native_items", [](Invocation&) -> asio::awaitable<Answer> {
        co_return value_or_rejected(co_await social::chat_get_json("/api/player/native-items"));
    });
    // The call yields a typed conversation result, so the answer is written by record_or_rejected.
    // Commands that use chat_send_json get a JSON value and pass it on unchanged through
    // value_or_rejected.
    on_task("chat_open_dm", [](Invocation&, std::int64_t player_id) -> asio::awaitable<Answer> {
        json::Value body = json::to_body(DirectConversationBody{player_id});
        co_return record_or_rejected(
            co_await social::chat_send_conversation("POST", "/api/chat/conversations/dm", std::move(body)));
    });
    on_task("chat_create_group",
            [](Invocation&, std::string name, std::vector<std::int64_t> member_ids) -> asio::awaitable<Answer> {
                json::Value body = json::to_body(GroupBody{std::move(member_ids), std::move(name)});
                co_return record_or_rejected(
                    co_await social::chat_send_conversation("POST", "/api/chat/conversations/group", std::move(body)));
            });
    // PATCH goes to the conversation's own path with the name as the only field.
    on_task("chat_rename_group",
            [](Invocation&, std::int64_t conversation_id, std::string name) -> asio::awaitable<Answer> {
                json::Value body = json::to_body(GroupNameBody{std::move(name)});
                co_return record_or_rejected(
                    co_await social::chat_send_conversation("PATCH", conversation_path(conversation_id), std::move(body)));
            });
    on_task("chat_add_members",
            [](Invocation&, std::int64_t conversation_id,
               std::vector<std::int64_t> member_ids) -> asio::awaitable<Answer> {
                json::Value body = json::to_body(MembersBody{std::move(member_ids)});
                co_return value_or_rejected(
                    co_await chat_send_json("POST", conversation_path(conversation_id, "/members"), "", std::move(body)));
            });
    on_task("chat_remove_member",
            [](Invocation&, std::int64_t conversation_id, std::int64_t target) -> asio::awaitable<Answer> {
                // For conversation 7 and target 42 the path ends in "/7/members/42". The target is
                // in the path, so std::nullopt stands where other calls pass a body.
                co_return value_or_rejected(co_await chat_send_json(
                    "DELETE", conversation_path(conversation_id, fmt::format("/members/{}", target)), "",
                    std::nullopt));
            });
    on_task("chat_transfer_ownership",
            [](Invocation&, std::int64_t conversation_id, std::int64_t new_owner) -> asio::awaitable<Answer> {
                json::Value body = json::to_body(TransferBody{new_owner});
                co_return value_or_rejected(
                    co_await chat_send_json("POST", conversation_path(conversation_id, "/transfer"), "", std::move(body)));
            });
    // The path has no rest, so the request addresses the conversation itself. Only the longer path
    // keeps chat_remove_member, also a DELETE, from doing the same.
    on_task("chat_delete_group", [](Invocation&, std::int64_t conversation_id) -> asio::awaitable<Answer> {
        co_return value_or_rejected(
            co_await chat_send_json("DELETE", conversation_path(conversation_id), "", std::nullopt));
    });

    on_task("chat_send_message",
            [](Invocation&, std::int64_t conversation_id, std::string body,
               std::optional<bool> use_megaphone) -> asio::awaitable<Answer> {
                // An omitted use_megaphone becomes false here, so the megaphone is used only when
                // the page asks for it. The parameter body is the message text, and sent is the
                // JSON built around it.
                json::Value sent = json::to_body(MessageBody{std::move(body), use_megaphone.value_or(false)});
                co_return value_or_rejected(co_await chat_send_json(
                    "POST", conversation_path(conversation_id, "/messages"), "", std::move(sent)));
            });
    // Both paging values are optional and reach chat_messages_query as given, with no default page
    // size chosen here.
    on_task("chat_list_messages",
            [](Invocation&, std::int64_t conversation_id, std::optional<std::int64_t> before_id,
               std::optional<std::uint32_t> limit) -> asio::awaitable<Answer> {
                co_return value_or_rejected(co_await social::chat_get_json(
                    conversation_path(conversation_id, "/messages"), social::chat_messages_query(before_id, limit)));
            });
    // Message 9 in conversation 7 gives "/api/chat/conversations/7/messages/9/readers".
    on_task("chat_message_readers",
            [](Invocation&, std::int64_t conversation_id, std::int64_t message_id) -> asio::awaitable<Answer> {
                co_return value_or_rejected(co_await social::chat_get_json(
                    conversation_path(conversation_id, fmt::format("/messages/{}/readers", message_id))));
            });
    on_task("chat_mark_read",
            [](Invocation&, std::int64_t conversation_id, std::int64_t message_id) -> asio::awaitable<Answer> {
                // The path and body of this request are left to chat_send_mark_read, which takes
                // the two ids directly.
                auto read = co_await social::chat_send_mark_read(conversation_id, message_id);
                if (!read)
                    co_return rejected(read);
                // There are two levels of outcome: a failed call is rejected, while a call that
                // succeeds with ok false still resolves, as {"ok": false}. The page has to look at
                // the flag.
                co_return Json{{"ok", read->ok}};
            });
}

}  // namespace vtx::commands
