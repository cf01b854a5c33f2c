/*
 * Fetches the badge catalogue from the central service and turns its JSON into BadgeInfo values.
 * The wire structs and their Record descriptions tell json::read what an answer may hold;
 * read_badge_list parses into them and then flattens the optional members to plain values.
 * list_badges describes the request and its error texts, and hands read_badge_list to send_reading
 * as the step that reads the body.
 */
#include "central/badges.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/http_status.hpp"
#include "central/door.hpp"

namespace vtx::central {
namespace {

// The records as the service sends them: an optional member may also come as null, which reads as
// its default, so every optional member is read through std::optional first.
struct BadgeWire {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon_svg;
    std::optional<std::int64_t> sort_order;
};

struct BadgeListWire {
    std::optional<std::vector<BadgeWire>> badges;
};

}  // namespace
}  // namespace vtx::central

// Has to stand before read_badge_list, whose json::read call needs it. With positional set, the
// order of fields is also the order of an array: ["a", "A", null, null, 3] has id a and sort_order
// 3.
template <>
struct vtx::json::Record<vtx::central::BadgeWire> {
    using T = vtx::central::BadgeWire;
    static constexpr std::string_view name = "BadgeInfo";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("name", &T::name),
                                                   json::field("description", &T::description),
                                                   json::field("icon_svg", &T::icon_svg),
                                                   json::field("sort_order", &T::sort_order));
};

template <>
struct vtx::json::Record<vtx::central::BadgeListWire> {
    using T = vtx::central::BadgeListWire;
    static constexpr std::string_view name = "BadgeListResponse";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("badges", &T::badges));
};

namespace vtx::central {

namespace asio = boost::asio;

Result<std::vector<BadgeInfo>> read_badge_list(std::string_view body) {
    auto wire = json::read<BadgeListWire>(body);
    if (!wire)
        return fail(std::move(wire.error()));
    std::vector<BadgeInfo> out;
    // A missing or null list counts as an empty catalogue, not as a failure.
    if (!wire->badges)
        return out;
    out.reserve(wire->badges->size());
    for (BadgeWire& b : *wire->badges) {
        // wire is local, so its strings are moved out. A badge with just id and name gets two
        // empty texts and sort_order 0; nothing is sorted by that number here.
        out.push_back(BadgeInfo{std::move(b.id), std::move(b.name), std::move(b.description).value_or(""),
                                std::move(b.icon_svg).value_or(""), b.sort_order.value_or(0)});
    }
    return out;
}

asio::awaitable<Result<std::vector<BadgeInfo>>> list_badges() {
    // Serves the error texts alone; the request carries just the path.
    const std::string url = co_await central_url_async("/api/badges");
    // A body that breaks off after its status is told apart from a service that never answered.
    CentralRequest request{.path = "/api/badges",
                           .access = Access::Public,
                           .words = {.network = "Não foi possível consultar badges na Central",
                                     .unreadable = "",
                                     .unreadable_needs_status = true}};
    // The refused lambda refers to url in this coroutine's frame, which lives until the co_await
    // below has finished.
    AnswerWords words{
        .unreadable = fmt::format("Resposta de badges inválida da Central ({})", url),
        .broken_off = BrokenOff::AfterAnyStatus,
        .refused =
            [&url](const http::Response& answer) {
                return Error(fmt::format("Central recusou a consulta de badges ({}): HTTP {}", url,
                                         http::status_text(answer.status)));
            },
    };
    co_return co_await send_reading<std::vector<BadgeInfo>>(std::move(request), std::move(words),
                                                            read_badge_list);
}

}  // namespace vtx::central
