// The fake's chat: channels, direct conversations and groups over the fake's accounts, with the
// rules the service keeps itself (who may write, moderate, rename or remove, how many groups one
// owns, the megaphone balance), whatever the pages do.
//
// Scenario key "chat" (an object; every member optional):
//   "reset": true                          back to the global channel alone, no message, no balance
//   "alliances": {"Clã": ["e-mail", ...]}  an alliance channel of those accounts
//   "megaphones": {"e-mail": n}            the balance of an account
//   "groups": [{"name", "owner": e-mail, "members": [e-mail, ...]}]
//   "dms": [["e-mail", "e-mail"], ...]
//   "messages": [{"to": "global" | "alliance:{name}" | "dm:{e-mail}" | "group:{name}" | id,
//                 "from": e-mail, "body": text, "count": n, "announcement": bool}]
//   "native_items_in_send": bool           whether a send answer carries `native_items` (default yes)
//   "native_items_shape": "items" | "native_items" | "bare"
#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "support/fake_central.hpp"

namespace vtx::test {

using Json = FakeCentral::Json;

namespace {

// Shared by the exact routes for listing and creating conversations and by the prefix route that
// takes everything under an id, so a change here moves them all together.
constexpr std::string_view kChatConversations = "/api/chat/conversations";
constexpr std::size_t kChatMaxGroupsOwned = 2;
// Page size for reading messages when the query has no `limit` or one that isn't an integer.
constexpr std::int64_t kChatDefaultPage = 50;

TestResponse chat_json_answer(const Json& value, int status = 200) {
    return TestResponse::json(value.dump(), status);
}

// Refusals carry their text under `detail`, with the status set by the handler, so a test can tell
// a refusal from a normal answer by either one.
TestResponse chat_refusal(int status, std::string text) {
    return chat_json_answer(Json{{"detail", std::move(text)}}, status);
}

// Formats the current time in UTC, as the trailing Z promises, at one-second resolution. The
// offsets are needed because `tm_year` counts from 1900 and `tm_mon` starts at 0, so January is
// stored as 0 and prints as 01. Messages posted within the same second get equal stamps, which is
// why ordering goes by id instead.
std::string chat_now_iso() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Either of two role names is enough, compared without regard to ASCII case; any other role needs
// "chat.moderate" in the player's permission list. A `permissions` value that isn't an array
// grants nothing.
bool chat_may_moderate(const FakeCentral::Caller& c) {
    const std::string role = text::ascii_lower(c.player.value("role", std::string()));
    if (role == "fundador" || role == "admin")
        return true;
    const Json permissions = c.player.value("permissions", Json::array());
    return permissions.is_array() && std::ranges::find(permissions, Json("chat.moderate")) != permissions.end();
}

}  // namespace

// Holds the whole chat state behind one mutex and turns it into the JSON the routes answer with.
// Its methods don't take the lock themselves: a caller locks `mutex` first and keeps it for as
// long as it uses a returned pointer or reference. Accounts aren't stored here; methods that need
// them receive a list from the caller.
struct FakeCentral::ChatModel {
    struct Member {
        std::int64_t id = 0;
        // The role decides ownership. A group keeps one "owner" through creation and transfer,
        // while both sides of a direct conversation are "member".
        std::string role;  // "owner", "member"; empty in the channels
    };
    struct Conversation {
        std::int64_t id = 0;
        std::string type;  // "global", "alliance", "dm", "group"
        std::string name;
        // Stays empty for the global channel, whose membership is computed from the accounts
        // instead. Use `has_member` and `member_ids` rather than reading this directly, or the
        // global channel looks deserted.
        std::vector<Member> members;  // every account for the global channel
    };
    struct Message {
        std::int64_t id = 0;
        std::int64_t conversation = 0;
        std::int64_t sender = 0;
        std::string body;
        std::string created_at;
        bool announcement = false;
    };

    // Guards every field below. The mutex isn't recursive, so a method that locked it would
    // deadlock when called from a route handler, which already holds it.
    std::mutex mutex;
    // A map rather than a vector because handlers keep `Conversation*` across insertions, and map
    // nodes don't move. Such a pointer dies only when its own entry is erased or the model is
    // reset. Iteration also runs in ascending id, which is creation order.
    std::map<std::int64_t, Conversation> conversations;
    // Messages of all conversations together, in ascending id, since `post` only appends with a
    // growing id. Paging, the last-message preview and the sorting of conversations rely on that
    // order and never sort by id themselves.
    std::vector<Message> messages;
    // The highest message id a player has read in a conversation. One number covers everything
    // before it, so reading message 7 also counts as having read 3. A missing entry means nothing
    // was read.
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> read_up_to;  // (conversation, player)
    // Balance by player id; a missing entry counts as zero.
    std::map<std::int64_t, std::int64_t> megaphones;
    std::int64_t next_conversation = 1;
    std::int64_t next_message = 1;
    bool native_items_in_send = true;
    std::string native_items_shape = "items";

    // Restores the starting state, including the answer options. The counters must go back to 1
    // before `add` runs, so that the global channel gets conversation id 1 after each reset.
    void reset() {
        conversations.clear();
        messages.clear();
        read_up_to.clear();
        megaphones.clear();
        next_conversation = 1;
        next_message = 1;
        native_items_in_send = true;
        native_items_shape = "items";
        add("global", "Chat Global", {});
    }

    // Takes the next id and stores it both as the key and inside the conversation, which must stay
    // equal because handlers erase by `c->id`. It checks neither duplicates nor limits; those
    // rules belong to the callers.
    Conversation& add(std::string type, std::string name, std::vector<Member> members) {
        const std::int64_t id = next_conversation++;
        return conversations[id] = Conversation{id, std::move(type), std::move(name), std::move(members)};
    }

    Conversation* find(std::int64_t id) {
        const auto it = conversations.find(id);
        return it == conversations.end() ? nullptr : &it->second;
    }

    static bool is_channel(const Conversation& c) { return c.type == "global" || c.type == "alliance"; }

    // The global channel accepts any id, without looking at the accounts; elsewhere the player
    // must be listed.
    static bool has_member(const Conversation& c, std::int64_t player) {
        return c.type == "global" || std::ranges::any_of(c.members, [&](const Member& m) { return m.id == player; });
    }

    // Looks only at the stored list, so it gives null for everyone in the global channel even
    // though `has_member` says yes. Callers must handle null for a player who has access. The
    // pointer goes stale once `members` grows or shrinks.
    static const Member* member_of(const Conversation& c, std::int64_t player) {
        const auto it = std::ranges::find(c.members, player, &Member::id);
        return it == c.members.end() ? nullptr : &*it;
    }

    // The one place that expands the global channel into ids, used for notices, readers and member
    // lists alike. For other types it returns the stored order.
    std::vector<std::int64_t> member_ids(const Conversation& c, const std::vector<Caller>& accounts) const {
        std::vector<std::int64_t> ids;
        if (c.type == "global") {
            for (const Caller& a : accounts)
                ids.push_back(a.id);
        } else {
            for (const Member& m : c.members)
                ids.push_back(m.id);
        }
        return ids;
    }

    // The order of the arguments doesn't matter. Checking this before `add` keeps a single direct
    // conversation per pair, so both players end up in the same thread whoever opens it.
    Conversation* dm_between(std::int64_t a, std::int64_t b) {
        for (auto& [id, c] : conversations) {
            if (c.type == "dm" && has_member(c, a) && has_member(c, b))
                return &c;
        }
        return nullptr;
    }

    // Counts ownership, not membership: someone who owns one group and belongs to five others gets
    // 1. Transferring or deleting a group therefore frees a place.
    std::size_t groups_owned(std::int64_t player) const {
        return static_cast<std::size_t>(std::ranges::count_if(conversations, [&](const auto& entry) {
            const Conversation& c = entry.second;
            const Member* m = c.type == "group" ? member_of(c, player) : nullptr;
            return m != nullptr && m->role == "owner";
        }));
    }

    // Appends a message, stamps it and returns a reference into the vector, valid only until the
    // next post or removal. It neither checks permission nor queues notices; the send handler does
    // both around it, and scenarios call it directly to seed history silently.
    Message& post(std::int64_t conversation, std::int64_t sender, std::string body, bool announcement = false) {
        messages.push_back(Message{next_message++, conversation, sender, std::move(body), chat_now_iso(), announcement});
        // The sender has read what they wrote.
        read_up_to[{conversation, sender}] = messages.back().id;
        return messages.back();
    }

    static const Caller* account(const std::vector<Caller>& accounts, std::int64_t id) {
        const auto it = std::ranges::find(accounts, id, &Caller::id);
        return it == accounts.end() ? nullptr : &*it;
    }

    // Returns 0 when there is no entry. Message ids start at 1, so 0 makes every message unread
    // without a special case.
    std::int64_t marker(std::int64_t conversation, std::int64_t player) const {
        const auto it = read_up_to.find({conversation, player});
        return it == read_up_to.end() ? 0 : it->second;
    }

    // Builds the message as one viewer sees it. The read count is worked out on each call from the
    // markers of the current members, leaving out the sender. For message 5 from A, with B's
    // marker at 5 and C's at 4, `read_count` is 1 and `seen` is true. A sender without an account
    // shows as "?".
    Json message_json(const Message& m, std::int64_t viewer, const std::vector<Caller>& accounts) const {
        const Caller* sender = account(accounts, m.sender);
        const std::string name = sender ? sender->username : std::string("?");
        std::int64_t readers = 0;
        // The cast is there because `find` isn't const; the result is only read. If the
        // conversation no longer exists, the count stays 0.
        const Conversation* c = const_cast<ChatModel*>(this)->find(m.conversation);
        if (c != nullptr) {
            for (std::int64_t id : member_ids(*c, accounts)) {
                if (id != m.sender && marker(m.conversation, id) >= m.id)
                    ++readers;
            }
        }
        Json out = {{"id", m.id},
                    {"conversation_id", m.conversation},
                    {"body", m.body},
                    {"sender_id", m.sender},
                    {"sender_username", name},
                    {"sender_uuid", sender ? sender->uuid : std::string()},
                    {"sender", Json{{"username", name}, {"nick_color", nullptr}, {"nick_effect", nullptr}}},
                    {"created_at", m.created_at},
                    {"mine", m.sender == viewer},
                    {"seen", readers > 0},
                    {"read_count", readers}};
        if (m.announcement)
            out["is_announcement"] = true;
        return out;
    }

    // Builds the conversation from one viewer's side: the title, role and unread count all depend
    // on `viewer`, so the result for one player can't be reused for another.
    Json conversation_json(const Conversation& c, std::int64_t viewer, const std::vector<Caller>& accounts) const {
        Json members = Json::array();
        std::optional<std::int64_t> owner;
        std::string other_name;
        for (std::int64_t id : member_ids(c, accounts)) {
            const Caller* a = account(accounts, id);
            if (a == nullptr)
                continue;
            const Member* m = member_of(c, id);
            const std::string role = m ? m->role : std::string();
            if (role == "owner")
                owner = id;
            // A direct conversation has no name of its own, so each side sees the other player's
            // username as title and avatar.
            if (c.type == "dm" && id != viewer)
                other_name = a->username;
            members.push_back(Json{{"id", id},
                                   {"username", a->username},
                                   {"uuid", a->uuid},
                                   {"online", false},
                                   {"role", role},
                                   {"frame", nullptr},
                                   {"nameplate", nullptr}});
        }
        // Stays null when nothing has been written. Otherwise each matching message overwrites it,
        // and the ascending order leaves the newest one at the end of the loop.
        Json last = nullptr;
        std::int64_t unread = 0;
        const std::int64_t seen = marker(c.id, viewer);
        for (const Message& m : messages) {
            if (m.conversation != c.id)
                continue;
            const Caller* sender = account(accounts, m.sender);
            last = Json{{"id", m.id},
                        {"body", m.body},
                        {"sender_id", m.sender},
                        {"sender_username", sender ? sender->username : std::string("?")},
                        {"created_at", m.created_at}};
            // A player's own messages never count as unread. With a marker of 3 and messages 2 to
            // 6, where the viewer wrote 5, only 4 and 6 count, giving 2.
            if (m.sender != viewer && m.id > seen)
                ++unread;
        }
        const Member* mine = member_of(c, viewer);
        const std::string title = c.type == "dm" ? other_name : c.name;
        return Json{{"id", c.id},
                    {"type", c.type},
                    {"name", c.type == "dm" ? Json(nullptr) : Json(c.name)},
                    {"title", title},
                    {"avatar_username", c.type == "dm" ? Json(other_name) : Json(nullptr)},
                    {"owner_id", owner ? Json(*owner) : Json(nullptr)},
                    {"my_role", mine ? mine->role : std::string()},
                    {"is_owner", mine != nullptr && mine->role == "owner"},
                    {"members", std::move(members)},
                    {"member_count", member_ids(c, accounts).size()},
                    {"last_message", std::move(last)},
                    {"unread_count", unread},
                    {"updated_at", chat_now_iso()}};
    }

    Json native_items(std::int64_t player) const {
        const auto it = megaphones.find(player);
        return Json{{"megaphone", it == megaphones.end() ? 0 : it->second}};
    }
};

namespace {

// A notice for one player, sent once the model's lock is released.
struct ChatOutgoing {
    std::int64_t player = 0;
    Json notice;
};

// The whole segment must be a number: "12" gives 12, while "12a", an empty segment and a value too
// large for 64 bits give nothing. A leading minus is accepted, and such an id simply matches no
// conversation.
std::optional<std::int64_t> chat_id_segment(std::string_view segment) {
    std::int64_t value = 0;
    const auto* end = segment.data() + segment.size();
    const auto [ptr, ec] = std::from_chars(segment.data(), end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// Splits what follows the prefix at slashes: "7/members/3" gives three parts and "7/" only one,
// because a trailing slash adds no empty part. The views point into `path`, which must outlive
// them, and `path` must be at least as long as `prefix` or `substr` throws.
std::vector<std::string_view> chat_segments_after(std::string_view path, std::string_view prefix) {
    std::vector<std::string_view> out;
    std::string_view rest = path.substr(prefix.size());
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        out.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

// Parsing runs with exceptions off, so broken JSON or an empty body becomes nullopt and the
// handler can answer with a refusal. Arrays and bare values are turned away too, because handlers
// go on to look up keys.
std::optional<Json> chat_object_of(const TestRequest& r) {
    Json body = Json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

// Anything that isn't an integer is skipped, and a value that isn't an array gives an empty list.
// Duplicates are kept; callers drop them as they add members.
std::vector<std::int64_t> chat_ids_of(const Json& list) {
    std::vector<std::int64_t> ids;
    if (list.is_array()) {
        for (const Json& id : list) {
            if (id.is_number_integer())
                ids.push_back(id.get<std::int64_t>());
        }
    }
    return ids;
}

}  // namespace

// Creates a fresh model and registers the routes over it. It has to run before
// `apply_chat_scenario` or `chat_snapshot`, which dereference `chat_` without checking it.
void FakeCentral::install_chat_routes() {
    chat_ = std::make_shared<ChatModel>();
    chat_->reset();
    // The handlers hold their own shared pointer, so the model lives as long as any registered
    // route does.
    auto chat = chat_;

    // Every chat handler: the caller, the accounts and the model under its lock; the notices it
    // leaves go out afterwards.
    auto handle = [this, chat](auto body) {
        return [this, chat, body = std::move(body)](const TestRequest& r) -> TestResponse {
            auto who = caller(r);
            if (!who)
                return std::move(who.error());
            // Taken once, before the chat lock, so one request works on a single list of accounts
            // from start to finish. The scenario and snapshot methods use the same order.
            const std::vector<Caller> accounts = callers();
            std::vector<ChatOutgoing> outgoing;
            TestResponse response;
            {
                // The inner scope ends the lock before the notices go out. Everything the body
                // puts in the response or a notice is already finished JSON, so nothing needs the
                // model after this point.
                std::lock_guard lock(chat->mutex);
                response = body(r, *who, accounts, *chat, outgoing);
            }
            for (const ChatOutgoing& o : outgoing)
                push_to_player(o.player, o.notice);
            return response;
        };
    };
    using Out = std::vector<ChatOutgoing>;
    using Accounts = std::vector<Caller>;

    serve("GET", std::string(kChatConversations),
          handle([](const TestRequest&, const Caller& me, const Accounts& accounts, ChatModel& m, Out&) {
              Json list = Json::array();
              Json channels = {{"global", nullptr}, {"alliance", nullptr}};
              // The latest conversation first.
              std::vector<const ChatModel::Conversation*> own;
              for (const auto& [id, c] : m.conversations) {
                  if (!ChatModel::has_member(c, me.id))
                      continue;
                  if (ChatModel::is_channel(c)) {
                      // Only the first channel of each kind fills its slot. The map runs in
                      // ascending id, so an account listed in two alliance channels sees the older
                      // one.
                      if (channels[c.type].is_null())
                          channels[c.type] = m.conversation_json(c, me.id, accounts);
                  } else {
                      own.push_back(&c);
                  }
              }
              // The id of the last message stands for recency, or 0 for a conversation without
              // any. Those sink to the bottom, where the stable sort keeps them in creation order.
              auto latest = [&](const ChatModel::Conversation* c) {
                  std::int64_t last = 0;
                  for (const auto& msg : m.messages) {
                      if (msg.conversation == c->id)
                          last = msg.id;
                  }
                  return last;
              };
              std::ranges::stable_sort(own, [&](auto* a, auto* b) { return latest(a) > latest(b); });
              for (const auto* c : own)
                  list.push_back(m.conversation_json(*c, me.id, accounts));
              return chat_json_answer(Json{{"conversations", std::move(list)}, {"channels", std::move(channels)}});
          }));

    serve("GET", "/api/player/native-items",
          handle([](const TestRequest&, const Caller& me, const Accounts&, ChatModel& m, Out&) {
              const Json items = m.native_items(me.id);
              if (m.native_items_shape == "bare")
                  return chat_json_answer(items);
              // The shape setting is itself the wrapping key: "items" answers {"items": {...}}.
              // Only "bare" is treated apart, returning the object without a wrapper.
              return chat_json_answer(Json{{m.native_items_shape, items}});
          }));

    serve("POST", std::string(kChatConversations) + "/dm",
          handle([](const TestRequest& r, const Caller& me, const Accounts& accounts, ChatModel& m, Out&) {
              const auto body = chat_object_of(r);
              if (!body || !(*body)["player_id"].is_number_integer())
                  return chat_refusal(422, "player_id obrigatório.");
              const std::int64_t other = (*body)["player_id"].get<std::int64_t>();
              if (other == me.id)
                  return chat_refusal(400, "Você não pode conversar consigo mesmo.");
              if (ChatModel::account(accounts, other) == nullptr)
                  return chat_refusal(404, "Jogador não encontrado.");
              // Opening a conversation that already exists returns it with its history, so
              // repeating the request, or making it from the other side, creates nothing new.
              ChatModel::Conversation* c = m.dm_between(me.id, other);
              if (c == nullptr)
                  c = &m.add("dm", "", {{me.id, "member"}, {other, "member"}});
              return chat_json_answer(Json{{"conversation", m.conversation_json(*c, me.id, accounts)}});
          }));

    serve("POST", std::string(kChatConversations) + "/group",
          handle([](const TestRequest& r, const Caller& me, const Accounts& accounts, ChatModel& m, Out&) {
              const auto body = chat_object_of(r);
              if (!body || !(*body)["name"].is_string() || !(*body)["member_ids"].is_array())
                  return chat_refusal(422, "Nome e membros obrigatórios.");
              const std::string name(text::trim_unicode((*body)["name"].get<std::string>()));
              if (name.size() < 2)
                  return chat_refusal(400, "Nome do grupo deve ter pelo menos 2 caracteres.");
              if (m.groups_owned(me.id) >= kChatMaxGroupsOwned)
                  return chat_refusal(400, fmt::format("Você já criou o máximo de {} grupos.", kChatMaxGroupsOwned));
              // The creator goes in first as owner, which lets the duplicate check below also
              // cover them. If player 1 sends [1, 2, 2, 99] and 99 is no account, the group is 1
              // as owner and 2 as member.
              std::vector<ChatModel::Member> members{{me.id, "owner"}};
              for (std::int64_t id : chat_ids_of((*body)["member_ids"])) {
                  if (id != me.id && ChatModel::account(accounts, id) != nullptr &&
                      std::ranges::find(members, id, &ChatModel::Member::id) == members.end())
                      members.push_back({id, "member"});
              }
              // The creator is counted here, so fewer than two means that no valid other player
              // was left after filtering.
              if (members.size() < 2)
                  return chat_refusal(400, "Selecione pelo menos um amigo.");
              ChatModel::Conversation& c = m.add("group", name, std::move(members));
              return chat_json_answer(Json{{"conversation", m.conversation_json(c, me.id, accounts)}});
          }));

    const std::string prefix = std::string(kChatConversations) + "/";
    // Makes the handler for one HTTP method over all paths below a conversation id. Access is
    // checked first, then the message and read actions that every type allows, and then the
    // group-only ones. That order matters: a branch placed after the group check can't be reached
    // for channels or direct conversations.
    auto routed = [handle](std::string method) {
        return handle([method](const TestRequest& r, const Caller& me, const Accounts& accounts, ChatModel& m,
                               Out& out) -> TestResponse {
            const auto parts = chat_segments_after(r.path, std::string(kChatConversations) + "/");
            const auto id = parts.empty() ? std::nullopt : chat_id_segment(parts[0]);
            if (!id)
                return chat_refusal(404, "Conversa não encontrada.");
            ChatModel::Conversation* c = m.find(*id);
            // A conversation the caller doesn't belong to gets the same answer as one that doesn't
            // exist.
            if (c == nullptr || !ChatModel::has_member(*c, me.id))
                return chat_refusal(404, "Conversa não encontrada.");
            const ChatModel::Member* mine = ChatModel::member_of(*c, me.id);
            // Copied into a bool now because later branches change `c->members`, which can leave
            // `mine` dangling. Use `owner` after such a change, not `mine`.
            const bool owner = c->type == "group" && mine != nullptr && mine->role == "owner";
            const std::string what = parts.size() > 1 ? std::string(parts[1]) : std::string();

            if (method == "GET" && what == "messages" && parts.size() == 2) {
                const auto before = text::query_param(r.query, "before_id");
                const auto limit = text::query_param(r.query, "limit");
                // A missing or unreadable `before_id` becomes 0, which means no upper bound and so
                // starts from the newest messages.
                const std::int64_t before_id = before ? chat_id_segment(*before).value_or(0) : 0;
                const std::int64_t count = limit ? chat_id_segment(*limit).value_or(kChatDefaultPage) : kChatDefaultPage;
                std::vector<const ChatModel::Message*> page;
                for (const auto& msg : m.messages) {
                    if (msg.conversation == c->id && (before_id <= 0 || msg.id < before_id))
                        page.push_back(&msg);
                }
                // Drops from the front to keep the newest ones, still oldest first. With messages
                // 1 to 10, `before_id` 8 and `limit` 3, the page starts as 1 to 7, loses four and
                // answers 5, 6, 7. The client then asks for those before 5.
                if (static_cast<std::int64_t>(page.size()) > count)
                    page.erase(page.begin(), page.end() - count);
                Json list = Json::array();
                for (const auto* msg : page)
                    list.push_back(m.message_json(*msg, me.id, accounts));
                return chat_json_answer(Json{{"messages", std::move(list)}});
            }
            // Applies the same test as `read_count`, but names the players. An id that can't be
            // read, or that belongs to another conversation, gives an empty list rather than an
            // error.
            if (method == "GET" && what == "messages" && parts.size() == 4 && parts[3] == "readers") {
                const auto message = chat_id_segment(parts[2]);
                Json readers = Json::array();
                for (std::int64_t pid : m.member_ids(*c, accounts)) {
                    const ChatModel::Message* msg = nullptr;
                    for (const auto& candidate : m.messages) {
                        if (message && candidate.id == *message && candidate.conversation == c->id)
                            msg = &candidate;
                    }
                    if (msg != nullptr && pid != msg->sender && m.marker(c->id, pid) >= msg->id)
                        readers.push_back(Json{{"id", pid}, {"username", ChatModel::account(accounts, pid)->username}});
                }
                return chat_json_answer(Json{{"readers", std::move(readers)}});
            }
            if (method == "POST" && what == "read") {
                const auto body = chat_object_of(r);
                if (!body || !(*body)["message_id"].is_number_integer())
                    return chat_refusal(422, "message_id obrigatório.");
                auto& marker = m.read_up_to[{c->id, me.id}];
                // The marker only moves forward, so a late or repeated request can't make messages
                // unread again: with the marker at 9, a report of 4 leaves 9.
                marker = std::max(marker, (*body)["message_id"].get<std::int64_t>());
                return chat_json_answer(Json{{"ok", true}});
            }
            if (method == "POST" && what == "messages") {
                const auto body = chat_object_of(r);
                if (!body || !(*body)["body"].is_string() || !(*body)["use_megaphone"].is_boolean())
                    return chat_refusal(422, "body e use_megaphone obrigatórios.");
                std::string text = (*body)["body"].get<std::string>();
                const bool megaphone = (*body)["use_megaphone"].get<bool>();
                if (text::trim_unicode(text).empty())
                    return chat_refusal(400, "Mensagem vazia.");
                // Gathered once for both kinds of notice below, new message and cleared channel.
                // In the global channel this means every account.
                const std::vector<std::int64_t> recipients = m.member_ids(*c, accounts);
                // Queues one notice per recipient, with the message rendered for that player, and
                // skips the sender. It runs after `post`, so the message already has its id and
                // time.
                auto push_new = [&](const ChatModel::Message& msg) {
                    for (std::int64_t pid : recipients) {
                        if (pid == msg.sender)
                            continue;
                        out.push_back({pid, FakeCentral::notice("NEW_MESSAGE",
                                                                Json{{"conversation_id", c->id},
                                                                     {"message", m.message_json(msg, pid, accounts)}})});
                    }
                };
                // A command answers with feedback text instead of a `message`, and `cleared` tells
                // the client whether to empty its view.
                auto command_answer = [&](std::string_view command, std::string feedback, bool cleared) {
                    Json answer = {{"command", command},
                                   {"feedback", std::move(feedback)},
                                   {"cleared", cleared},
                                   {"conversation_id", c->id}};
                    if (m.native_items_in_send)
                        answer["native_items"] = m.native_items(me.id);
                    return chat_json_answer(answer);
                };
                // Staff commands work in the channels and for moderators only; anyone else's slash
                // text is an ordinary message.
                if (ChatModel::is_channel(*c) && chat_may_moderate(me) && text.starts_with("/")) {
                    const std::string_view typed(text);
                    // The first word must match exactly, so "/limpar agora" clears the channel but
                    // "/limpartudo" doesn't. Without a space, `find` gives npos and the whole text
                    // is the word. An unknown command falls through and is posted as typed. Both
                    // views point into `text`, which must stay unchanged until the commands are
                    // done.
                    const std::string_view word = typed.substr(0, typed.find(' '));
                    if (word == "/limpar") {
                        // Removes the messages but leaves the read markers. Message ids aren't
                        // reused after a clear, so the next message still gets a higher id than
                        // any deleted one.
                        std::erase_if(m.messages, [&](const auto& msg) { return msg.conversation == c->id; });
                        for (std::int64_t pid : recipients) {
                            if (pid != me.id)
                                out.push_back({pid, FakeCentral::notice("CHAT_CLEARED", Json{{"conversation_id", c->id}})});
                        }
                        return command_answer("limpar", "Mensagens do canal apagadas.", true);
                    }
                    if (word == "/anuncio") {
                        const std::string rest(text::trim_unicode(typed.substr(word.size())));
                        // Without any text the command only explains its use: nothing is posted
                        // and nobody is notified.
                        if (rest.empty())
                            return command_answer("anuncio", "Use /anuncio <mensagem>.", false);
                        push_new(m.post(c->id, me.id, "📢 Anúncio: " + rest, true));
                        return command_answer("anuncio", "Anúncio enviado.", false);
                    }
                }
                // Comes after the commands, which return early, so a recognized command spends no
                // megaphone even with `use_megaphone` set.
                if (megaphone) {
                    if (c->type != "global")
                        return chat_refusal(400, "O megafone só pode ser usado no chat global.");
                    // Held by reference so the decrement reaches the stored balance. Both refusals
                    // come before it, so a rejected send costs nothing. From a balance of 1, the
                    // send succeeds, stores 0, and the `native_items` built below already reports
                    // 0.
                    auto& balance = m.megaphones[me.id];
                    if (balance <= 0)
                        return chat_refusal(400, "Você não tem megafones.");
                    --balance;
                    text = "📢 Megafone: " + text;
                }
                // The reference stays valid for the rest of the branch because nothing else is
                // posted before the answer is built.
                const ChatModel::Message& posted = m.post(c->id, me.id, std::move(text));
                push_new(posted);
                Json answer = {{"message", m.message_json(posted, me.id, accounts)}};
                if (m.native_items_in_send)
                    answer["native_items"] = m.native_items(me.id);
                return chat_json_answer(answer);
            }

            // Groups from here on.
            if (c->type != "group")
                return chat_refusal(400, "Somente grupos.");
            // Evaluated at each call, so it must be called after the change for the answer to show
            // the new state.
            auto view = [&] { return m.conversation_json(*c, me.id, accounts); };
            if (method == "PATCH" && parts.size() == 1) {
                if (!owner)
                    return chat_refusal(403, "Somente o dono pode renomear o grupo.");
                const auto body = chat_object_of(r);
                if (!body || !(*body)["name"].is_string())
                    return chat_refusal(422, "name obrigatório.");
                const std::string name(text::trim_unicode((*body)["name"].get<std::string>()));
                if (name.size() < 2)
                    return chat_refusal(400, "Nome do grupo deve ter pelo menos 2 caracteres.");
                c->name = name;
                return chat_json_answer(Json{{"conversation", view()}});
            }
            if (method == "DELETE" && parts.size() == 1) {
                if (!owner)
                    return chat_refusal(403, "Somente o dono pode excluir o grupo.");
                // The id is copied first because `c` points into the map entry that is about to be
                // destroyed. No branch may touch `c` after the erase.
                const std::int64_t gone = c->id;
                std::erase_if(m.messages, [&](const auto& msg) { return msg.conversation == gone; });
                m.conversations.erase(gone);
                return chat_json_answer(Json{{"ok", true}});
            }
            if (method == "POST" && what == "members") {
                if (!owner)
                    return chat_refusal(403, "Somente o dono pode adicionar membros.");
                const auto body = chat_object_of(r);
                if (!body)
                    return chat_refusal(422, "member_ids obrigatório.");
                for (std::int64_t pid : chat_ids_of((*body)["member_ids"])) {
                    // Unknown accounts and current members are passed over silently, and a
                    // repeated id is caught because the list grows as the loop runs. A request
                    // that adds nobody still succeeds.
                    if (ChatModel::account(accounts, pid) != nullptr && !ChatModel::has_member(*c, pid))
                        c->members.push_back({pid, "member"});
                }
                return chat_json_answer(Json{{"ok", true}, {"conversation", view()}});
            }
            if (method == "POST" && what == "transfer") {
                if (!owner)
                    return chat_refusal(403, "Somente o dono pode transferir a posse.");
                const auto body = chat_object_of(r);
                const std::int64_t target =
                    body && (*body)["new_owner_id"].is_number_integer() ? (*body)["new_owner_id"].get<std::int64_t>() : 0;
                auto it = std::ranges::find(c->members, target, &ChatModel::Member::id);
                if (it == c->members.end() || target == me.id)
                    return chat_refusal(400, "O novo dono precisa ser membro do grupo.");
                // Rewrites every role in one pass, so the group has exactly one owner afterwards
                // and the previous one becomes an ordinary member.
                for (auto& member : c->members)
                    member.role = member.id == target ? "owner" : "member";
                return chat_json_answer(Json{{"ok", true}, {"conversation", view()}});
            }
            if (method == "DELETE" && what == "members" && parts.size() == 3) {
                const auto target = chat_id_segment(parts[2]);
                if (!target || !ChatModel::has_member(*c, *target))
                    return chat_refusal(404, "Membro não encontrado.");
                // Leaving is handled before the owner check, since any member may go but only the
                // owner may remove others.
                if (*target == me.id) {
                    // An owner can't leave while others remain, as the group would have nobody to
                    // manage it. Alone in the group they may go, and the emptied group is then
                    // erased.
                    if (owner && c->members.size() > 1)
                        return chat_refusal(400, "Transfira a posse ou exclua o grupo antes de sair.");
                    std::erase_if(c->members, [&](const auto& member) { return member.id == me.id; });
                    if (c->members.empty())
                        m.conversations.erase(c->id);
                    return chat_json_answer(Json{{"ok", true}});
                }
                if (!owner)
                    return chat_refusal(403, "Somente o dono pode remover membros.");
                std::erase_if(c->members, [&](const auto& member) { return member.id == *target; });
                return chat_json_answer(Json{{"ok", true}});
            }
            // Reached by a group request whose method and path match no branch; the other
            // conversation types were already refused above.
            return chat_refusal(404, "Not Found");
        });
    };
    // Each method gets its own handler with the name captured, because the branches compare that
    // captured value and not the request.
    for (const char* method : {"GET", "POST", "PATCH", "DELETE"})
        serve_prefix(method, prefix, routed(method));
}

// Applies the chat part of a scenario and returns nullopt on success or a text saying what was
// wrong. It writes to the model directly: no notices go out, and the route rules, such as the
// limit on owned groups, aren't applied. An error stops it at that point, and what was applied
// before it stays.
std::optional<std::string> FakeCentral::apply_chat_scenario(const Json& scenario) {
    if (!scenario.is_object())
        return "`chat` is an object";
    static const std::set<std::string, std::less<>> known = {
        "reset", "alliances", "megaphones", "groups", "dms", "messages", "native_items_in_send", "native_items_shape",
    };
    // All keys are checked before anything changes, so a misspelled one rejects the scenario with
    // the model untouched.
    for (const auto& [key, value] : scenario.items()) {
        if (!known.contains(key))
            return fmt::format("unknown chat scenario key `{}`", key);
    }
    const std::vector<Caller> accounts = callers();
    // Matches without regard to ASCII case. An entry that isn't a string throws, so calls belong
    // inside the try below. Unknown addresses are skipped in alliances, balances and group
    // members, but are an error for a group owner, a direct conversation or a message sender.
    auto by_email = [&](const Json& email) -> std::optional<std::int64_t> {
        const std::string wanted = email.get<std::string>();
        for (const Caller& a : accounts) {
            if (text::ascii_iequals(a.email, wanted))
                return a.id;
        }
        return std::nullopt;
    };
    std::lock_guard lock(chat_->mutex);
    ChatModel& m = *chat_;
    try {
        // The reset comes first so that the rest of the same scenario builds on the emptied chat.
        // Without it, everything is added to what is already there.
        if (scenario.value("reset", false))
            m.reset();
        // The current value serves as the default, so a later scenario that leaves these options
        // out doesn't change them.
        m.native_items_in_send = scenario.value("native_items_in_send", m.native_items_in_send);
        m.native_items_shape = scenario.value("native_items_shape", m.native_items_shape);
        // Kept in named variables because `items()` refers to the object it is called on, which
        // must outlive the loop. Messages are processed last, since they may name conversations
        // created by the sections before them.
        const Json alliances = scenario.value("alliances", Json::object());
        const Json megaphones = scenario.value("megaphones", Json::object());
        const Json groups = scenario.value("groups", Json::array());
        const Json dms = scenario.value("dms", Json::array());
        const Json messages = scenario.value("messages", Json::array());
        for (const auto& [name, emails] : alliances.items()) {
            std::vector<ChatModel::Member> members;
            for (const Json& e : emails) {
                if (auto id = by_email(e))
                    members.push_back({*id, ""});
            }
            m.add("alliance", name, std::move(members));
        }
        for (const auto& [email, count] : megaphones.items()) {
            if (auto id = by_email(Json(email)))
                m.megaphones[*id] = count.get<std::int64_t>();
        }
        for (const Json& g : groups) {
            const auto owner = by_email(g.at("owner"));
            if (!owner)
                return "a group's owner is not an account";
            std::vector<ChatModel::Member> members{{*owner, "owner"}};
            const Json group_members = g.value("members", Json::array());
            for (const Json& e : group_members) {
                if (auto id = by_email(e))
                    members.push_back({*id, "member"});
            }
            m.add("group", g.at("name").get<std::string>(), std::move(members));
        }
        for (const Json& pair : dms) {
            const auto a = by_email(pair.at(0));
            const auto b = by_email(pair.at(1));
            if (!a || !b)
                return "a direct conversation names an unknown account";
            // An existing pair is left as it is, so listing it again keeps its messages.
            if (m.dm_between(*a, *b) == nullptr)
                m.add("dm", "", {{*a, "member"}, {*b, "member"}});
        }
        for (const Json& msg : messages) {
            const auto sender = by_email(msg.at("from"));
            if (!sender)
                return "a message's sender is not an account";
            std::optional<std::int64_t> target;
            const Json& to = msg.at("to");
            if (to.is_number_integer()) {
                target = to.get<std::int64_t>();
            } else {
                const std::string where = to.get<std::string>();
                for (auto& [id, c] : m.conversations) {
                    // The scan doesn't stop at a match, so when two conversations share a type and
                    // name, the one created last receives the message.
                    if ((where == "global" && c.type == "global") ||
                        (where == "alliance:" + c.name && c.type == "alliance") ||
                        (where == "group:" + c.name && c.type == "group"))
                        target = id;
                }
                // The address names the other side, with `from` as the first. The conversation is
                // created if needed, so a scenario can seed direct messages without listing the
                // pair under `dms`.
                if (where.starts_with("dm:")) {
                    if (auto other = by_email(Json(where.substr(3)))) {
                        ChatModel::Conversation* c = m.dm_between(*sender, *other);
                        if (c == nullptr)
                            c = &m.add("dm", "", {{*sender, "member"}, {*other, "member"}});
                        target = c->id;
                    }
                }
            }
            // Also covers a numeric `to`, which is taken as given above and is only checked
            // against the model here.
            if (!target || m.find(*target) == nullptr)
                return "a message names no conversation";
            const int count = msg.value("count", 1);
            const std::string body = msg.at("body").get<std::string>();
            // Repeats are numbered so they can be told apart: "oi" with a count of 3 posts "oi 1",
            // "oi 2" and "oi 3", while a count of 1 keeps the body unchanged. A count of 0 posts
            // nothing.
            for (int i = 0; i < count; ++i)
                m.post(*target, *sender, count == 1 ? body : fmt::format("{} {}", body, i + 1),
                       msg.value("announcement", false));
        }
    } catch (const Json::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// Returns the state as a test checks it, with no viewer: members are plain ids and there are no
// unread or read counts. All of it is copied under one lock, so conversations, messages and
// balances belong to the same moment.
Json FakeCentral::chat_snapshot() const {
    const std::vector<Caller> accounts = callers();
    std::lock_guard lock(chat_->mutex);
    Json conversations = Json::array();
    for (const auto& [id, c] : chat_->conversations) {
        Json members = Json::array();
        for (std::int64_t pid : chat_->member_ids(c, accounts))
            members.push_back(pid);
        conversations.push_back(Json{{"id", id}, {"type", c.type}, {"name", c.name}, {"members", members}});
    }
    Json messages = Json::array();
    for (const auto& msg : chat_->messages)
        messages.push_back(Json{{"id", msg.id},
                                {"conversation_id", msg.conversation},
                                {"sender_id", msg.sender},
                                {"body", msg.body},
                                {"is_announcement", msg.announcement}});
    // Keyed by e-mail, as in the scenario, and filled for every account, so a player who never had
    // a megaphone appears with 0.
    Json balances = Json::object();
    for (const Caller& a : accounts)
        balances[a.email] = chat_->native_items(a.id)["megaphone"];
    return Json{{"conversations", conversations}, {"messages", messages}, {"megaphones", balances},
                {"accounts", [&] {
                     Json out = Json::array();
                     for (const Caller& a : accounts)
                         out.push_back(Json{{"id", a.id}, {"email", a.email}, {"username", a.username}});
                     return out;
                 }()}};
}

}  // namespace vtx::test
