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

namespace asio = boost::asio;

namespace {

using social::chat_send_json;

std::string conversation_path(std::int64_t id, std::string_view rest = "") {
    return fmt::format("/api/chat/conversations/{}{}", id, rest);
}

// A body of one member.
json::Value body_with(std::string_view key, json::Value value) {
    json::Value body = json::Value::object();
    body[std::string(key)] = std::move(value);
    return body;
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
    on_task("chat_open_dm", [](Invocation&, std::int64_t player_id) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await social::chat_send_conversation(
            "POST", "/api/chat/conversations/dm", body_with("player_id", player_id)));
    });
    on_task("chat_create_group",
            [](Invocation&, std::string name, std::vector<std::int64_t> member_ids) -> asio::awaitable<Answer> {
                // Members in byte order of their keys.
                json::Value body = json::Value::object();
                body["member_ids"] = member_ids;
                body["name"] = std::move(name);
                co_return record_or_rejected(
                    co_await social::chat_send_conversation("POST", "/api/chat/conversations/group", std::move(body)));
            });
    on_task("chat_rename_group",
            [](Invocation&, std::int64_t conversation_id, std::string name) -> asio::awaitable<Answer> {
                co_return record_or_rejected(co_await social::chat_send_conversation(
                    "PATCH", conversation_path(conversation_id), body_with("name", std::move(name))));
            });
    on_task("chat_add_members",
            [](Invocation&, std::int64_t conversation_id,
               std::vector<std::int64_t> member_ids) -> asio::awaitable<Answer> {
                co_return value_or_rejected(co_await chat_send_json(
                    "POST", conversation_path(conversation_id, "/members"), "", body_with("member_ids", member_ids)));
            });
    on_task("chat_remove_member",
            [](Invocation&, std::int64_t conversation_id, std::int64_t target) -> asio::awaitable<Answer> {
                co_return value_or_rejected(co_await chat_send_json(
                    "DELETE", conversation_path(conversation_id, fmt::format("/members/{}", target)), "",
                    std::nullopt));
            });
    on_task("chat_transfer_ownership",
            [](Invocation&, std::int64_t conversation_id, std::int64_t new_owner) -> asio::awaitable<Answer> {
                co_return value_or_rejected(co_await chat_send_json(
                    "POST", conversation_path(conversation_id, "/transfer"), "", body_with("new_owner_id", new_owner)));
            });
    on_task("chat_delete_group", [](Invocation&, std::int64_t conversation_id) -> asio::awaitable<Answer> {
        co_return value_or_rejected(
            co_await chat_send_json("DELETE", conversation_path(conversation_id), "", std::nullopt));
    });

    on_task("chat_send_message",
            [](Invocation&, std::int64_t conversation_id, std::string body,
               std::optional<bool> use_megaphone) -> asio::awaitable<Answer> {
                json::Value sent = json::Value::object();
                sent["body"] = std::move(body);
                sent["use_megaphone"] = use_megaphone.value_or(false);
                co_return value_or_rejected(co_await chat_send_json(
                    "POST", conversation_path(conversation_id, "/messages"), "", std::move(sent)));
            });
    on_task("chat_list_messages",
            [](Invocation&, std::int64_t conversation_id, std::optional<std::int64_t> before_id,
               std::optional<std::uint32_t> limit) -> asio::awaitable<Answer> {
                co_return value_or_rejected(co_await social::chat_get_json(
                    conversation_path(conversation_id, "/messages"), social::chat_messages_query(before_id, limit)));
            });
    on_task("chat_message_readers",
            [](Invocation&, std::int64_t conversation_id, std::int64_t message_id) -> asio::awaitable<Answer> {
                co_return value_or_rejected(co_await social::chat_get_json(
                    conversation_path(conversation_id, fmt::format("/messages/{}/readers", message_id))));
            });
    on_task("chat_mark_read",
            [](Invocation&, std::int64_t conversation_id, std::int64_t message_id) -> asio::awaitable<Answer> {
                auto read = co_await social::chat_send_mark_read(conversation_id, message_id);
                if (!read)
                    co_return rejected(read);
                co_return Json{{"ok", read->ok}};
            });
}

}  // namespace vtx::commands
