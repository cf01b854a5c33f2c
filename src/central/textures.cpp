/*
 * Keeps the player's choice of local skin and cape in one JSON file and decides which of its paths
 * may be used. Saving reads the old record, changes it and writes it back whole, stamped with the
 * signed-in account's key. Reading for a session compares that key first, then opens each path as
 * a library picture and drops those that fail. Nothing is cached, so a picture deleted after the
 * save stops applying at the next read.
 */
#include "central/textures.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/names.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"

namespace vtx::central {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// Far above any skin or cape picture, far below what would hurt in a data URL.
constexpr std::size_t kTextureFileLimit = 4 * 1024 * 1024;

fs::path active_textures_path() {
    return config::data_root() / kActiveTexturesName;
}

// A path of blanks alone becomes none. Any other is returned untouched, outer spaces included,
// since the trimming serves only the test.
std::optional<std::string> kept_path(const std::optional<std::string>& given) {
    if (!given || text::trim_unicode(*given).empty())
        return std::nullopt;
    return given;
}

}  // namespace

std::string_view library_name(TextureKind kind) noexcept {
    return kind == TextureKind::skin ? "skins" : "capes";
}

std::string account_key(const PlayerInfo& player) {
    return player.uuid.empty() ? player.username : player.uuid;
}

std::optional<fs::path> library_path(TextureKind kind, std::string_view username) {
    if (!names::is_plain_name(username))
        return std::nullopt;
    return config::data_root() / library_name(kind) / fs::path(std::string(username));
}

StoredActiveTextures read_stored_active_textures() {
    const fs::path path = active_textures_path();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return {};
    auto text = atomic_file::read_file(path);
    if (!text)
        return {};
    auto stored = json::read<StoredActiveTextures>(*text);
    return stored ? *stored : StoredActiveTextures{};
}

ActiveTexturesPrefs read_active_textures() {
    StoredActiveTextures stored = read_stored_active_textures();
    return {std::move(stored.active_skin_path), std::move(stored.active_cape_path),
            stored.use_launcher_default_skin};
}

std::optional<std::string> read_library_png(TextureKind kind,
                                            std::string_view username,
                                            const std::string& path) {
    const auto library = library_path(kind, username);
    if (!library)
        return std::nullopt;
    std::error_code ec;
    // Both sides are resolved before they are compared, so neither `..` nor a link hides where a
    // file lies; canonical also fails for a path that does not exist. With the library
    // /d/skins/ana, /d/skins/ana/a.png passes, but /d/skins/ana/old/b.png has the parent
    // /d/skins/ana/old and is refused.
    const fs::path real_library = fs::canonical(*library, ec);
    if (ec)
        return std::nullopt;
    const fs::path real_file = fs::canonical(fs::path(path), ec);
    if (ec || real_file.parent_path() != real_library || real_file.extension() != ".png")
        return std::nullopt;
    auto bytes = atomic_file::read_file(real_file, kTextureFileLimit);
    // The extension is only a name, so the content must also begin with the eight signature bytes;
    // an empty file fails here too.
    if (!bytes || !bytes->starts_with(kPngSignature))
        return std::nullopt;
    return std::move(*bytes);
}

ActiveTexturesPrefs active_textures_for(const std::optional<AuthSession>& session) {
    const StoredActiveTextures stored = read_stored_active_textures();
    // A record without an owner is let through for whoever is signed in, though its paths must
    // still pass the library check below. Another owner's record gives plain defaults, its flag
    // included.
    if (session && stored.account && *stored.account != account_key(session->player))
        return {};
    ActiveTexturesPrefs prefs{std::nullopt, std::nullopt, stored.use_launcher_default_skin};
    if (!session)
        return prefs;
    const std::string& username = session->player.username;
    // The whole picture is read just to prove the path usable; the bytes are dropped and only the
    // path is kept.
    if (stored.active_skin_path && read_library_png(TextureKind::skin, username, *stored.active_skin_path))
        prefs.active_skin_path = stored.active_skin_path;
    if (stored.active_cape_path && read_library_png(TextureKind::cape, username, *stored.active_cape_path))
        prefs.active_cape_path = stored.active_cape_path;
    return prefs;
}

Result<void> save_active_textures(const std::optional<std::string>& skin_path,
                                      const std::optional<std::string>& cape_path,
                                      std::optional<bool> use_launcher_default_skin,
                                      const std::optional<AuthSession>& session) {
    StoredActiveTextures stored = read_stored_active_textures();
    stored.active_skin_path = kept_path(skin_path);
    stored.active_cape_path = kept_path(cape_path);
    if (use_launcher_default_skin)
        stored.use_launcher_default_skin = *use_launcher_default_skin;
    stored.account = session ? std::optional(account_key(session->player)) : std::nullopt;

    const fs::path path = active_textures_path();
    if (auto created = atomic_file::create_dirs(path.parent_path()); !created)
        return fail(fmt::format("Falha ao criar pasta: {}", created.error().render()));
    const std::string text = json::to_pretty(json::to_value(stored));
    if (auto written = atomic_file::write_atomic(path, text); !written)
        return fail(fmt::format("Falha ao gravar active_textures: {}", written.error().render()));
    return {};
}

}  // namespace vtx::central
