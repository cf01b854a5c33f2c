// The central service's badge catalogue ("/api/badges"): the badges players carry beside their nick.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"

namespace vtx::central {

struct BadgeInfo {
    std::string id;
    std::string name;
    std::string description;
    std::string icon_svg;  // SVG markup drawn by the pages when they have no picture of their own
    std::int64_t sort_order = 0;
    friend bool operator==(const BadgeInfo&, const BadgeInfo&) = default;
};

// Reads a "/api/badges" answer body ({"badges": [...]}, or the same as a positional array) by the
// central records' rules, where a member that is null takes its default; the reader's text on a bad one.
[[nodiscard]] Result<std::vector<BadgeInfo>> read_badge_list(std::string_view body);

// Fetches the catalogue without the player's token (it is public, and a refusal is never a reason to
// renew the session). The badges come in the service's order; failures are the user texts.
[[nodiscard]] boost::asio::awaitable<Result<std::vector<BadgeInfo>>> list_badges();

}  // namespace vtx::central

// How a badge is answered to the pages: every member, in this order.
template <>
struct vtx::json::Record<vtx::central::BadgeInfo> {
    using T = vtx::central::BadgeInfo;
    static constexpr std::string_view name = "BadgeInfo";
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("name", &T::name),
                                                   json::field("description", &T::description),
                                                   json::field("icon_svg", &T::icon_svg),
                                                   json::field("sort_order", &T::sort_order));
};
