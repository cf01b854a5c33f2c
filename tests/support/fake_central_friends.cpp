// The fake's friends, likes and referrals: a small model over its accounts. The rules on who may
// befriend or like whom are the fake's own, as they are the service's.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "support/fake_answers.hpp"
#include "support/fake_central.hpp"

namespace vtx::test {

using Json = FakeCentral::Json;
using Player = FakeCentral::SocialPlayer;
using Clock = std::chrono::steady_clock;

// The state behind the friends, likes, presence and referral routes. Route handlers share one
// instance and lock its mutex before they read or change it, while the methods here assume the
// lock is already held. Friendships have no direction, requests and likes do, and a request that
// is answered or cancelled leaves the list for good.
struct FakeCentral::FriendsModel {
    struct Request {
        std::int64_t id = 0;
        std::int64_t from = 0;
        std::int64_t to = 0;
    };
    struct Presence {
        Clock::time_point last_report;
        std::optional<Json> activity;  // {type, modpack_id, modpack_name}
    };

    // None of the methods below take this lock, so their callers must. It is not recursive: a
    // method that locked it again inside a handler would break the handlers that already hold it.
    std::mutex mutex;
    // One entry covers both sides of a friendship, so always go through pair_of to look up, insert
    // or erase.
    std::set<std::pair<std::int64_t, std::int64_t>> friendships;  // (lower id, higher id)
    std::vector<Request> requests;
    // Grows with each request and goes back only on reset, so the id of an erased request is not
    // given to a later one in between.
    std::int64_t next_request = 1;
    std::map<std::int64_t, Presence> presence;
    std::chrono::milliseconds presence_window{60000};
    std::map<std::int64_t, std::set<std::int64_t>> likes;  // player -> who liked them
    Json players = Json::object();                          // by username: members laid over a player
    std::optional<std::string> message;                     // every action's message, when set
    // The referral documents are kept as text, not as Json, because a scenario may supply any text
    // to be sent as it is.
    std::string referral_me = R"({"referral":null,"validated_referral_count":0,"pending_referral_count":0})";
    std::string referral_top = R"({"entries":[]})";

    // Does not lock: the caller does. The values repeat the member initialisers above, so a new
    // default has to be changed in both places.
    void reset() {
        friendships.clear();
        requests.clear();
        next_request = 1;
        presence.clear();
        presence_window = std::chrono::milliseconds(60000);
        likes.clear();
        players = Json::object();
        message.reset();
        referral_me = R"({"referral":null,"validated_referral_count":0,"pending_referral_count":0})";
        referral_top = R"({"entries":[]})";
    }

    // Sorts the two ids so that the order of arguments does not matter: pair_of(7, 3) and
    // pair_of(3, 7) both give (3, 7).
    static std::pair<std::int64_t, std::int64_t> pair_of(std::int64_t a, std::int64_t b) {
        return {std::min(a, b), std::max(a, b)};
    }
    bool friends(std::int64_t a, std::int64_t b) const { return friendships.contains(pair_of(a, b)); }

    // Looks in one direction only, so a caller that cares about both asks twice. The pointer goes
    // into the requests vector and is valid only until a request is added or erased; null means
    // there is none.
    const Request* request_between(std::int64_t from, std::int64_t to) const {
        const auto it = std::ranges::find_if(requests, [&](const Request& r) { return r.from == from && r.to == to; });
        return it == requests.end() ? nullptr : &*it;
    }

    // A player who never reported is offline. The comparison is strict, so a window of 0 ms makes
    // everyone offline, even right after a report.
    bool online(std::int64_t id) const {
        const auto it = presence.find(id);
        return it != presence.end() && Clock::now() - it->second.last_report < presence_window;
    }

    // Usernames are matched exactly here, case included. A missing entry, or one that is not an
    // object, gives an empty object, so callers can loop over the result without a check.
    Json extra(const Player& p) const {
        const auto it = players.find(p.username);
        return it != players.end() && it->is_object() ? *it : Json::object();
    }

    // The scenario's message replaces the text of successful and unsuccessful actions alike;
    // answers made with refusal() do not pass through here.
    std::string said(std::string text) const { return message.value_or(std::move(text)); }

    // Builds a player as the friends list and the requests show them. An activity stays stored
    // after the presence window has passed, but it is shown only while the player counts as
    // online.
    Json friend_json(const Player& p) const {
        const bool on = online(p.id);
        Json activity = nullptr;
        if (on) {
            const auto it = presence.find(p.id);
            if (it->second.activity)
                activity = *it->second.activity;
        }
        // The service's status line: what the player does in the launcher.
        std::string status;
        // An offline player keeps an empty status. Online without an activity gives "No launcher",
        // Portuguese for "in the launcher"; an activity whose modpack_name is "Sky" gives "Jogando
        // Sky".
        if (on)
            status = activity.is_object() ? fmt::format("Jogando {}", activity.value("modpack_name", "")) : "No launcher";
        Json out = {
            {"id", p.id},
            {"uuid", p.uuid},
            {"username", p.username},
            {"online", on},
            {"status_text", status},
            {"activity", activity},
            {"last_seen_at", "2026-01-01T12:00:00Z"},
            {"frame", nullptr},
            {"nameplate", nullptr},
            {"banner", nullptr},
            {"nick_color", nullptr},
            {"nick_effect", nullptr},
            {"nick_font", nullptr},
        };
        // Laid on last, so a scenario can replace any member above or add new ones. The copy needs
        // a name because items() only refers to it, and a temporary could be gone before the loop
        // runs.
        const Json members = extra(p);
        for (const auto& [key, value] : members.items())
            out[key] = value;
        return out;
    }

    // How `p` stands to `me`, with the first match winning. Scenarios can set up a friendship and
    // a request for the same pair, and then the friendship is what shows.
    std::string relation(const Player& me, const Player& p) const {
        if (friends(me.id, p.id))
            return "friend";
        if (request_between(me.id, p.id))
            return "pending_sent";
        if (request_between(p.id, me.id))
            return "pending_received";
        return "none";
    }
};

namespace {

// The answer to an action that was understood, whether or not it changed anything: the outcome is
// in `ok`. The auto_accepted member appears only when a value is passed, not as null or false.
TestResponse action(bool ok, std::string message, std::optional<bool> auto_accepted = std::nullopt) {
    Json body = {{"ok", ok}, {"message", std::move(message)}};
    if (auto_accepted)
        body["auto_accepted"] = *auto_accepted;
    return answer_json(body);
}

// The pointer goes into `everyone`, so it must not outlive that vector; null means no such
// account.
const Player* by_id(const std::vector<Player>& everyone, std::int64_t id) {
    const auto it = std::ranges::find(everyone, id, &Player::id);
    return it == everyone.end() ? nullptr : &*it;
}

// Unlike the scenario's lookup of player members, this ignores ASCII case, so "ANA" finds "Ana".
// The pointer has the same lifetime as in by_id.
const Player* by_name(const std::vector<Player>& everyone, std::string_view name) {
    const auto it = std::ranges::find_if(everyone, [&](const Player& p) { return text::ascii_iequals(p.username, name); });
    return it == everyone.end() ? nullptr : &*it;
}

// The decimal id in a path's segment, as the service reads it: anything else is no id.
std::optional<std::int64_t> id_segment(std::string_view segment) {
    if (segment.empty())
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), value);
    // The whole segment must be the number: "12a" parses as 12 but stops at the "a", so it is no
    // id. A value too large for 64 bits sets the error code and is refused too.
    if (ec != std::errc() || end != segment.data() + segment.size())
        return std::nullopt;
    return value;
}

// The path must start with the prefix, since only its length is used. After
// "/api/friends/requests/", the rest "7/accept" gives "7" and "accept"; "7/" gives just "7", and
// an empty rest gives no parts. The parts are views into the path and are valid only as long as it
// is.
std::vector<std::string_view> segments_after(std::string_view path, std::string_view prefix) {
    std::vector<std::string_view> parts;
    path.remove_prefix(prefix.size());
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// A string is returned without JSON quotes, which lets a scenario send a document that is not
// valid JSON; any other value is serialised.
std::string document_text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

// Must run before reset_friends or apply_friends_scenario, which both dereference friends_. The
// handlers capture their own shared pointer, so the model lives as long as they do.
void FakeCentral::install_friends_routes() {
    friends_ = std::make_shared<FriendsModel>();
    auto model = friends_;

    on_presence([model](std::int64_t account, const Json& body) {
        std::lock_guard lock(model->mutex);
        FriendsModel::Presence& p = model->presence[account];
        p.last_report = Clock::now();
        // Each report replaces the whole activity, so one without an activity object clears the
        // previous one while still keeping the player online.
        if (body.contains("activity") && body["activity"].is_object())
            p.activity = body["activity"];
        else
            p.activity.reset();
    });

    // The list, or with "?q=" the search by name.
    serve("GET", "/api/friends", signed_in([model](const TestRequest& r, const Player& me, const std::vector<Player>& everyone) {
        std::lock_guard lock(model->mutex);
        if (r.query.starts_with("q=")) {
            // Decoding comes before lowering, so escaped letters are folded as well: "%41na"
            // becomes "Ana" and then "ana".
            const std::string q = text::ascii_lower(text::percent_decode(std::string_view(r.query).substr(2)));
            Json results = Json::array();
            for (const Player& p : everyone) {
                // The name may match anywhere, and an empty search matches every player but the
                // one asking.
                if (p.id == me.id || text::ascii_lower(p.username).find(q) == std::string::npos)
                    continue;
                Json hit = {{"id", p.id},       {"uuid", p.uuid},       {"username", p.username},
                            {"online", model->online(p.id)}, {"relation", model->relation(me, p)},
                            {"frame", nullptr}, {"nameplate", nullptr}};
                const Json extra = model->extra(p);
                // Only these two members are taken from the scenario here, unlike in friend_json,
                // which takes them all.
                for (const char* key : {"frame", "nameplate"})
                    if (extra.contains(key))
                        hit[key] = extra[key];
                results.push_back(std::move(hit));
            }
            return answer_json(Json{{"results", std::move(results)}});
        }
        Json friends = Json::array();
        std::uint64_t online = 0;
        for (const Player& p : everyone) {
            if (p.id == me.id || !model->friends(me.id, p.id))
                continue;
            // Counted from the presence reports, so a scenario that overrides a player's "online"
            // member does not change the count.
            online += model->online(p.id) ? 1 : 0;
            friends.push_back(model->friend_json(p));
        }
        // Incoming requests are those addressed to `me` and show their sender; outgoing ones show
        // the addressee. A request whose other player is not among the accounts is left out.
        auto requests_of = [&](bool incoming) {
            Json list = Json::array();
            for (const FriendsModel::Request& q : model->requests) {
                if ((incoming ? q.to : q.from) != me.id)
                    continue;
                if (const Player* other = by_id(everyone, incoming ? q.from : q.to))
                    list.push_back(Json{{"id", q.id},
                                        {"player", model->friend_json(*other)},
                                        {"created_at", "2026-01-01T12:00:00Z"}});
            }
            return list;
        };
        return answer_json(Json{{"friends", std::move(friends)},
                                {"online_count", online},
                                {"requests_incoming", requests_of(true)},
                                {"requests_outgoing", requests_of(false)}});
    }));

    // A request by id or name; one the other player already sent is accepted at once.
    serve("POST", "/api/friends", signed_in([model](const TestRequest& r, const Player& me, const std::vector<Player>& everyone) {
        // The last argument turns exceptions off, so malformed text comes back as a discarded
        // value and is answered with 422.
        const Json body = Json::parse(r.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return refusal(422, "Corpo invalido.");
        const Player* target = nullptr;
        // An integer player_id decides alone: if it matches no one, the username is not tried. The
        // username counts only when player_id is absent or not an integer.
        if (body.contains("player_id") && body["player_id"].is_number_integer())
            target = by_id(everyone, body["player_id"].get<std::int64_t>());
        else if (body.contains("username") && body["username"].is_string())
            target = by_name(everyone, body["username"].get<std::string>());
        if (target == nullptr)
            return refusal(404, "Jogador não encontrado.");
        if (target->id == me.id)
            return refusal(400, "Você não pode adicionar a si mesmo.");
        // Held from the checks to the change, so two requests arriving together cannot both find
        // nothing and both be stored.
        std::lock_guard lock(model->mutex);
        if (model->friends(me.id, target->id))
            return action(false, model->said("Vocês já são amigos."));
        if (model->request_between(me.id, target->id))
            return action(false, model->said("Pedido já enviado."));
        if (const FriendsModel::Request* theirs = model->request_between(target->id, me.id)) {
            // Copied first because `theirs` points into the vector that erase_if is about to
            // rearrange.
            const std::int64_t id = theirs->id;
            std::erase_if(model->requests, [id](const FriendsModel::Request& q) { return q.id == id; });
            model->friendships.insert(FriendsModel::pair_of(me.id, target->id));
            return action(true, model->said(fmt::format("Agora você e {} são amigos.", target->username)), true);
        }
        model->requests.push_back({model->next_request++, me.id, target->id});
        return action(true, model->said(fmt::format("Pedido enviado para {}.", target->username)));
    }));

    // "/api/friends/requests/{id}/accept|reject" (the addressee) and DELETE "/api/friends/requests/{id}"
    // (the sender).
    const std::string requests_prefix = "/api/friends/requests/";
    // Serves accept, reject and cancel. It takes the model's lock itself, so it must be called
    // without it.
    auto answer_request = [model, requests_prefix](const TestRequest& r, const Player& me, const std::vector<Player>&) {
        const auto parts = segments_after(r.path, requests_prefix);
        const auto id = parts.empty() ? std::nullopt : id_segment(parts[0]);
        const bool remove = r.method == "DELETE";
        // A DELETE has the id alone, as in "7", and a POST has two parts, as in "7/accept". The
        // size is tested first, which is what makes reading parts[1] valid.
        if (!id || parts.size() != (remove ? 1u : 2u) || (!remove && parts[1] != "accept" && parts[1] != "reject"))
            return refusal(404, "Not Found");
        std::lock_guard lock(model->mutex);
        const auto it = std::ranges::find(model->requests, *id, &FriendsModel::Request::id);
        // Only the sender may cancel and only the addressee may answer. Anyone else gets the same
        // 404 as for an id that does not exist.
        if (it == model->requests.end() || (remove ? it->from : it->to) != me.id)
            return refusal(404, "Pedido não encontrado.");
        // Copied because erasing invalidates the iterator, and accepting still needs both ids.
        const FriendsModel::Request request = *it;
        model->requests.erase(it);
        if (remove)
            return action(true, model->said("Pedido cancelado."));
        if (parts[1] == "reject")
            return action(true, model->said("Pedido recusado."));
        model->friendships.insert(FriendsModel::pair_of(request.from, request.to));
        return action(true, model->said("Pedido aceito."));
    };
    serve_prefix("POST", requests_prefix, signed_in(answer_request));
    serve_prefix("DELETE", requests_prefix, signed_in(answer_request));

    // DELETE "/api/friends/{id}": the end of a friendship.
    serve_prefix("DELETE", "/api/friends/", signed_in([model, answer_request, requests_prefix](
                                                          const TestRequest& r, const Player& me,
                                                          const std::vector<Player>& everyone) {
        // This route's prefix also covers the requests' paths, where "requests/7" would count as
        // two parts and be refused. The call is made before locking, since answer_request locks
        // for itself.
        if (r.path.starts_with(requests_prefix))
            return answer_request(r, me, everyone);
        const auto parts = segments_after(r.path, "/api/friends/");
        const auto id = parts.size() == 1 ? id_segment(parts[0]) : std::nullopt;
        if (!id)
            return refusal(404, "Not Found");
        std::lock_guard lock(model->mutex);
        // The single sorted pair is removed, so the friendship ends for both players whichever one
        // asks; erase returns 0 when there was none.
        if (!model->friendships.erase(FriendsModel::pair_of(me.id, *id)))
            return refusal(404, "Amizade não encontrada.");
        return action(true, model->said("Amigo removido."));
    }));

    // "/api/player/{id}/likes" and "/api/player/{id}/like": nobody likes themselves.
    auto likes = [model](const TestRequest& r, const Player& me, const std::vector<Player>& everyone) {
        const auto parts = segments_after(r.path, "/api/player/");
        const auto id = parts.size() == 2 ? id_segment(parts[0]) : std::nullopt;
        const bool toggle = r.method == "POST";
        // An id exists only when there are exactly two parts, so parts[1] is read only after that
        // is known.
        if (!id || parts[1] != (toggle ? "like" : "likes"))
            return refusal(404, "Not Found");
        // Checked before the lookup in `likes`, which creates an entry for any id it is given.
        if (by_id(everyone, *id) == nullptr)
            return refusal(404, "Jogador não encontrado.");
        if (toggle && *id == me.id)
            return refusal(400, "Você não pode curtir o próprio perfil.");
        std::lock_guard lock(model->mutex);
        std::set<std::int64_t>& fans = model->likes[*id];
        // Erasing tells whether a like was there. With fans {4, 9}, a POST by 4 leaves {9} and a
        // count of 1; a second POST finds nothing to erase and puts 4 back.
        if (toggle && !fans.erase(me.id))
            fans.insert(me.id);
        // Looking at one's own likes is allowed: the count is given with can_like false.
        return answer_json(Json{{"like_count", fans.size()},
                                {"liked_by_me", fans.contains(me.id)},
                                {"can_like", *id != me.id}});
    };
    serve_prefix("GET", "/api/player/", signed_in(likes), "/likes");
    serve_prefix("POST", "/api/player/", signed_in(likes), "/like");

    // Both referral documents are the same for every signed-in account.
    serve("GET", "/api/referrals/me", signed_in([model](const TestRequest&, const Player&, const std::vector<Player>&) {
        std::lock_guard lock(model->mutex);
        return TestResponse::json(model->referral_me);
    }));
    serve("GET", "/api/referrals/top", signed_in([model](const TestRequest&, const Player&, const std::vector<Player>&) {
        std::lock_guard lock(model->mutex);
        return TestResponse::json(model->referral_top);
    }));
}

// Clears the model in place instead of making a new one, because the handlers hold a pointer to
// this very object.
void FakeCentral::reset_friends() {
    std::lock_guard lock(friends_->mutex);
    friends_->reset();
}

// "friends": {"presence_window_ms", "players": {username: members laid over the player},
// "friendships": [[email, email]], "requests": [[from email, to email]], "likes": [[who, whom]],
// "message": every action's message}; "referrals": {"me", "top"}: the documents (a text is sent as
// it is).
std::optional<std::string> FakeCentral::apply_friends_scenario(const Json& scenario) {
    // Returns a text saying what is wrong, or nothing on success. Settings are added to what the
    // model already holds; starting afresh takes a call to reset_friends first.
    if (scenario.contains("friends")) {
        const Json& f = scenario.at("friends");
        if (!f.is_object())
            return "`friends` is an object";
        // The pairs by account id, found before the model's lock is taken.
        std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> pairs;
        for (const char* key : {"friendships", "requests", "likes"}) {
            if (!f.contains(key))
                continue;
            if (!f.at(key).is_array())
                return fmt::format("`friends.{}` is a list of pairs of e-mails", key);
            for (const Json& pair : f.at(key)) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                    return fmt::format("`friends.{}` is a list of pairs of e-mails", key);
                const Json a = player(pair[0].get<std::string>());
                const Json b = player(pair[1].get<std::string>());
                if (a.is_null() || b.is_null())
                    return fmt::format("`friends.{}` names an unknown account", key);
                // The order within the pair is kept, since for requests and likes it says who
                // acted on whom. An unknown e-mail has already ended the call before any pair
                // reached the model.
                pairs[key].emplace_back(a["id"].get<std::int64_t>(), b["id"].get<std::int64_t>());
            }
        }
        std::lock_guard lock(friends_->mutex);
        if (f.contains("presence_window_ms"))
            friends_->presence_window = std::chrono::milliseconds(f.at("presence_window_ms").get<std::int64_t>());
        if (f.contains("players")) {
            if (!f.at("players").is_object())
                return "`friends.players` is an object of usernames";
            // Replaces everything set earlier for that username; the members are not merged.
            for (const auto& [name, members] : f.at("players").items())
                friends_->players[name] = members;
        }
        if (f.contains("message")) {
            // A null brings back each action's own text, while leaving `message` out keeps the
            // current setting.
            if (f.at("message").is_null())
                friends_->message.reset();
            else
                friends_->message = f.at("message").get<std::string>();
        }
        // Indexing by a list the scenario did not give creates an empty one, so its loop does
        // nothing.
        for (const auto& [a, b] : pairs["friendships"])
            friends_->friendships.insert(FriendsModel::pair_of(a, b));
        // Ids follow the order of the list: on a freshly reset model, two pairs become requests 1
        // and 2.
        for (const auto& [a, b] : pairs["requests"])
            friends_->requests.push_back({friends_->next_request++, a, b});
        // Stored under the player who is liked: the pair [5, 8] by id adds 5 to the fans of 8.
        for (const auto& [a, b] : pairs["likes"])
            friends_->likes[b].insert(a);
    }
    if (scenario.contains("referrals")) {
        const Json& r = scenario.at("referrals");
        if (!r.is_object())
            return "`referrals` is an object";
        // The lock taken for `friends` ended with its block, so taking it again here does not
        // block on itself.
        std::lock_guard lock(friends_->mutex);
        if (r.contains("me"))
            friends_->referral_me = document_text(r.at("me"));
        if (r.contains("top"))
            friends_->referral_top = document_text(r.at("top"));
    }
    return std::nullopt;
}

}  // namespace vtx::test
