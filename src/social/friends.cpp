/*
 * Builds one request per friend or like operation, hands it to the central service and reads the
 * answer into the record the caller gets. Each request starts in social_request and leaves through
 * send_reading; accept, reject, cancel and remove, which carry no body, get there through
 * friends_action. Two operations can finish without sending: a search that is too short and an add
 * that names nobody. Nothing is kept between calls, and the public operations take their arguments
 * by value so that these live in the coroutine while it is suspended.
 */
#include "social/friends.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "central/door.hpp"
#include "central/error.hpp"

namespace vtx::social {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kFriendsLoginText = "Faca login para usar amigos.";
constexpr std::string_view kNoPlayerToAdd = "Informe o jogador para adicionar.";

// One text per kind of answer: the action text serves add, accept, reject, cancel and remove
// alike, and the likes text serves both like operations.
constexpr std::string_view kListUnreadable = "JSON amigos invalido";
constexpr std::string_view kSearchUnreadable = "JSON busca invalido";
constexpr std::string_view kActionUnreadable = "JSON resposta invalida";
constexpr std::string_view kLikesUnreadable = "JSON curtidas invalido";

central::CentralRequest social_request(std::string method, std::string path, std::string_view not_signed_in) {
    return central::CentralRequest{
        .method = std::move(method),
        .path = std::move(path),
        .not_signed_in = std::string(not_signed_in),
    };
}

// A 2xx answer that is not `T`, or that broke off, fails with `unreadable` and the client's short
// account of it.
template <class T>
asio::awaitable<Result<T>> send_reading(central::CentralRequest request, std::string_view unreadable) {
    // The view is copied only once the coroutine runs, and an awaitable starts only when awaited,
    // so the text passed in must last until then, as the constants above do.
    central::AnswerWords words{.unreadable = std::string(unreadable),
                               .short_account = true,
                               .broken_off = central::BrokenOff::AfterSuccess};
    co_return co_await central::send_for<T>(std::move(request), std::move(words));
}

asio::awaitable<Result<FriendActionResult>> friends_action(std::string method, std::string path) {
    central::CentralRequest request = social_request(std::move(method), std::move(path), kFriendsLoginText);
    co_return co_await send_reading<FriendActionResult>(std::move(request), kActionUnreadable);
}

// The body of a friend request: the id first, then the name, each only when it counts.
struct AddFriendBody {
    std::optional<std::int64_t> player_id;
    std::optional<std::string> username;
};

}  // namespace
}  // namespace vtx::social

// Must stand outside vtx::social and ahead of friends_add, whose json::to_body call needs it.
template <>
struct vtx::json::Record<vtx::social::AddFriendBody> {
    using T = vtx::social::AddFriendBody;
    static constexpr std::string_view name = "AddFriendBody";
    static constexpr auto fields =
        std::make_tuple(json::field("player_id", &T::player_id), json::field("username", &T::username));
};

namespace vtx::social {

asio::awaitable<Result<FriendsState>> friends_list() {
    central::CentralRequest request = social_request("GET", "/api/friends", kFriendsLoginText);
    co_return co_await send_reading<FriendsState>(std::move(request), kListUnreadable);
}

asio::awaitable<Result<FriendSearchResponse>> friends_search(std::string query) {
    const std::string_view trimmed = text::trim_unicode(query);
    // The size counts bytes, not characters: "ab" and "é" (2 bytes in UTF-8) end here as an empty
    // success, while "éa" (3 bytes) is sent.
    if (trimmed.size() <= 2)
        co_return FriendSearchResponse{};
    central::CentralRequest request = social_request("GET", "/api/friends", kFriendsLoginText);
    // The path is the one friends_list reads, so the q parameter alone makes this a search;
    // encoding keeps a space or "&" in the text from breaking the parameter.
    request.query = "?q=" + text::url_encode(trimmed);
    co_return co_await send_reading<FriendSearchResponse>(std::move(request), kSearchUnreadable);
}

asio::awaitable<Result<FriendActionResult>> friends_add(std::optional<std::string> username,
                                                        std::optional<std::int64_t> player_id) {
    AddFriendBody body;
    // An id of 0 with the name " Ana " leaves only the username "Ana"; 7 with "Ana" keeps both; 0
    // with blanks keeps neither and fails below.
    if (player_id && *player_id > 0)
        body.player_id = *player_id;
    if (username) {
        const std::string_view trimmed = text::trim_unicode(*username);
        if (!trimmed.empty())
            body.username = std::string(trimmed);
    }
    if (!body.player_id && !body.username)
        co_return fail(central::message_error(std::string(kNoPlayerToAdd)));
    central::CentralRequest request = social_request("POST", "/api/friends", kFriendsLoginText);
    request.body = json::to_body(body);
    co_return co_await send_reading<FriendActionResult>(std::move(request), kActionUnreadable);
}

asio::awaitable<Result<FriendActionResult>> friends_accept_request(std::int64_t request_id) {
    co_return co_await friends_action("POST", fmt::format("/api/friends/requests/{}/accept", request_id));
}

asio::awaitable<Result<FriendActionResult>> friends_reject_request(std::int64_t request_id) {
    co_return co_await friends_action("POST", fmt::format("/api/friends/requests/{}/reject", request_id));
}

// Deletes the request itself, where accept and reject post to a path beneath it.
asio::awaitable<Result<FriendActionResult>> friends_cancel_request(std::int64_t request_id) {
    co_return co_await friends_action("DELETE", fmt::format("/api/friends/requests/{}", request_id));
}

// Takes the friend's id, not a request's: the path has no "requests" part.
asio::awaitable<Result<FriendActionResult>> friends_remove(std::int64_t friend_id) {
    co_return co_await friends_action("DELETE", fmt::format("/api/friends/{}", friend_id));
}

// Both like operations use the general login text, since the friends one would name the wrong
// feature.
asio::awaitable<Result<PlayerLikeInfo>> player_like_status(std::int64_t player_id) {
    central::CentralRequest request =
        social_request("GET", fmt::format("/api/player/{}/likes", player_id), central::kNotLoggedInText);
    co_return co_await send_reading<PlayerLikeInfo>(std::move(request), kLikesUnreadable);
}

// No body and so no content type: the service takes the request itself as the toggle.
asio::awaitable<Result<PlayerLikeInfo>> player_like_toggle(std::int64_t player_id) {
    central::CentralRequest request =
        social_request("POST", fmt::format("/api/player/{}/like", player_id), central::kNotLoggedInText);
    co_return co_await send_reading<PlayerLikeInfo>(std::move(request), kLikesUnreadable);
}

}  // namespace vtx::social
