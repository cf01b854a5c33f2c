// The fake central service's progression endpoints: the battle pass ("/api/battle-pass/"), the daily
// quests ("/api/quests/") and the daily-login campaign ("/api/rewards/"), each per account.
//
// The documents a test sets are what the reads answer; the actions change them as the real service
// would. The battle-pass actions and the rewards claim check the season's or campaign's revision, and
// an accepted action is remembered by its request id, so a repeated id answers the first outcome
// again (also when it comes with a newer revision) and changes nothing twice; a refused one is judged
// anew on every attempt.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "support/fake_central.hpp"

namespace vtx::test {
namespace {

using Json = FakeCentral::Json;

// Both good answers and refusals of the progression routes pass through here, so the body is the
// value's text as dumped at this moment; later changes to the value don't reach it.
TestResponse json_answer(const Json& value, int status = 200) {
    return TestResponse::json(value.dump(), status);
}

TestResponse refusal(int status, std::string text) {
    return json_answer(Json{{"detail", std::move(text)}}, status);
}

// The campaign's refusals carry a code beside the message, inside `detail`.
TestResponse coded_refusal(int status, std::string code, std::string message, Json extra = Json::object()) {
    Json detail = {{"code", std::move(code)}, {"message", std::move(message)}};
    // Extra members land beside `code` and `message` and would overwrite them under the same name.
    // A stale claim, for example, answers detail as {"code": "stale_revision", "message": ...,
    // "current_revision": 4}.
    for (const auto& [key, value] : extra.items())
        detail[key] = value;
    return json_answer(Json{{"detail", std::move(detail)}}, status);
}

std::string utc_now_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    // gmtime_r fills this call's own `tm`, where gmtime would hand out a buffer shared between
    // threads.
    gmtime_r(&now, &tm);
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the additions: 124 and 4 print as
    // "2024-05". The zero padding keeps the text at a fixed width, which `today_text` relies on.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string today_text() {
    // The first ten characters are the date: "2024-05-01T12:00:00Z" gives "2024-05-01".
    return utc_now_text().substr(0, 10);
}

std::optional<Json> object_of(const TestRequest& r) {
    // With exceptions off, a malformed or empty body comes back as a discarded value instead of
    // throwing. Valid JSON that is not an object, such as a list, is turned away as well, and the
    // callers answer 422 for both.
    Json body = Json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

// A missing key, a value of another type and a non-object all read as "". Callers can compare the
// result straight away, but can't tell an absent text from an empty one.
std::string text_of(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads 0 for anything that is not stored as an integer, so 3.0 and "3" count as 0 too. A season
// without a revision is therefore at revision 0, and a track without a price is free.
std::int64_t number_of(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Just a literal true counts; 1, "true" and a missing key are all false.
bool flag_of(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Finds the first match and returns a pointer into `list` itself, so callers can change the entry
// in place. The pointer holds until the list grows or is replaced. A list that is missing or null
// gives nullptr, which the routes answer as not found.
Json* entry_with(Json& list, std::string_view key, std::string_view value) {
    if (!list.is_array())
        return nullptr;
    for (Json& entry : list) {
        if (entry.is_object() && text_of(entry, key) == value)
            return &entry;
    }
    return nullptr;
}

// A reward's cash, under either of its names.
std::int64_t reward_cash(const Json& card) {
    const auto reward = card.find("reward");
    if (reward == card.end() || !reward->is_object())
        return 0;
    // `cash_amount` wins unless it is absent or 0, and then `cash` is read: {"cash_amount": 0,
    // "cash": 50} pays 50. A card whose reward is null pays 0.
    const std::int64_t amount = number_of(*reward, "cash_amount");
    return amount != 0 ? amount : number_of(*reward, "cash");
}

// The requesting account as the progression routes see it.
struct Who {
    std::int64_t id = 0;
    std::string email;
    // A reference to the account's own balance: adding to it or taking from it in a handler
    // changes the account at once. A `Who` must therefore not outlive the request it was made for.
    std::int64_t& cash;
};

}  // namespace

// The state behind all progression routes. `FakeCentral` and the route handlers share one
// instance, so what `apply_progression` writes is what the next request reads.
struct FakeCentral::Progression {
    // A new player has no season, missions, quests or campaign. The reads answer these empty
    // documents and the actions find nothing to act on, until a scenario supplies the data.
    struct Player {
        Json battle_pass =
            Json{{"season", nullptr},       {"availability", "ended"}, {"tracks", Json::array()},
                 {"levels", Json::array()}, {"cards", Json::array()},  {"progress", {{"xp", 0}}}};
        Json missions = Json::array();
        // The date is taken when the player's entry is created and is not refreshed by later
        // reads.
        Json quests = Json{{"date", today_text()}, {"quests", Json::array()}};
        // When false, a quest that could be claimed is answered with `ok` false and stays
        // unclaimed.
        bool quest_claim_ok = true;
        // Running total over accepted quest claims. A scenario that replaces the quests leaves it
        // as it is; `reset_progression` starts it again from 0.
        std::int64_t quest_xp_total = 0;
        Json rewards = Json{{"server_date", today_text()}};
        std::map<std::string, Json, std::less<>> battle_pass_outcomes;  // accepted, by request id
        // Kept apart from the battle pass outcomes, so one request id may be used once on each
        // side without answering the other's outcome.
        std::map<std::string, Json, std::less<>> reward_outcomes;
        // Numbers the claims and deliveries of this player. Two players' first claims are both
        // "claim-1".
        int claims = 0;
    };

    // Guards `players` and all that hangs from it. The handlers take it inside `signed_in`, so it
    // is the inner of their two locks.
    std::mutex mutex;
    std::map<std::string, Player, std::less<>> players;  // by lower-case e-mail

    // Creates the default player on first use, so a read for an account no scenario has named
    // still has an answer. Entries of a std::map stay in place when others are added, which keeps
    // the returned reference valid until `players` is cleared.
    Player& of(std::string_view email) { return players[text::ascii_lower(email)]; }
};

void FakeCentral::reset_progression() {
    std::lock_guard lock(progression_->mutex);
    // Clears the shared object instead of replacing it, because the handlers hold their own
    // pointer to it. Remembered request ids and claim counters go too: a used id is judged as new,
    // and the next claim is "claim-1" again.
    progression_->players.clear();
}

// Returns nullopt on success, else the text of the first problem. Keys are applied one after
// another, so a problem in a later one leaves the earlier ones in force: with a good `battle_pass`
// and a `quests` that is no object, the battle pass has already been replaced.
std::optional<std::string> FakeCentral::apply_progression(const Json& scenario) {
    if (!scenario.is_object())
        return "`progression` is an object";
    static const std::set<std::string, std::less<>> known = {
        "email",          "battle_pass", "battle_pass_missions",  "battle_pass_bump_revision", "quests",
        "quest_claim_ok", "rewards",     "rewards_bump_revision",
    };
    // All keys are checked before anything changes, so a misspelt one is reported instead of being
    // silently ignored.
    for (const auto& [key, value] : scenario.items()) {
        if (!known.contains(key))
            return fmt::format("unknown progression key `{}`", key);
    }
    std::lock_guard lock(progression_->mutex);
    Progression::Player& player = progression_->of(scenario.value("email", default_account().email));
    if (scenario.contains("battle_pass")) {
        if (!scenario.at("battle_pass").is_object())
            return "`battle_pass` is an object";
        // The document is replaced whole, not merged: members and claimed flags of the old one are
        // gone. The outcomes remembered by request id stay.
        player.battle_pass = scenario.at("battle_pass");
        // The actions hold references into these while they work: none may be added later.
        for (const char* member : {"season", "tracks", "cards", "progress"}) {
            if (!player.battle_pass.contains(member))
                player.battle_pass[member] = std::string_view(member) == "season" ? Json() : Json::array();
        }
        // A missing `progress` has just become a list in the loop above, and this turns it into an
        // object. The mission claim writes `progress["xp"]`, and indexing a list by a text key
        // throws.
        if (!player.battle_pass["progress"].is_object())
            player.battle_pass["progress"] = Json{{"xp", 0}};
    }
    if (scenario.contains("battle_pass_missions")) {
        if (!scenario.at("battle_pass_missions").is_array())
            return "`battle_pass_missions` is a list";
        player.missions = scenario.at("battle_pass_missions");
    }
    // Runs after `battle_pass`, so one scenario can set a season and age it: revision 3 in the
    // document ends as 4, and a client that still expects 3 is refused. A null season has nothing
    // to bump.
    if (scenario.value("battle_pass_bump_revision", false)) {
        Json& season = player.battle_pass["season"];
        if (season.is_object())
            season["revision"] = number_of(season, "revision") + 1;
    }
    if (scenario.contains("quests")) {
        if (!scenario.at("quests").is_object())
            return "`quests` is an object";
        player.quests = scenario.at("quests");
    }
    if (scenario.contains("quest_claim_ok"))
        player.quest_claim_ok = scenario.at("quest_claim_ok").get<bool>();
    if (scenario.contains("rewards")) {
        if (!scenario.at("rewards").is_object())
            return "`rewards` is an object";
        player.rewards = scenario.at("rewards");
    }
    if (scenario.value("rewards_bump_revision", false)) {
        // Indexing adds a null `campaign` when the document has none; it is then left alone, since
        // just an object has a revision to raise.
        Json& campaign = player.rewards["campaign"];
        if (campaign.is_object())
            campaign["revision"] = number_of(campaign, "revision") + 1;
    }
    return std::nullopt;
}

void FakeCentral::install_progression_routes() {
    // This must run before `reset_progression` or `apply_progression`, which both dereference the
    // pointer.
    progression_ = std::make_shared<Progression>();
    auto progression = progression_;
    // Runs `f(request, account, player)` under both locks for a signed-in request.
    auto with_player = [this, progression](auto f) {
        return signed_in([progression, f = std::move(f)](const TestRequest& r, AccountRef account) {
            std::lock_guard lock(progression->mutex);
            // The e-mail is copied while the balance is bound by reference, so the handler works
            // on the real account.
            Who who{account.id, account.account->email, account.account->cash};
            return f(r, who, progression->of(who.email));
        });
    };

    // ---- battle pass ----

    serve("GET", "/api/battle-pass/current",
          with_player([](const TestRequest&, Who& who, Progression::Player& p) {
              // Works on a copy, so the time and balance added for this answer are not stored. A
              // `server_time` in the test's document is kept, which lets a test fix the clock;
              // `cash` is overwritten with the account's balance.
              Json state = p.battle_pass;
              if (!state.contains("server_time"))
                  state["server_time"] = utc_now_text();
              state["cash"] = who.cash;
              return json_answer(state);
          }));
    serve("GET", "/api/battle-pass/missions",
          with_player([](const TestRequest&, Who&, Progression::Player& p) {
              return json_answer(Json{{"missions", p.missions}});
          }));

    // What every action checks first: its body, a request id already accepted (whose outcome is
    // answered again), the season and its revision. Nothing answered means the action may go on.
    auto gate = [](const TestRequest& r, Progression::Player& p, Json& body) -> std::optional<TestResponse> {
        auto parsed = object_of(r);
        if (!parsed)
            return refusal(422, "Corpo inválido.");
        // Handed to the caller before the remaining checks, so `body` is filled whenever the gate
        // lets the action through.
        body = std::move(*parsed);
        // This has to come before the season and revision checks. An action accepted at revision 3
        // moved the season to 4, so its repeat, still carrying 3, would otherwise be refused as a
        // conflict.
        if (auto known = p.battle_pass_outcomes.find(text_of(body, "request_id"));
            known != p.battle_pass_outcomes.end())
            return json_answer(known->second);
        const Json& season = p.battle_pass["season"];
        if (!season.is_object() || text_of(season, "id") != text_of(body, "season_id"))
            return refusal(404, "Temporada não encontrada.");
        if (text_of(p.battle_pass, "availability") != "active")
            return refusal(409, "season_ended: a temporada foi encerrada.");
        // The client must send the revision it last read; after any accepted battle pass action it
        // has to read again, since the answers don't carry the new number.
        if (number_of(body, "expected_revision") != number_of(season, "revision"))
            return refusal(409, "revision_conflict: a temporada mudou desde a última leitura.");
        return std::nullopt;
    };
    // An accepted action bumps the season's revision and is kept under its request id.
    auto accept = [](Progression::Player& p, const Json& body, Json answer) {
        // Called last, once the action has made its changes. The answer is stored as it stands, so
        // a repeat shows the balance right after the first run, not today's.
        Json& season = p.battle_pass["season"];
        season["revision"] = number_of(season, "revision") + 1;
        p.battle_pass_outcomes[text_of(body, "request_id")] = answer;
        return json_answer(answer);
    };
    auto owned = [](Progression::Player& p, std::string_view tier) {
        const Json* track = entry_with(p.battle_pass["tracks"], "id", tier);
        // A track priced 0 counts as owned without its flag, while a tier that is not in the list
        // is not owned. Both claim routes use this to decide whether a card is unlocked.
        return track != nullptr && (flag_of(*track, "owned") || number_of(*track, "price_cash") == 0);
    };

    serve("POST", "/api/battle-pass/purchase",
          with_player([gate, accept](const TestRequest& r, Who& who, Progression::Player& p) {
              Json action;
              if (auto answered = gate(r, p, action))
                  return *answered;
              const Json* body = &action;
              Json* track = entry_with(p.battle_pass["tracks"], "id", text_of(*body, "tier_id"));
              if (track == nullptr)
                  return refusal(404, "Trilha não encontrada.");
              if (flag_of(*track, "owned"))
                  return refusal(409, "Trilha já ativa.");
              const std::int64_t price = number_of(*track, "price_cash");
              // A balance equal to the price is enough. With 700 and a price of 500 the purchase
              // leaves 200, which is also the `cash` answered.
              if (who.cash < price)
                  return refusal(402, "insufficient_cash: saldo insuficiente.");
              who.cash -= price;
              (*track)["owned"] = true;
              return accept(p, *body,
                            Json{{"ok", true}, {"tier_id", text_of(*body, "tier_id")}, {"cash", who.cash}});
          }));

    serve("POST", "/api/battle-pass/claim",
          with_player([gate, accept, owned](const TestRequest& r, Who& who, Progression::Player& p) {
              Json action;
              if (auto answered = gate(r, p, action))
                  return *answered;
              const Json* body = &action;
              const std::string tier = text_of(*body, "tier_id");
              const std::string level = text_of(*body, "level_id");
              Json* card = nullptr;
              // A card is identified by tier and level together. The loop runs to the end, so if
              // two cards share the pair the last one is used.
              for (Json& c : p.battle_pass["cards"]) {
                  if (text_of(c, "tier_id") == tier && text_of(c, "level_id") == level)
                      card = &c;
              }
              if (card == nullptr || !flag_of(*card, "has_reward"))
                  return refusal(404, "Recompensa não encontrada.");
              // Tested before `eligible` because a claim clears that flag: the other way round, a
              // collected card would be refused as locked.
              if (flag_of(*card, "claimed"))
                  return refusal(409, "Recompensa já coletada.");
              if (!flag_of(*card, "eligible") || !owned(p, tier))
                  return refusal(403, "Recompensa ainda bloqueada.");
              (*card)["claimed"] = true;
              (*card)["eligible"] = false;
              who.cash += reward_cash(*card);
              return accept(p, *body, Json{{"ok", true}, {"claimed", 1}, {"cash", who.cash}});
          }));

    serve("POST", "/api/battle-pass/claim-all",
          with_player([gate, accept, owned](const TestRequest& r, Who& who, Progression::Player& p) {
              Json action;
              if (auto answered = gate(r, p, action))
                  return *answered;
              const Json* body = &action;
              int claimed = 0;
              for (Json& card : p.battle_pass["cards"]) {
                  // Cards that fail a condition are skipped, not refused. Given a claimed card, an
                  // eligible one and a locked one, the answer is `claimed` 1 and just the second
                  // one's cash is added.
                  if (flag_of(card, "has_reward") && flag_of(card, "eligible") && !flag_of(card, "claimed") &&
                      owned(p, text_of(card, "tier_id"))) {
                      card["claimed"] = true;
                      card["eligible"] = false;
                      who.cash += reward_cash(card);
                      ++claimed;
                  }
              }
              // Nothing was changed in this case, so the revision stays and the request id is not
              // remembered.
              if (claimed == 0)
                  return refusal(409, "Nenhuma recompensa para coletar.");
              // However many cards were collected, the revision rises by one and a single outcome
              // is kept.
              return accept(p, *body, Json{{"ok", true}, {"claimed", claimed}, {"cash", who.cash}});
          }));

    serve_prefix("POST", "/api/battle-pass/missions/",
                 with_player([](const TestRequest& r, Who&, Progression::Player& p) {
                     constexpr std::string_view prefix = "/api/battle-pass/missions/";
                     constexpr std::string_view suffix = "/claim";
                     std::string_view rest = std::string_view(r.path).substr(prefix.size());
                     // The second test refuses an empty id. For "m1/claim" the suffix takes six of
                     // the eight characters and leaves "m1".
                     if (!rest.ends_with(suffix) || rest.size() == suffix.size())
                         return refusal(404, "Not Found");
                     // Decoded after the suffix is cut off, so an escaped slash inside the id
                     // can't be mistaken for a path separator.
                     const std::string id = text::percent_decode(rest.substr(0, rest.size() - suffix.size()));
                     Json* mission = entry_with(p.missions, "id", id);
                     if (mission == nullptr)
                         return refusal(404, "Missão não encontrada.");
                     // Missions use neither request id nor revision: the flags alone stop a second
                     // claim, which gets 409 instead of the first answer.
                     if (flag_of(*mission, "claimed") || !flag_of(*mission, "claimable"))
                         return refusal(409, "Missão indisponível para coleta.");
                     (*mission)["claimed"] = true;
                     (*mission)["claimable"] = false;
                     Json& progress = p.battle_pass["progress"];
                     // The XP goes to the battle pass document, which the next read of the season
                     // shows. Levels and card eligibility are not worked out from it; they stay as
                     // the test set them.
                     progress["xp"] = number_of(progress, "xp") + number_of(*mission, "xp_amount");
                     return json_answer(Json{{"ok", true}, {"mission_id", id}});
                 }));

    // ---- daily quests ----

    serve("GET", "/api/quests/today", with_player([](const TestRequest&, Who&, Progression::Player& p) {
              return json_answer(p.quests);
          }));
    serve("POST", "/api/quests/claim", with_player([](const TestRequest& r, Who&, Progression::Player& p) {
              const auto body = object_of(r);
              if (!body)
                  return refusal(422, "Corpo inválido.");
              const std::string id = text_of(*body, "quest_id");
              Json* quest = entry_with(p.quests["quests"], "id", id);
              if (quest == nullptr)
                  return refusal(404, "Missão não encontrada.");
              if (flag_of(*quest, "claimed"))
                  return refusal(409, "Missão já coletada.");
              if (!flag_of(*quest, "completed"))
                  return refusal(400, "Missão ainda não concluída.");
              // Reached just when the claim would otherwise succeed. The answer has status 200 but
              // changes nothing, so the same quest can be claimed once the switch is back on.
              if (!p.quest_claim_ok) {
                  return json_answer(Json{{"ok", false},
                                          {"quest_id", id},
                                          {"xp_earned", 0},
                                          {"quest_xp_total", p.quest_xp_total},
                                          {"claimed", false}});
              }
              (*quest)["claimed"] = true;
              const std::int64_t xp = number_of(*quest, "xp_reward");
              // A quest worth 40 on a total of 100 answers 140. This total is separate from the
              // battle pass XP.
              p.quest_xp_total += xp;
              return json_answer(Json{{"ok", true},
                                      {"quest_id", id},
                                      {"xp_earned", xp},
                                      {"quest_xp_total", p.quest_xp_total},
                                      {"claimed", true}});
          }));

    // ---- daily-login campaign ----

    serve("GET", "/api/rewards/current", with_player([](const TestRequest&, Who&, Progression::Player& p) {
              return json_answer(p.rewards);
          }));
    serve("POST", "/api/rewards/claim",
          with_player([](const TestRequest& r, Who& who, Progression::Player& p) {
              const auto body = object_of(r);
              if (!body)
                  return refusal(422, "Corpo inválido.");
              const std::string request_id = text_of(*body, "request_id");
              // Looked up before the campaign is examined, so a repeat still gets its first answer
              // after the campaign has closed or changed.
              if (auto known = p.reward_outcomes.find(request_id); known != p.reward_outcomes.end())
                  return json_answer(known->second);
              Json& state = p.rewards;
              // Every member this claim writes exists before any reference into the view is taken:
              // a new key moves the others.
              for (const char* list : {"days", "claims"}) {
                  if (!state.contains(list) || !state[list].is_array())
                      state[list] = Json::array();
              }
              // Must follow the loop above, since `total` is the number of days: seven days give 0
              // claimed of 7.
              if (!state.contains("progress") || !state["progress"].is_object())
                  state["progress"] =
                      Json{{"claimed", 0}, {"total", state["days"].size()}, {"completed", false}};
              if (!state.contains("campaign"))
                  state["campaign"] = nullptr;
              Json& campaign = state["campaign"];
              if (!campaign.is_object() || text_of(campaign, "status") != "active")
                  return coded_refusal(404, "campaign_unavailable", "Nenhuma campanha ativa.");
              const std::int64_t revision = number_of(campaign, "revision");
              // Another campaign's id and an old revision get the same code, with the current
              // revision to retry with. A claim does not raise this revision, unlike an accepted
              // battle pass action.
              if (text_of(*body, "campaign_id") != text_of(campaign, "id") ||
                  number_of(*body, "expected_revision") != revision)
                  return coded_refusal(409, "stale_revision", "A campanha mudou.",
                                       Json{{"current_revision", revision}});
              // The client does not choose the day: the first one marked "available" is taken.
              // Claiming it does not open the next; the document decides that.
              Json* day = entry_with(state["days"], "status", "available");
              if (day == nullptr)
                  return coded_refusal(409, "claim_conflict", "Nenhum pacote disponível agora.");
              // Any level requirement other than 0 refuses the claim, since no player level is
              // compared here.
              if (number_of(*day, "level_required") != 0)
                  return coded_refusal(403, "level_required", "Nível insuficiente para este pacote.");

              const std::string now = utc_now_text();
              // No refusal follows, so just accepted claims use up a number. The claim and its
              // delivery share it.
              const int n = ++p.claims;
              const Json delivery = {{"id", fmt::format("delivery-{}", n)},
                                     {"status", "succeeded"},
                                     {"attempt_count", 1},
                                     {"last_error", nullptr},
                                     {"completed_at", now}};
              const std::int64_t xp = number_of(*day, "xp_amount");
              const std::int64_t cash = number_of(*day, "cash_amount");
              const Json product = day->value("product_snapshot", Json());
              Json product_result = Json::object();
              // A day without a product, or with one that has no id, reports an empty product
              // result instead of a granted item.
              if (product.is_object() && product.contains("id"))
                  product_result = {{"item_id", product.at("id")}, {"granted", true}};
              const Json result = {{"xp_granted", xp}, {"cash_granted", cash}, {"product", product_result}};
              (*day)["status"] = "claimed";
              (*day)["claimed_at"] = now;
              (*day)["delivery"] = delivery;
              // Just the cash reaches the account; the XP is reported in the result and added
              // nowhere.
              who.cash += cash;

              Json& progress = state["progress"];
              // The count goes up from the document's own number, while `completed` is worked out
              // from the days. The day's status was set above, so claiming the last open day makes
              // it true.
              progress["claimed"] = number_of(progress, "claimed") + 1;
              bool all_claimed = true;
              for (const Json& d : state["days"])
                  all_claimed = all_claimed && text_of(d, "status") == "claimed";
              progress["completed"] = all_claimed;
              const std::string claim_id = fmt::format("claim-{}", n);
              // Comes from the document, not the clock, so the claim carries the day the test
              // chose; `claimed_at` is the real time.
              const std::string date = text_of(state, "server_date");
              state["claims"].push_back(Json{{"id", claim_id},
                                             {"day_number", number_of(*day, "day_number")},
                                             {"claim_date", date},
                                             {"campaign_revision", revision},
                                             {"result_snapshot", result},
                                             {"delivery", delivery}});
              const Json claim = {
                  {"id", claim_id},
                  {"campaign_id", text_of(campaign, "id")},
                  {"player_id", who.id},
                  {"day_number", number_of(*day, "day_number")},
                  {"claim_date", date},
                  {"campaign_revision", revision},
                  {"request_id", request_id},
                  {"reward_snapshot", {{"xp_amount", xp}, {"cash_amount", cash}, {"product", product}}},
                  {"result_snapshot", result},
                  {"claimed_at", now}};
              // Copied after all the writes, so `state` already shows the claimed day, the
              // progress and the new entry in `claims`. A repeat answers this same snapshot, even
              // after later claims.
              Json answer = {{"claim", claim}, {"delivery", delivery}, {"state", state}};
              p.reward_outcomes[request_id] = answer;
              return json_answer(answer);
          }));
}

}  // namespace vtx::test
