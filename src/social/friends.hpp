// Friends and likes over the central service: the records the service describes players
// in, and one operation per command. Every operation answers its record or an error whose rendered
// text is the page's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "social/presence.hpp"

namespace vtx::social {

// A cosmetic worn on a profile; `data` is the item's rendering data, kept as it came.
struct FriendCosmetic {
    std::string id;
    // Unset is distinct from an empty name, so a reader has to test for it before showing
    // anything.
    std::optional<std::string> name;
    std::optional<json::Value> data;
};

// Carries the same three keys that the presence report sends under "activity", where `type` is
// "playing". It is kept as plain text here, so another value reads just as well.
struct FriendActivity {
    std::string type;
    std::string modpack_id;
    std::string modpack_name;
};

// A player as listed among friends and inside a friend request. The optional members may be unset
// independently of one another, so `online` being true does not promise an activity.
struct FriendPlayer {
    // Stays 0 on a record that was never filled in, a value friends_add does not count as an id.
    std::int64_t id = 0;
    std::string uuid;
    std::string username;
    bool online = false;
    std::string status_text;
    std::optional<FriendActivity> activity;
    // Kept as the text received; nothing here parses it as a time or checks its format.
    std::optional<std::string> last_seen_at;
    std::optional<FriendCosmetic> frame;
    std::optional<FriendCosmetic> nameplate;
    std::optional<FriendCosmetic> banner;
    std::optional<std::string> nick_color;
    std::optional<std::string> nick_effect;
    std::optional<std::string> nick_font;
};

// Pairs a request with the player it concerns. `id` is the request's own and is separate from
// `player.id`; accepting, rejecting and cancelling take a request id, so passing the player's
// would address a different request or none.
struct FriendRequestItem {
    std::int64_t id = 0;
    FriendPlayer player;
    std::string created_at;
};

// A slimmer shape than FriendPlayer: it has no status text, activity, banner or nick styling, and
// adds `relation`. The two are separate types, so a hit cannot stand in for a friend without being
// converted.
struct FriendSearchResult {
    std::int64_t id = 0;
    std::string uuid;
    std::string username;
    bool online = false;
    // Free text from the service, not checked against a list of known values, so code that
    // branches on it needs a case for the unexpected.
    std::string relation;
    std::optional<FriendCosmetic> frame;
    std::optional<FriendCosmetic> nameplate;
};

// The whole answer of friends_list. Requests are split by direction into two lists, and an item
// does not say which one it came from, so that is lost if they are merged.
struct FriendsState {
    std::vector<FriendPlayer> friends;
    // Read from the answer, not counted from `friends`; code that edits the list locally has to
    // adjust this number itself.
    std::uint64_t online_count = 0;
    std::vector<FriendRequestItem> requests_incoming;
    std::vector<FriendRequestItem> requests_outgoing;
};

// No results can mean that the service found nobody or that the query was too short to be sent;
// the record does not tell the two apart.
struct FriendSearchResponse {
    std::vector<FriendSearchResult> results;
};

// The answer to every change of friendship. `ok` is the service's own verdict inside an answer
// that was read successfully, and the operations pass it on unexamined, so a caller must check
// both the Result and this flag.
struct FriendActionResult {
    bool ok = false;
    std::string message;
    bool auto_accepted = false;
};

// Returned by the status and the toggle alike, so the toggle's answer can replace what was shown
// without a second query.
struct PlayerLikeInfo {
    // Unsigned, so a negative count cannot be held.
    std::uint64_t like_count = 0;
    bool liked_by_me = false;
    bool can_like = false;
};

// ---- friends ----------------------------------------------------------------------------------------

[[nodiscard]] boost::asio::awaitable<Result<FriendsState>> friends_list();
// A query of at most 2 bytes once trimmed answers no hits without asking the service.
[[nodiscard]] boost::asio::awaitable<Result<FriendSearchResponse>> friends_search(std::string query);
// A blank name and an id that is not above 0 do not count; with neither, nothing is sent.
[[nodiscard]] boost::asio::awaitable<Result<FriendActionResult>> friends_add(
    std::optional<std::string> username,
    std::optional<std::int64_t> player_id);
// An awaitable does nothing until it is awaited or spawned, so calling one of these and dropping
// the result sends no request.
[[nodiscard]] boost::asio::awaitable<Result<FriendActionResult>> friends_accept_request(std::int64_t request_id);
[[nodiscard]] boost::asio::awaitable<Result<FriendActionResult>> friends_reject_request(std::int64_t request_id);
[[nodiscard]] boost::asio::awaitable<Result<FriendActionResult>> friends_cancel_request(std::int64_t request_id);
// Expects the id of the friend, unlike the three above, which expect that of a request; both are
// std::int64_t, so the compiler will not catch a mix-up.
[[nodiscard]] boost::asio::awaitable<Result<FriendActionResult>> friends_remove(std::int64_t friend_id);

// ---- likes ------------------------------------------------------------------------------------------

[[nodiscard]] boost::asio::awaitable<Result<PlayerLikeInfo>> player_like_status(std::int64_t player_id);
// Two calls are not the same as one: each asks for a flip, so repeating a call whose answer was
// lost may undo it.
[[nodiscard]] boost::asio::awaitable<Result<PlayerLikeInfo>> player_like_toggle(std::int64_t player_id);

}  // namespace vtx::social

// The Record blocks tie JSON keys to members. A member added to a struct but not to its `fields`
// is neither read nor written, and keeps its default.
template <>
struct vtx::json::Record<vtx::social::FriendCosmetic> {
    using T = vtx::social::FriendCosmetic;
    static constexpr std::string_view name = "FriendCosmetic";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("name", &T::name),
                                                   json::field("data", &T::data));
};
template <>
struct vtx::json::Record<vtx::social::FriendActivity> {
    using T = vtx::social::FriendActivity;
    static constexpr std::string_view name = "FriendActivity";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("type", &T::type),
                                                   json::field("modpack_id", &T::modpack_id),
                                                   json::field("modpack_name", &T::modpack_name));
};
// Comes after the cosmetic and activity records it contains, since a specialisation must be
// declared before anything instantiates it; the request and state records follow for the same
// reason.
template <>
struct vtx::json::Record<vtx::social::FriendPlayer> {
    using T = vtx::social::FriendPlayer;
    static constexpr std::string_view name = "FriendPlayer";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("uuid", &T::uuid),
                                                   json::field("username", &T::username),
                                                   json::field("online", &T::online),
                                                   json::field("status_text", &T::status_text),
                                                   json::field("activity", &T::activity),
                                                   json::field("last_seen_at", &T::last_seen_at),
                                                   json::field("frame", &T::frame),
                                                   json::field("nameplate", &T::nameplate),
                                                   json::field("banner", &T::banner),
                                                   json::field("nick_color", &T::nick_color),
                                                   json::field("nick_effect", &T::nick_effect),
                                                   json::field("nick_font", &T::nick_font));
};
template <>
struct vtx::json::Record<vtx::social::FriendRequestItem> {
    using T = vtx::social::FriendRequestItem;
    static constexpr std::string_view name = "FriendRequestItem";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("player", &T::player),
                                                   json::field("created_at", &T::created_at));
};
template <>
struct vtx::json::Record<vtx::social::FriendSearchResult> {
    using T = vtx::social::FriendSearchResult;
    static constexpr std::string_view name = "FriendSearchResult";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("uuid", &T::uuid),
                                                   json::field("username", &T::username),
                                                   json::field("online", &T::online),
                                                   json::field("relation", &T::relation),
                                                   json::field("frame", &T::frame),
                                                   json::field("nameplate", &T::nameplate));
};
// Both request lists share one item record, so a change to FriendRequestItem affects both
// directions.
template <>
struct vtx::json::Record<vtx::social::FriendsState> {
    using T = vtx::social::FriendsState;
    static constexpr std::string_view name = "FriendsState";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("friends", &T::friends),
                                                   json::field("online_count", &T::online_count),
                                                   json::field("requests_incoming", &T::requests_incoming),
                                                   json::field("requests_outgoing", &T::requests_outgoing));
};
template <>
struct vtx::json::Record<vtx::social::FriendSearchResponse> {
    using T = vtx::social::FriendSearchResponse;
    static constexpr std::string_view name = "FriendSearchResponse";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("results", &T::results));
};
template <>
struct vtx::json::Record<vtx::social::FriendActionResult> {
    using T = vtx::social::FriendActionResult;
    static constexpr std::string_view name = "FriendActionResult";
    static constexpr bool positional = true;
    // Only `auto_accepted` is marked Presence::Default: an answer that leaves it out still reads,
    // with the flag false.
    static constexpr auto fields =
        std::make_tuple(json::field("ok", &T::ok),
                        json::field("message", &T::message),
                        json::field("auto_accepted", &T::auto_accepted, json::Presence::Default));
};
// None of the three members has a default presence, unlike `auto_accepted` above, so a missing
// count is not quietly taken as 0.
template <>
struct vtx::json::Record<vtx::social::PlayerLikeInfo> {
    using T = vtx::social::PlayerLikeInfo;
    static constexpr std::string_view name = "PlayerLikeInfo";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("like_count", &T::like_count),
                                                   json::field("liked_by_me", &T::liked_by_me),
                                                   json::field("can_like", &T::can_like));
};
