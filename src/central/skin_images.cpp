/*
 * Answers skins and capes as PNG data URLs for the pages. The signed-in player's skin and cape go
 * through the same functions as the export, so a page shows what an export would write; the lookup
 * by uuid needs no session. Without a client or a successful download the answer is the built-in
 * default skin or no cape, and the calls that return a Result fail only when load_signed_in does.
 */
#include "central/skin_images.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "central/default_skin.hpp"
#include "central/door.hpp"
#include "central/skin_library.hpp"
#include "central/texture_export.hpp"

namespace vtx::central {
namespace {

namespace asio = boost::asio;

// Null when there are no central clients; each caller tests for that before it sends a request.
std::shared_ptr<http::Client> general_or_none() {
    auto clients = central_clients();
    return clients ? clients->general : nullptr;
}

}  // namespace

std::optional<std::string> normalize_player_uuid(std::string_view text) {
    std::string out;
    for (char c : text::trim_unicode(text)) {
        if (c != '-')
            out.push_back(c);
    }
    out = text::ascii_lower(out);
    const bool hex =
        std::ranges::all_of(out, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    // The length is taken after the hyphens are gone, so the usual 36-character form with 4
    // hyphens comes to 32 and passes.
    if (out.size() != 32 || !hex)
        return std::nullopt;
    return out;
}

asio::awaitable<Result<std::string>> own_skin_data_url() {
    auto session = co_await load_signed_in();
    if (!session)
        co_return fail(std::move(session.error()));
    auto client = general_or_none();
    if (!client)
        co_return png_data_url(default_skin_png());
    const std::string username = session->player.username;
    // The username is copied first because this move empties the session.
    const std::optional<AuthSession> owner = std::move(*session);
    const std::string bytes = co_await export_skin_bytes(client, owner, username);
    co_return png_data_url(bytes);
}

asio::awaitable<std::optional<std::string>> own_cape_data_url() {
    auto client = general_or_none();
    if (!client)
        co_return std::nullopt;
    // The local cape belongs to an account: without a stored session there is none.
    auto loaded = co_await load_session_async();
    // A failed load counts as no session.
    std::optional<AuthSession> session = loaded ? std::move(*loaded) : std::nullopt;
    auto bytes = co_await export_cape_bytes(client, std::move(session));
    if (!bytes)
        co_return std::nullopt;
    co_return png_data_url(*bytes);
}

asio::awaitable<std::string> skin_data_url_by_uuid(std::string uuid, std::optional<std::string> username) {
    // A blank name becomes none, which turns off the vendor lookup below.
    if (username && text::trim_unicode(*username).empty())
        username.reset();
    const auto normalized = normalize_player_uuid(uuid);
    auto client = general_or_none();
    if (!normalized || !client)
        co_return png_data_url(default_skin_png());
    std::string skin_url = co_await central_url_async(fmt::format("/textures/skin/{}.png", *normalized));
    auto skin = co_await http_get_bytes(client, std::move(skin_url));
    if (!skin)
        co_return png_data_url(default_skin_png());
    std::string default_url = co_await central_url_async("/textures/default_skin.png");
    auto central_default = co_await http_get_bytes(client, std::move(default_url));
    // The central service answers its default for a player without a skin of their own there: the
    // vendor may know the player's real skin.
    if (central_default && *central_default == *skin && username) {
        // If the vendor has nothing, the central default already held in skin is answered.
        if (auto vendor = co_await fetch_mojang_skin(client, *username))
            skin = std::move(vendor);
    }
    co_return png_data_url(*skin);
}

asio::awaitable<Result<std::optional<std::string>>> own_mojang_skin() {
    auto session = co_await load_signed_in();
    if (!session)
        co_return fail(std::move(session.error()));
    auto client = general_or_none();
    if (!client)
        co_return std::optional<std::string>();
    // An empty optional means that no vendor skin was obtained; an error means that no signed-in
    // session could be loaded.
    co_return co_await fetch_mojang_skin(client, session->player.username);
}

}  // namespace vtx::central
