#include "store/cosmetics.hpp"

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "central/door.hpp"

namespace vtx::store {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kCatalogNotSignedIn = "Faça login para ver o catálogo de cosméticos.";
constexpr std::string_view kEquipNotSignedIn = "Faça login para equipar cosméticos.";
constexpr std::string_view kUnlocksNotSignedIn = "Faça login para ver desbloqueios de nick.";
constexpr std::string_view kPurchaseNotSignedIn = "Faça login para desbloquear estilos de nick.";
constexpr std::string_view kNickNotSignedIn = "Faça login para alterar a cor do nick.";

json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

// One call whose 2xx answer is any JSON value; any other status is the service's error text.
asio::awaitable<Result<json::Value>> send_for_json(central::CentralRequest request) {
    auto sent = co_await central::send(std::move(request));
    if (!sent)
        co_return fail(std::move(sent.error()));
    co_return central::parse_central_json(*sent);
}

central::CentralRequest signed_in(std::string method, std::string path, std::string_view not_signed_in,
                                  std::optional<json::Value> body = std::nullopt) {
    return central::CentralRequest{
        .method = std::move(method),
        .path = std::move(path),
        .body = std::move(body),
        .not_signed_in = std::string(not_signed_in),
    };
}

// The copy never fails the command: the answer stands whatever became of the stored session.
asio::awaitable<void> copy_into_session(json::Value answer,
                                        bool (*copy)(const json::Value&, central::PlayerInfo&)) {
    auto change = [answer = std::move(answer), copy](central::AuthSession& session) {
        return copy(answer, session.player);
    };
    (void)co_await central::change_stored_session(std::move(change));
}

std::optional<std::string> text_member(const json::Value& value) {
    return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

std::optional<std::vector<std::string>> texts_member(const json::Value& value) {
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
    if (it == answer.end() || !it->is_number_integer())
        return false;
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

bool copy_answered_nick_style(const json::Value& answer, central::PlayerInfo& player) {
    if (!answer.is_object())
        return false;
    bool any = false;
    const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
        {"nick_color", &player.nick_color},
        {"nick_effect", &player.nick_effect},
        {"nick_font", &player.nick_font},
    };
    for (const auto& [name, field] : texts) {
        const auto it = answer.find(name);
        if (it == answer.end())
            continue;
        *field = text_member(*it);
        any = true;
    }
    if (const auto it = answer.find("nick_prism_stops"); it != answer.end()) {
        player.nick_prism_stops = texts_member(*it);
        any = true;
    }
    return any;
}

asio::awaitable<Result<json::Value>> cosmetics_catalog() {
    co_return co_await send_for_json(signed_in("GET", "/api/cosmetics/catalog", kCatalogNotSignedIn));
}

asio::awaitable<Result<json::Value>> equip_cosmetic(std::string kind, std::optional<std::string> item_id) {
    json::Value body = json::Value::object();
    body["item_id"] = text_or_null(item_id);
    body["type"] = std::move(kind);
    co_return co_await send_for_json(
        signed_in("POST", "/api/cosmetics/equip", kEquipNotSignedIn, std::move(body)));
}

asio::awaitable<Result<json::Value>> player_cosmetics(std::string uuid) {
    central::CentralRequest request{
        .path = "/api/player/" + text::url_encode(uuid) + "/cosmetics",
        .access = central::Access::Public,
    };
    co_return co_await send_for_json(std::move(request));
}

asio::awaitable<Result<json::Value>> nick_unlocks() {
    co_return co_await send_for_json(signed_in("GET", "/api/player/nick-unlocks", kUnlocksNotSignedIn));
}

asio::awaitable<Result<json::Value>> purchase_nick_unlock(std::string kind, std::optional<std::string> item_id) {
    json::Value body = json::Value::object();
    body["item_id"] = text_or_null(item_id);
    body["kind"] = std::move(kind);
    auto answer = co_await send_for_json(
        signed_in("POST", "/api/player/nick-unlocks/purchase", kPurchaseNotSignedIn, std::move(body)));
    if (answer)
        co_await copy_into_session(*answer, &copy_answered_cash);
    co_return answer;
}

asio::awaitable<Result<json::Value>> update_nick_style(NickStyleUpdate update) {
    json::Value body = json::Value::object();
    body["nick_color"] = text_or_null(update.nick_color);
    body["nick_effect"] = text_or_null(update.nick_effect);
    body["nick_font"] = text_or_null(update.nick_font);
    body["nick_prism_stops"] =
        update.nick_prism_stops ? json::Value(*update.nick_prism_stops) : json::Value(nullptr);
    auto answer =
        co_await send_for_json(signed_in("PATCH", "/api/player/nick-color", kNickNotSignedIn, std::move(body)));
    if (answer)
        co_await copy_into_session(*answer, &copy_answered_nick_style);
    co_return answer;
}

}  // namespace vtx::store
