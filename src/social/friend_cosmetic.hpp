// A cosmetic item a player shows beside their name (an avatar frame, a name plate): the item's id,
// its display name and its rendering data, which is kept and written back exactly as it came.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "base/json.hpp"

namespace vtx::social {

struct FriendCosmetic {
    std::string id;
    std::optional<std::string> name;
    std::optional<json::Value> data;
};

}  // namespace vtx::social

template <>
struct vtx::json::Record<vtx::social::FriendCosmetic> {
    using T = vtx::social::FriendCosmetic;
    static constexpr std::string_view name = "FriendCosmetic";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("name", &T::name),
                                                   json::field("data", &T::data));
};
