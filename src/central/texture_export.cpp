/*
 * Chooses an account's skin and cape and writes them as PNG files into the folders meant for the
 * game's mod. Both choices try the library file named in the preferences, then the central
 * service; the skin goes on to the vendor's services and ends at the built-in default, while the
 * cape ends at none. An export collects names and pictures first and then does its writing in one
 * blocking job. A source that fails gives way to the next one, but a failed write ends the export
 * with an error.
 */
#include "central/texture_export.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/names.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "central/account_textures.hpp"
#include "central/default_skin.hpp"
#include "central/door.hpp"
#include "central/textures.hpp"
#include "config/outside_urls.hpp"
#include "config/paths.hpp"

namespace vtx::central {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A downloaded body of 63 bytes counts as no picture, one of 64 is accepted.
constexpr std::size_t kMinTextureBytes = 64;
// The vendor's profile answers are a few hundred bytes.
constexpr std::size_t kVendorAnswerLimit = 1024 * 1024;

// A JSON answer of the vendor's services, or none.
asio::awaitable<std::optional<json::Value>> vendor_json(std::shared_ptr<http::Client> client,
                                                        std::string url,
                                                        bool accept_json) {
    // A failed request, a status other than success and a body that is not JSON all end as none,
    // so callers cannot tell an unknown player from a network failure.
    http::Request request;
    request.url = std::move(url);
    request.max_body_bytes = kVendorAnswerLimit;
    if (accept_json)
        request.headers.emplace_back("Accept", "application/json");
    auto sent = co_await client->send(std::move(request));
    if (!sent || !sent->success())
        co_return std::nullopt;
    auto value = json::read<json::Value>(sent->body);
    if (!value)
        co_return std::nullopt;
    co_return std::move(*value);
}

// The skin address inside the first "textures" property of a session profile.
std::optional<std::string> skin_url_of_profile(const json::Value& profile) {
    // The expected shape is {"properties":[{"name":"textures","value":"..."}]}, where the value is
    // base64 of another JSON text that holds the address under textures, SKIN, url. Each level is
    // checked before it is read, because the answer comes from outside.
    if (!profile.is_object())
        return std::nullopt;
    const auto properties = profile.find("properties");
    if (properties == profile.end() || !properties->is_array())
        return std::nullopt;
    for (const json::Value& property : *properties) {
        if (!property.is_object())
            return std::nullopt;
        const auto name = property.find("name");
        if (name == property.end() || !name->is_string())
            return std::nullopt;
        // Properties with other names are passed over, but a malformed one met before "textures"
        // ends the search with none. The first "textures" property settles the result, whether or
        // not it holds an address.
        if (*name != "textures")
            continue;
        const auto value = property.find("value");
        if (value == property.end() || !value->is_string())
            return std::nullopt;
        auto decoded = base64::decode(value->get_ref<const std::string&>());
        if (!decoded)
            return std::nullopt;
        auto textures = json::read<json::Value>(*decoded);
        if (!textures)
            return std::nullopt;
        const json::Value::json_pointer pointer("/textures/SKIN/url");
        // contains is false when a step of the path is missing, so the pointer is followed only
        // where it leads to a value.
        if (!textures->contains(pointer) || !(*textures)[pointer].is_string())
            return std::nullopt;
        return (*textures)[pointer].get<std::string>();
    }
    return std::nullopt;
}

// Compares the paths as text, without touching the disk: "/a/b/../skins" equals "/a/skins", but
// two paths that meet through a link count as different.
bool same_folder(const fs::path& a, const fs::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

// The first occurrence keeps its place in the order. The scan is linear over the folders gathered
// so far.
void append_unique(std::vector<fs::path>& dirs, fs::path candidate) {
    if (std::ranges::none_of(dirs, [&](const fs::path& d) { return same_folder(d, candidate); }))
        dirs.push_back(std::move(candidate));
}

// For the log line: the names Ana and Bob become ["Ana", "Bob"].
std::string quoted_names(const std::vector<std::string>& names) {
    std::vector<std::string> quoted;
    for (const std::string& name : names)
        quoted.push_back(fmt::format("\"{}\"", name));
    return fmt::format("[{}]", fmt::join(quoted, ", "));
}

asio::awaitable<Result<void>> export_into(std::shared_ptr<http::Client> client,
                                              AuthSession session,
                                              std::optional<fs::path> game_dir,
                                              TextureContext context) {
    // names decides which files are written, one set for each name, while lookup is the single
    // name the vendor is asked about.
    const std::vector<std::string> names = texture_player_names(session);
    const std::string lookup = texture_player_name(session);
    const std::optional<AuthSession> owner = session;
    const std::string skin = co_await export_skin_bytes(client, owner, lookup);
    const std::optional<std::string> cape = co_await export_cape_bytes(client, owner);
    // The job owns copies of all it needs, so it does not depend on this coroutine's locals. The
    // folder list is built inside it, so the instance_skin_dirs callback runs in the blocking job
    // as well and has to be callable from there.
    auto write = [names, skin, cape, game_dir, context = std::move(context)] {
        return write_vtxcore_texture_files(vtxcore_skin_dirs(game_dir, context), names, skin, cape);
    };
    auto written = co_await runtime::blocking(std::move(write));
    if (!written)
        co_return written;
    // skin is logged as plain true because export_skin_bytes ends with the default picture and so
    // has no "none" result.
    log::info(kExportTarget, "VTXCore textures exportadas {}para {} (skin={}, cape={})",
              game_dir ? "" : "(global) ", quoted_names(names), true, cape.has_value());
    co_return Result<void>{};
}

}  // namespace

Result<void> write_file_creating_dirs(const fs::path& path, const std::optional<std::string>& bytes) {
    // No bytes means nothing to write: a success that does not even create the folder.
    if (!bytes)
        return {};
    // A bare file name has no parent and needs no folder.
    if (path.has_parent_path()) {
        if (auto created = atomic_file::create_dirs(path.parent_path()); !created) {
            return fail(fmt::format("Falha ao criar {}: {}",
                                               text::lossy_utf8(path.parent_path().string()),
                                               created.error().render()));
        }
    }
    // The game's mod may read the file at any moment: it sees the old picture or the new one.
    if (auto written = atomic_file::write_atomic(path, *bytes); !written) {
        return fail(
            fmt::format("Falha ao gravar {}: {}", text::lossy_utf8(path.string()), written.error().render()));
    }
    return {};
}

asio::awaitable<std::optional<std::string>> http_get_bytes(std::shared_ptr<http::Client> client,
                                                           std::string url) {
    // Addresses come from the central service and the vendor: only web addresses are fetched.
    if (!is_web_url(url))
        co_return std::nullopt;
    http::Request request;
    request.url = std::move(url);
    // Caps how much of an answer is accepted, since the address may point to a server outside the
    // central service.
    request.max_body_bytes = kTextureDownloadLimit;
    auto sent = co_await client->send(std::move(request));
    if (!sent || !sent->success() || sent->body.size() < kMinTextureBytes)
        co_return std::nullopt;
    co_return std::move(sent->body);
}

asio::awaitable<std::optional<std::string>> fetch_mojang_skin(std::shared_ptr<http::Client> client,
                                                              std::string name) {
    const std::string trimmed(text::trim_unicode(name));
    // Without a name there is no profile to ask for, so no request is sent.
    if (trimmed.empty())
        co_return std::nullopt;
    // The search takes three requests: the name gives an id, the id gives a session profile, and
    // the address inside that profile gives the picture. A miss at any stage ends with none. The
    // name is URL-encoded because it becomes part of the path.
    auto profile = co_await vendor_json(
        client,
        fmt::format("{}/users/profiles/minecraft/{}",
                    config::outside_url(config::OutsideService::vendor_profiles), text::url_encode(trimmed)),
        false);
    if (!profile || !profile->is_object())
        co_return std::nullopt;
    const auto id = profile->find("id");
    if (id == profile->end() || !id->is_string())
        co_return std::nullopt;
    // The id is text from a remote answer, so it is encoded as well before it enters the path.
    auto session =
        co_await vendor_json(client,
                             fmt::format("{}/session/minecraft/profile/{}",
                                         config::outside_url(config::OutsideService::vendor_sessions),
                                         text::url_encode(id->get_ref<const std::string&>())),
                             true);
    if (!session)
        co_return std::nullopt;
    auto url = skin_url_of_profile(*session);
    if (!url)
        co_return std::nullopt;
    // The address was read out of the vendor's answer, so it passes through the web-address,
    // size-limit and minimum-size checks there.
    auto bytes = co_await http_get_bytes(client, std::move(*url));
    if (bytes)
        log::info(kExportTarget, "Skin Mojang obtida via API para {}", trimmed);
    co_return bytes;
}

std::string texture_player_name(const AuthSession& session) {
    // The profile is stored exactly as received, so its shape is checked here. A game profile name
    // of " Ana " gives "Ana"; a missing, non-text or blank name falls back to the trimmed account
    // username.
    if (session.yggdrasil && session.yggdrasil->profile.is_object()) {
        const json::Value& profile = session.yggdrasil->profile;
        if (auto name = profile.find("name"); name != profile.end() && name->is_string()) {
            const std::string_view trimmed = text::trim_unicode(name->get_ref<const std::string&>());
            if (!trimmed.empty())
                return std::string(trimmed);
        }
    }
    return std::string(text::trim_unicode(session.player.username));
}

std::vector<std::string> texture_player_names(const AuthSession& session) {
    // The list has at least one entry, which makes front() valid below. The account username is
    // added only if it differs by more than ASCII case: "Ana" with "ana" gives one name, "Ana"
    // with "bob" gives two.
    std::vector<std::string> names{texture_player_name(session)};
    const std::string_view username = text::trim_unicode(session.player.username);
    if (!username.empty() && !text::ascii_iequals(username, names.front()))
        names.emplace_back(username);
    return names;
}

std::vector<fs::path> vtxcore_skin_dirs(const std::optional<fs::path>& game_dir,
                                        const TextureContext& context) {
    std::vector<fs::path> dirs;
    // For a game folder /d/instances/x/game this lists /d/instances/x/game/skins,
    // /d/instances/skins and /d/skins; the direct parent /d/instances/x is passed over. At the
    // root parent_path returns the same path, and a short relative path runs out to an empty one,
    // so both tests stop the climb.
    if (game_dir) {
        dirs.push_back(*game_dir / "skins");
        const fs::path p1 = game_dir->parent_path();
        const fs::path p2 = p1.parent_path();
        if (!p2.empty() && p2 != p1) {
            dirs.push_back(p2 / "skins");
            const fs::path p3 = p2.parent_path();
            if (!p3.empty() && p3 != p2)
                dirs.push_back(p3 / "skins");
        }
    }
    // These two are wanted with or without a game folder. The climb above may have listed them
    // already, as /d/skins when the data root is /d, hence the check for duplicates.
    append_unique(dirs, config::data_root() / "skins");
    append_unique(dirs, config::instances_dir() / "skins");
    // The callback is optional, and its folders come last.
    if (context.instance_skin_dirs) {
        for (fs::path& dir : context.instance_skin_dirs())
            append_unique(dirs, std::move(dir));
    }
    return dirs;
}

asio::awaitable<std::string> export_skin_bytes(std::shared_ptr<http::Client> client,
                                               std::optional<AuthSession> session,
                                               std::string lookup_name) {
    const ActiveTexturesPrefs prefs = active_textures_for(session);
    // The central service is asked before the library file is tried, so this wait takes place even
    // when the local file wins.
    auto info = co_await fetch_texture_info(TextureKind::skin);
    // The library is kept by username, so a preferred file needs a session. If it yields no bytes,
    // the search moves on to the central picture.
    if (prefs.active_skin_path && session) {
        if (auto bytes =
                read_library_png(TextureKind::skin, session->player.username, *prefs.active_skin_path))
            co_return std::move(*bytes);
    }
    // An absent has_skin counts as false. A failed download does not end the search; the vendor is
    // still tried.
    if (info && info->has_skin.value_or(false) && info->url) {
        if (auto bytes = co_await http_get_bytes(client, *info->url))
            co_return std::move(*bytes);
    }
    // This preference turns off the vendor step only; a library or central skin still comes first.
    if (!prefs.use_launcher_default_skin) {
        if (auto bytes = co_await fetch_mojang_skin(client, std::move(lookup_name)))
            co_return std::move(*bytes);
    }
    co_return std::string(default_skin_png());
}

asio::awaitable<std::optional<std::string>> export_cape_bytes(std::shared_ptr<http::Client> client,
                                                              std::optional<AuthSession> session) {
    // The order is the same as for the skin, but there is neither a vendor step nor a default
    // picture.
    const ActiveTexturesPrefs prefs = active_textures_for(session);
    auto info = co_await fetch_texture_info(TextureKind::cape);
    if (prefs.active_cape_path && session) {
        if (auto bytes =
                read_library_png(TextureKind::cape, session->player.username, *prefs.active_cape_path))
            co_return bytes;
    }
    // Nothing follows this source, so a download that fails is answered as none, just like an
    // account without a cape.
    if (info && info->has_cape.value_or(false) && info->url)
        co_return co_await http_get_bytes(client, *info->url);
    co_return std::nullopt;
}

Result<void> write_vtxcore_texture_files(const std::vector<fs::path>& dirs,
                                             const std::vector<std::string>& names,
                                             const std::string& skin,
                                             const std::optional<std::string>& cape) {
    for (const std::string& name : names) {
        // The name becomes a file name, so one that is not plain is skipped without an error. If
        // every name is skipped, the call succeeds and writes nothing.
        if (!names::is_plain_name(name))
            continue;
        for (const fs::path& dir : dirs) {
            // For Ana the files are Ana.png and Ana_cape.png in each folder; 2 names and 3 folders
            // make 6 skins. The first failure stops the whole run, and the files written before it
            // stay.
            if (auto written = write_file_creating_dirs(dir / (name + ".png"), skin); !written)
                return written;
            const fs::path cape_path = dir / (name + "_cape.png");
            if (cape) {
                if (auto written = write_file_creating_dirs(cape_path, cape); !written)
                    return written;
                continue;
            }
            // Without a cape, the file left by an earlier export is removed so that the old cape
            // does not stay in use. Having none to remove is the normal case, not an error.
            std::error_code ec;
            if (!fs::is_regular_file(cape_path, ec))
                continue;
            // A false result without an error means the file was already gone, which is the wanted
            // state.
            if (!fs::remove(cape_path, ec) && ec) {
                return fail(fmt::format("Falha ao remover {}: {}",
                                                   text::lossy_utf8(cape_path.string()), os_error_text(ec)));
            }
            log::info(kExportTarget, "Removido arquivo de textura obsoleto {}",
                      text::lossy_utf8(cape_path.string()));
        }
    }
    return {};
}

asio::awaitable<Result<void>> export_vtxcore_textures(std::shared_ptr<http::Client> client,
                                                          AuthSession session,
                                                          TextureContext context) {
    // Without a game folder only the data root, the instances folder and the callback's folders
    // are written, and the log line says "(global)".
    co_return co_await export_into(std::move(client), std::move(session), std::nullopt, std::move(context));
}

asio::awaitable<Result<void>> export_vtxcore_textures_for_game(std::shared_ptr<http::Client> client,
                                                                   AuthSession session,
                                                                   fs::path game_dir,
                                                                   TextureContext context) {
    // The given game folder and the folders found above it are written before the shared ones.
    co_return co_await export_into(std::move(client), std::move(session), std::move(game_dir),
                                   std::move(context));
}

}  // namespace vtx::central
