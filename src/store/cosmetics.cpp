/*
 * Reads the cosmetics catalogue and nick unlocks, equips items, buys unlocks and changes the nick
 * style through the central service. The signed-in commands build a store_request with their own
 * sign-in text and send it through central_call, while a player's public cosmetics go through
 * central_get_public. After a successful unlock purchase or style change, copy_into_session
 * applies one of the two copy functions to the stored player before the command returns. Those
 * functions only edit the player they are given and report whether there is something to save.
 */
#include "store/cosmetics.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "central/door.hpp"
#include "store/frame.hpp"

namespace vtx::store {
namespace {

// No item is sent as null: it empties the slot, or names no item to unlock.
struct EquipBody {
    std::optional<std::string> item_id;
    std::string type;
};

// Holds the same data as the equip body, but the service gets the category under "kind" here and
// under "type" there.
struct NickUnlockPurchaseBody {
    std::optional<std::string> item_id;
    std::string kind;
};

}  // namespace
}  // namespace vtx::store

template <>
struct vtx::json::Record<vtx::store::EquipBody> {
    using T = vtx::store::EquipBody;
    static constexpr std::string_view name = "EquipBody";
    // WhenNone::Null keeps the item_id key in the body when there is no item, which is how an
    // emptied slot is expressed.
    static constexpr auto fields = std::make_tuple(json::field("item_id", &T::item_id, json::WhenNone::Null),
                                                   json::field("type", &T::type));
};
template <>
struct vtx::json::Record<vtx::store::NickUnlockPurchaseBody> {
    using T = vtx::store::NickUnlockPurchaseBody;
    static constexpr std::string_view name = "NickUnlockPurchaseBody";
    static constexpr auto fields = std::make_tuple(json::field("item_id", &T::item_id, json::WhenNone::Null),
                                                   json::field("kind", &T::kind));
};

namespace vtx::store {
namespace {

namespace asio = boost::asio;

// Each text is shown only when no session is stored: check_signed_in replaces it with the general
// one once a session is found.
constexpr std::string_view kCatalogNotSignedIn = "Faça login para ver o catálogo de cosméticos.";
constexpr std::string_view kEquipNotSignedIn = "Faça login para equipar cosméticos.";
constexpr std::string_view kUnlocksNotSignedIn = "Faça login para ver desbloqueios de nick.";
constexpr std::string_view kPurchaseNotSignedIn = "Faça login para desbloquear estilos de nick.";
constexpr std::string_view kNickNotSignedIn = "Faça login para alterar a cor do nick.";

// The copy never fails the command: the answer stands whatever became of the stored session.
asio::awaitable<void> copy_into_session(json::Value answer,
                                        bool (*copy)(const json::Value&, central::PlayerInfo&)) {
    // The closure owns the answer, so it does not depend on this coroutine's parameter. Its result
    // tells the session code whether the player changed.
    std::function<bool(central::AuthSession&)> change = [answer = std::move(answer),
                                                         copy](central::AuthSession& session) {
        return copy(answer, session.player);
    };
    (void)co_await central::change_stored_session(std::move(change));
}

// Null, numbers and any other non-string give nullopt, which clears the stored member when
// assigned.
std::optional<std::string> answered_text(const json::Value& value) {
    return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

// All or nothing: ["a", 3] gives nullopt rather than a shortened list, while [] gives an empty
// list, which is distinct from nullopt.
std::optional<std::vector<std::string>> answered_texts(const json::Value& value) {
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::string> texts;
    for (const json::Value& entry : value) {
        if (!entry.is_string())
            return std::nullopt;
        texts.push_back(entry.get<std::string>());
    }
    return texts;
}

}  // namespace

bool copy_answered_cash(const json::Value& answer, central::PlayerInfo& player) {
    if (!answer.is_object())
        return false;
    const auto it = answer.find("cash");
    // A fraction such as 10.0 is not an integer to the JSON library and leaves the balance
    // untouched.
    if (it == answer.end() || !it->is_number_integer())
        return false;
    // The library keeps parsed non-negative integers as unsigned, so the range must be checked
    // before the cast. 9223372036854775807 is stored; 9223372036854775808 is refused, where a
    // plain cast would turn it negative.
    if (it->is_number_unsigned()) {
        const auto amount = it->get<std::uint64_t>();
        if (amount > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        player.cash = static_cast<std::int64_t>(amount);
    } else {
        player.cash = it->get<std::int64_t>();
    }
    return true;
}

// For {"nick_color": "red", "nick_font": null} the colour becomes "red", the font is cleared, the
// effect and stops stay, and the result is true. An answer with none of the four keys gives false.
bool copy_answered_nick_style(const json::Value& answer, central::PlayerInfo& player) {
    if (!answer.is_object())
        return false;
    bool any = false;
    // Pairs each key with the address of its member, so one loop serves the three texts. The stops
    // are a list and are handled separately below.
    const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
        {"nick_color", &player.nick_color},
        {"nick_effect", &player.nick_effect},
        {"nick_font", &player.nick_font},
    };
    for (const auto& [name, field] : texts) {
        const auto it = answer.find(name);
        if (it == answer.end())
            continue;
        *field = answered_text(*it);
        // Counts a key that is present even if its value equals the stored one.
        any = true;
    }
    if (const auto it = answer.find("nick_prism_stops"); it != answer.end()) {
        player.nick_prism_stops = answered_texts(*it);
        any = true;
    }
    return any;
}

asio::awaitable<Result<json::Value>> cosmetics_catalog() {
    central::CentralRequest request = store_request("GET", "/api/cosmetics/catalog", kCatalogNotSignedIn);
    co_return co_await central_call<json::Value>(std::move(request));
}

// The answer is only handed back; nothing of it is copied into the stored session.
asio::awaitable<Result<json::Value>> equip_cosmetic(std::string kind, std::optional<std::string> item_id) {
    central::CentralRequest request = store_request("POST", "/api/cosmetics/equip", kEquipNotSignedIn);
    request.body = json::to_body(EquipBody{std::move(item_id), std::move(kind)});
    co_return co_await central_call<json::Value>(std::move(request));
}

asio::awaitable<Result<json::Value>> player_cosmetics(std::string uuid) {
    // central_get_public splits its argument at the first "?", so the uuid must be encoded first
    // or part of it could be taken for a query.
    std::string path = "/api/player/" + text::url_path_segment(uuid) + "/cosmetics";
    co_return co_await central_get_public<json::Value>(std::move(path));
}

asio::awaitable<Result<json::Value>> nick_unlocks() {
    central::CentralRequest request = store_request("GET", "/api/player/nick-unlocks", kUnlocksNotSignedIn);
    co_return co_await central_call<json::Value>(std::move(request));
}

asio::awaitable<Result<json::Value>> purchase_nick_unlock(std::string kind,
                                                          std::optional<std::string> item_id) {
    central::CentralRequest request =
        store_request("POST", "/api/player/nick-unlocks/purchase", kPurchaseNotSignedIn);
    request.body = json::to_body(NickUnlockPurchaseBody{std::move(item_id), std::move(kind)});
    auto answer = co_await central_call<json::Value>(std::move(request));
    // Copies only the answered balance instead of reloading the whole profile. The answer is
    // passed as a copy because it is still returned below.
    if (answer)
        co_await copy_into_session(*answer, &copy_answered_cash);
    co_return answer;
}

asio::awaitable<Result<json::Value>> update_nick_style(NickStyleUpdate update) {
    central::CentralRequest request = store_request("PATCH", "/api/player/nick-color", kNickNotSignedIn);
    // The record reads camelCase keys such as "nickColor" from the page but writes "nick_color",
    // the spelling copy_answered_nick_style looks for in the answer.
    request.body = json::to_body(update);
    auto answer = co_await central_call<json::Value>(std::move(request));
    // The style stored is the one the service answered, not the one requested, and a failed call
    // leaves the session alone.
    if (answer)
        co_await copy_into_session(*answer, &copy_answered_nick_style);
    co_return answer;
}

}  // namespace vtx::store
