// Profile cosmetics and nick styles at the central service: the catalogue, the equipped slots, any
// player's public cosmetics, the nick-style unlocks and the nick style itself. Each call hands the
// service's JSON back unchanged; the unlock purchase and the style change also copy the balance
// and the style they answer into the stored session's player, under the renewal lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "central/session.hpp"

namespace vtx::store {

// The nick style a player picks, read from the page (every member may be absent or null) and sent
// on: all four members always, an absent one as null.
struct NickStyleUpdate {
    std::optional<std::string> nick_color;
    std::optional<std::string> nick_effect;
    std::optional<std::string> nick_font;
    std::optional<std::vector<std::string>> nick_prism_stops;
};

// GET "/api/cosmetics/catalog".
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> cosmetics_catalog();
// POST "/api/cosmetics/equip" {item_id, type}; no item empties the slot of `kind`.
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> equip_cosmetic(std::string kind,
                                                                         std::optional<std::string> item_id);
// GET "/api/player/{uuid}/cosmetics", public: no token is sent, signed in or not.
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> player_cosmetics(std::string uuid);
// GET "/api/player/nick-unlocks".
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> nick_unlocks();
// POST "/api/player/nick-unlocks/purchase" {item_id, kind}; the answered balance is stored.
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> purchase_nick_unlock(
    std::string kind,
    std::optional<std::string> item_id);
// PATCH "/api/player/nick-color"; the answered style is stored.
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> update_nick_style(NickStyleUpdate update);

// The copies into the stored player; each answers whether it changed anything worth saving.
// The balance: only a JSON integer that fits a signed 64-bit value.
[[nodiscard]] bool copy_answered_cash(const json::Value& answer, central::PlayerInfo& player);
// The style: each of the four members the answer has replaces the stored one (a text, or the list
// of texts for the stops; anything else clears it); a missing member leaves it.
[[nodiscard]] bool copy_answered_nick_style(const json::Value& answer, central::PlayerInfo& player);

}  // namespace vtx::store

template <>
struct vtx::json::Record<vtx::store::NickStyleUpdate> {
    using T = vtx::store::NickStyleUpdate;
    static constexpr std::string_view name = "NickStyleUpdate";
    static constexpr auto N = json::WhenNone::Null;
    static constexpr auto fields =
        std::make_tuple(json::field("nickColor", &T::nick_color, N).written_as("nick_color"),
                        json::field("nickEffect", &T::nick_effect, N).written_as("nick_effect"),
                        json::field("nickFont", &T::nick_font, N).written_as("nick_font"),
                        json::field("nickPrismStops", &T::nick_prism_stops, N)
                            .written_as("nick_prism_stops"));
};
