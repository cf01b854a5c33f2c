// The chat's requests to the central service: the typed records of a conversation and of the read
// acknowledgement, and the one way every chat request is sent and its answer read. The answers the
// pages read as they are (conversation lists, messages, native items, member changes) pass through
// untyped, their object members in byte order of the names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "social/friends.hpp"

namespace vtx::social {

struct ChatMember {
    std::int64_t id = 0;
    std::string username;
    std::string uuid;
    bool online = false;
    std::string role;
    std::optional<FriendCosmetic> frame;
    std::optional<FriendCosmetic> nameplate;
};

struct ChatLastMessage {
    std::int64_t id = 0;
    std::string body;
    std::int64_t sender_id = 0;
    std::string sender_username;
    std::string created_at;
};

struct ChatConversation {
    std::int64_t id = 0;
    std::string type;
    std::optional<std::string> name;
    std::string title;
    std::optional<std::string> avatar_username;
    std::optional<std::int64_t> owner_id;
    std::string my_role;
    bool is_owner = false;
    std::vector<ChatMember> members;
    std::uint64_t member_count = 0;
    std::optional<ChatLastMessage> last_message;
    std::uint64_t unread_count = 0;
    std::optional<std::string> updated_at;
};

struct ChatConversationResponse {
    ChatConversation conversation;
};

struct ChatOkResponse {
    bool ok = false;
};

// "?before_id={}&limit={}" with only the parts that apply: a before id above 0, a limit other than
// 0; "" when neither does.
[[nodiscard]] std::string chat_messages_query(std::optional<std::int64_t> before_id,
                                              std::optional<std::uint32_t> limit);

// A parsed answer as the pages receive it: every object's members in byte order of their names.
[[nodiscard]] json::Value chat_pass_through(const json::Value& value);

// Reads an answer of opening a direct conversation, creating or renaming a group. The array form
// of a conversation must hold all thirteen members.
[[nodiscard]] Result<ChatConversationResponse> read_chat_conversation_response(std::string_view body);

// One signed-in request of the chat (one renewal and one more send after a 401). The success body
// is parsed as any JSON value; a body that is not JSON fails with "JSON chat invalido: {}", any
// other status with the service's text.
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> chat_send_json(std::string method,
                                                                         std::string path,
                                                                         std::string query,
                                                                         std::optional<json::Value> body);
// A GET of `path` (and `query`) read as any JSON value.
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> chat_get_json(std::string path, std::string query = "");
// The same request with the success body read as a ChatConversationResponse.
[[nodiscard]] boost::asio::awaitable<Result<ChatConversationResponse>> chat_send_conversation(
    std::string method, std::string path, std::optional<json::Value> body);
// POST ".../read" read as a ChatOkResponse.
[[nodiscard]] boost::asio::awaitable<Result<ChatOkResponse>> chat_send_mark_read(std::int64_t conversation_id,
                                                                               std::int64_t message_id);

}  // namespace vtx::social

template <>
struct vtx::json::Record<vtx::social::ChatMember> {
    using T = vtx::social::ChatMember;
    static constexpr std::string_view name = "ChatMember";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("username", &T::username),
                                                   json::field("uuid", &T::uuid, Presence::Default),
                                                   json::field("online", &T::online, Presence::Default),
                                                   json::field("role", &T::role, Presence::Default),
                                                   json::field("frame", &T::frame),
                                                   json::field("nameplate", &T::nameplate));
};

template <>
struct vtx::json::Record<vtx::social::ChatLastMessage> {
    using T = vtx::social::ChatLastMessage;
    static constexpr std::string_view name = "ChatLastMessage";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::make_tuple(json::field("id", &T::id),
                        json::field("body", &T::body, Presence::Default),
                        json::field("sender_id", &T::sender_id, Presence::Default),
                        json::field("sender_username", &T::sender_username, Presence::Default),
                        json::field("created_at", &T::created_at, Presence::Default));
};

template <>
struct vtx::json::Record<vtx::social::ChatConversation> {
    using T = vtx::social::ChatConversation;
    static constexpr std::string_view name = "ChatConversation";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::make_tuple(json::field("id", &T::id),
                        json::field("type", &T::type),
                        json::field("name", &T::name),
                        json::field("title", &T::title),
                        json::field("avatar_username", &T::avatar_username),
                        json::field("owner_id", &T::owner_id),
                        json::field("my_role", &T::my_role, Presence::Default),
                        json::field("is_owner", &T::is_owner, Presence::Default),
                        json::field("members", &T::members, Presence::Default),
                        json::field("member_count", &T::member_count, Presence::Default),
                        json::field("last_message", &T::last_message),
                        json::field("unread_count", &T::unread_count, Presence::Default),
                        json::field("updated_at", &T::updated_at));
};

template <>
struct vtx::json::Record<vtx::social::ChatConversationResponse> {
    using T = vtx::social::ChatConversationResponse;
    static constexpr std::string_view name = "ChatConversationResponse";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("conversation", &T::conversation));
};

template <>
struct vtx::json::Record<vtx::social::ChatOkResponse> {
    using T = vtx::social::ChatOkResponse;
    static constexpr std::string_view name = "ChatOkResponse";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("ok", &T::ok));
};
