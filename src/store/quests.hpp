// The player's daily quests: the quests of the day with their progress, and the claim of a completed
// one's XP. The answers are read into these records (an object, or an array of the members in
// declaration order) and written back anew.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vtx::store {

struct QuestProgress {
    std::string id;
    std::string name;
    std::string description;
    std::int64_t xp_reward = 0;
    json::Value config;  // as the service sends it; null when absent
    std::int64_t progress = 0;
    std::int64_t target = 0;
    bool completed = false;
    bool claimed = false;
};

struct QuestsToday {
    std::string date;
    std::vector<QuestProgress> quests;
};

struct QuestClaimResult {
    bool ok = false;
    std::string quest_id;
    std::int64_t xp_earned = 0;
    std::int64_t quest_xp_total = 0;
    bool claimed = false;
};

inline constexpr std::string_view kQuestsNotSignedInText = "Faca login para ver as missoes de hoje.";
inline constexpr std::string_view kQuestBlankIdText = "Informe a quest para coletar.";

// GET "/api/quests/today".
[[nodiscard]] boost::asio::awaitable<Result<QuestsToday>> fetch_quests_today();

// POST "/api/quests/claim" with the quest id trimmed of white space; a blank one fails before
// anything is read or sent. An answer whose `ok` is false is still an answer.
[[nodiscard]] boost::asio::awaitable<Result<QuestClaimResult>> claim_quest(std::string quest_id);

}  // namespace vtx::store

template <>
struct vtx::json::Record<vtx::store::QuestProgress> {
    using T = vtx::store::QuestProgress;
    static constexpr std::string_view name = "QuestProgress";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::make_tuple(json::field("id", &T::id),
                        json::field("name", &T::name),
                        json::field("description", &T::description, Presence::Default),
                        json::field("xp_reward", &T::xp_reward),
                        json::field("config", &T::config, Presence::Default),
                        json::field("progress", &T::progress),
                        json::field("target", &T::target),
                        json::field("completed", &T::completed),
                        json::field("claimed", &T::claimed));
};

template <>
struct vtx::json::Record<vtx::store::QuestsToday> {
    using T = vtx::store::QuestsToday;
    static constexpr std::string_view name = "QuestsToday";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::make_tuple(json::field("date", &T::date), json::field("quests", &T::quests));
};

template <>
struct vtx::json::Record<vtx::store::QuestClaimResult> {
    using T = vtx::store::QuestClaimResult;
    static constexpr std::string_view name = "QuestClaimResult";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("ok", &T::ok),
                                                   json::field("quest_id", &T::quest_id),
                                                   json::field("xp_earned", &T::xp_earned),
                                                   json::field("quest_xp_total", &T::quest_xp_total),
                                                   json::field("claimed", &T::claimed));
};
