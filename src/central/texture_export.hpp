// The skin and cape the signed-in player wears, written as "{name}.png" and "{name}_cape.png" into
// every folder the companion mod reads (`skins` folders of the data folder, of `instances` and of
// every installed instance's game folder), and the downloads that the skin lookups share: a plain
// texture download and the lookup of a player's skin at the game vendor's services.
//
// The export never fails because a source is missing or unreachable: the built-in default skin is
// the last resort. It fails only on a file-system error.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http.hpp"
#include "central/door.hpp"
#include "central/session.hpp"
#include "central/yggdrasil.hpp"

namespace vtx::central {

inline constexpr std::string_view kExportTarget = "vantorix_lib::core::vtxcore_textures";

// What the export needs to know of the rest of the launcher, given by its caller: the `skins` folder
// inside every installed instance's game folder (in the instance list's order), and the games running
// now. Either may be empty: no instance folder, no game running.
struct TextureContext {
    std::function<std::vector<std::filesystem::path>()> instance_skin_dirs;
    RunningGames running_games;
};

// The bound of a texture download: far above any skin or cape picture.
inline constexpr std::size_t kTextureDownloadLimit = 4 * 1024 * 1024;

// Creates the parent folders and replaces the file atomically; nothing to write is a success.
// "Falha ao criar {folder}: {}" / "Falha ao gravar {file}: {}".
[[nodiscard]] Result<void> write_file_creating_dirs(const std::filesystem::path& path,
                                                        const std::optional<std::string>& bytes);

// A GET of an http(s) address without a token; none for another scheme, a failure, a status outside
// 2xx, a body under 64 bytes or above the download limit.
[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> http_get_bytes(
    std::shared_ptr<http::Client> client,
    std::string url);

// The player's skin at the game vendor (profile by name, then the session's textures property);
// none on any failure.
[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> fetch_mojang_skin(
    std::shared_ptr<http::Client> client,
    std::string name);

// The in-game name (the game session profile's "name"), else the username; trimmed.
[[nodiscard]] std::string texture_player_name(const AuthSession& session);
// That name, and the username when it differs ignoring ASCII case.
[[nodiscard]] std::vector<std::string> texture_player_names(const AuthSession& session);

// The export folders in order, without duplicates (separators and repeated ones aside).
[[nodiscard]] std::vector<std::filesystem::path> vtxcore_skin_dirs(
    const std::optional<std::filesystem::path>& game_dir,
    const TextureContext& context);

// The skin the player wears: the active local file, the account skin, the vendor skin by
// `lookup_name` (unless the launcher default is preferred), the built-in default skin.
[[nodiscard]] boost::asio::awaitable<std::string> export_skin_bytes(std::shared_ptr<http::Client> client,
                                                                    std::optional<AuthSession> session,
                                                                    std::string lookup_name);
// The cape: the active local file, the account cape, or none.
[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> export_cape_bytes(
    std::shared_ptr<http::Client> client,
    std::optional<AuthSession> session);

// Every name's skin (and cape, or the removal of a stale cape file) into every folder; the first
// error ends it. A name that is not a plain file name is passed over.
[[nodiscard]] Result<void> write_vtxcore_texture_files(const std::vector<std::filesystem::path>& dirs,
                                                           const std::vector<std::string>& names,
                                                           const std::string& skin,
                                                           const std::optional<std::string>& cape);

[[nodiscard]] boost::asio::awaitable<Result<void>>
export_vtxcore_textures(std::shared_ptr<http::Client> client, AuthSession session, TextureContext context);
[[nodiscard]] boost::asio::awaitable<Result<void>> export_vtxcore_textures_for_game(
    std::shared_ptr<http::Client> client,
    AuthSession session,
    std::filesystem::path game_dir,
    TextureContext context);

}  // namespace vtx::central
