#include "store/quests.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "central/door.hpp"
#include "central/error.hpp"
#include "store/frame.hpp"

namespace vtx::store {
namespace {

struct QuestClaimBody {
    std::string quest_id;
};

}  // namespace
}  // namespace vtx::store

template <>
struct vtx::json::Record<vtx::store::QuestClaimBody> {
    using T = vtx::store::QuestClaimBody;
    static constexpr std::string_view name = "QuestClaimBody";
    static constexpr auto fields = std::make_tuple(json::field("quest_id", &T::quest_id));
};

namespace vtx::store {
namespace {

namespace asio = boost::asio;

template <class T>
asio::awaitable<Result<T>> send_quests(central::CentralRequest request, std::string_view what) {
    // A body that breaks off reads as the record's failure, with the client's account of it.
    const std::string unreadable = fmt::format("JSON {} invalido", what);
    request.not_signed_in = std::string(kQuestsNotSignedInText);
    request.words.unreadable = unreadable;
    request.retry_words = request.words;
    // The reader's own account of a bad body stays out of the text the page shows.
    central::AnswerWords words{.unreadable = unreadable, .short_account = true};
    co_return co_await central::send_for<T>(std::move(request), std::move(words));
}

}  // namespace

asio::awaitable<Result<QuestsToday>> fetch_quests_today() {
    central::CentralRequest request{.method = "GET", .path = "/api/quests/today"};
    co_return co_await send_quests<QuestsToday>(std::move(request), "quests");
}

asio::awaitable<Result<QuestClaimResult>> claim_quest(std::string quest_id) {
    const std::string id(text::trim_unicode(quest_id));
    if (id.empty())
        co_return fail(central::message_error(std::string(kQuestBlankIdText)));
    central::CentralRequest request{.method = "POST", .path = "/api/quests/claim"};
    request.body = json::to_body(QuestClaimBody{id});
    co_return co_await send_quests<QuestClaimResult>(std::move(request), "claim");
}

}  // namespace vtx::store
