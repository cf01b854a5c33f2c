#include "social/presence.hpp"

#include <mutex>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "central/door.hpp"
#include "central/error.hpp"

namespace vtx::social {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kFriendsNotSignedIn = "Faca login para usar amigos.";

// A connection closed before any answer is a failure to send, worded as one.
constexpr central::TransferWords kPresenceWords{.unreadable_needs_status = true};

// What friends see being played, as the report's body names it.
struct PresenceActivity {
    std::string modpack_id;
    std::string modpack_name;
    std::string type = "playing";
};

// The report's body: an activity, the clearing of one, or neither (an empty object).
struct PresenceRequest {
    std::optional<PresenceActivity> activity;
    std::optional<bool> clear_activity;
};

}  // namespace
}  // namespace vtx::social

template <>
struct vtx::json::Record<vtx::social::PresenceActivity> {
    using T = vtx::social::PresenceActivity;
    static constexpr std::string_view name = "PresenceActivity";
    static constexpr auto fields = std::make_tuple(json::field("modpack_id", &T::modpack_id),
                                                   json::field("modpack_name", &T::modpack_name),
                                                   json::field("type", &T::type));
};
template <>
struct vtx::json::Record<vtx::social::PresenceRequest> {
    using T = vtx::social::PresenceRequest;
    static constexpr std::string_view name = "PresenceRequest";
    static constexpr auto fields = std::make_tuple(json::field("activity", &T::activity),
                                                   json::field("clear_activity", &T::clear_activity));
};

namespace vtx::social {
namespace {

// The one slot of the process. Its lock is held only while texts are copied in or out.
struct ActivitySlot {
    std::mutex mutex;
    std::optional<GameActivity> activity;
};

ActivitySlot& activity_slot() {
    static ActivitySlot slot;
    return slot;
}

PresenceRequest presence_request(std::optional<GameActivity> activity, bool clear) {
    PresenceRequest request;
    if (clear) {
        request.clear_activity = true;
        return request;
    }
    // The slot is read once, here: what changes later belongs to the next report.
    if (!activity)
        activity = current_game_activity();
    if (activity)
        request.activity =
            PresenceActivity{std::move(activity->modpack_id), std::move(activity->modpack_name)};
    return request;
}

}  // namespace

void set_game_activity(std::string modpack_id, std::string modpack_name) {
    ActivitySlot& slot = activity_slot();
    std::lock_guard lock(slot.mutex);
    slot.activity = GameActivity{std::move(modpack_id), std::move(modpack_name)};
}

void clear_game_activity() {
    ActivitySlot& slot = activity_slot();
    std::lock_guard lock(slot.mutex);
    slot.activity.reset();
}

std::optional<GameActivity> current_game_activity() {
    ActivitySlot& slot = activity_slot();
    std::lock_guard lock(slot.mutex);
    return slot.activity;
}

asio::awaitable<Result<void>> report_friends_presence(std::optional<GameActivity> activity, bool clear) {
    json::Value body = json::to_body(presence_request(std::move(activity), clear));
    central::CentralRequest request{
        .method = "POST",
        .path = "/api/friends/presence",
        .body = std::move(body),
        .not_signed_in = std::string(kFriendsNotSignedIn),
        .words = kPresenceWords,
        .retry_words = kPresenceWords,
    };
    // The status decides, whatever became of the body after it: the body says nothing the launcher
    // needs.
    central::AnswerWords words{.broken_off = central::BrokenOff::AfterSuccess};
    co_return co_await central::send_for<void>(std::move(request), std::move(words));
}

}  // namespace vtx::social
