// The player's choice of local skin and cape (active_textures.json in the data folder) and the
// account's library folders it points into.
//
// The file keeps its three members for every reader; a fourth, `account`, says whose choice it is.
// A choice is used only for that account, and only through a path that leads to a PNG file directly
// inside the account's own library folder (links resolved), so nothing else on disk reaches the
// export or a page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "central/door.hpp"
#include "central/session.hpp"

namespace vtx::central {

inline constexpr std::string_view kActiveTexturesName = "active_textures.json";

struct ActiveTexturesPrefs {
    std::optional<std::string> active_skin_path;
    std::optional<std::string> active_cape_path;
    bool use_launcher_default_skin = false;
    friend bool operator==(const ActiveTexturesPrefs&, const ActiveTexturesPrefs&) = default;
};

// The file's record: the choice and its owner (none in files written before owners were kept).
struct StoredActiveTextures {
    std::optional<std::string> active_skin_path;
    std::optional<std::string> active_cape_path;
    bool use_launcher_default_skin = false;
    std::optional<std::string> account;
};

enum class TextureKind { skin, cape };

// "skins" or "capes".
[[nodiscard]] std::string_view library_name(TextureKind kind) noexcept;

// Whose a choice is: the player's uuid, or the username for a record without one.
[[nodiscard]] std::string account_key(const PlayerInfo& player);

// `{data}/skins/{username}` or `{data}/capes/{username}`, not created; none for a username that is
// not a plain file name (it would lead out of the library).
[[nodiscard]] std::optional<std::filesystem::path> library_path(TextureKind kind, std::string_view username);

// The stored file's record, or the defaults when it is missing or not a valid record; never fails.
[[nodiscard]] StoredActiveTextures read_stored_active_textures();
// The stored choice as it is (owner left out).
[[nodiscard]] ActiveTexturesPrefs read_active_textures();

// The choice that applies to `session`'s account: the defaults when another account made it; a path
// is kept only when it leads to a PNG file directly inside that account's library folder. Without a
// session no path applies.
[[nodiscard]] ActiveTexturesPrefs active_textures_for(const std::optional<AuthSession>& session);

// The bytes of an active texture file, when `path` passes the rule above for `username` (and the file
// is a non-empty PNG of at most a few megabytes); none otherwise.
[[nodiscard]] std::optional<std::string> read_library_png(TextureKind kind,
                                                          std::string_view username,
                                                          const std::string& path);

// auth_save_active_textures: both paths replaced by the given ones (a blank one clears), the flag
// only when given; the owner is the signed-in account (none without a session). Written atomically,
// two-space JSON without a final line break.
[[nodiscard]] Result<void> save_active_textures(const std::optional<std::string>& skin_path,
                                                    const std::optional<std::string>& cape_path,
                                                    std::optional<bool> use_launcher_default_skin,
                                                    const std::optional<AuthSession>& session);

}  // namespace vtx::central

template <>
struct vtx::json::Record<vtx::central::ActiveTexturesPrefs> {
    using T = vtx::central::ActiveTexturesPrefs;
    static constexpr std::string_view name = "ActiveTexturesPrefs";
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields =
        std::make_tuple(json::field("active_skin_path", &T::active_skin_path, D),
                        json::field("active_cape_path", &T::active_cape_path, D),
                        json::field("use_launcher_default_skin", &T::use_launcher_default_skin, D));
};

template <>
struct vtx::json::Record<vtx::central::StoredActiveTextures> {
    using T = vtx::central::StoredActiveTextures;
    static constexpr std::string_view name = "ActiveTexturesPrefs";
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields =
        std::make_tuple(json::field("active_skin_path", &T::active_skin_path, D),
                        json::field("active_cape_path", &T::active_cape_path, D),
                        json::field("use_launcher_default_skin", &T::use_launcher_default_skin, D),
                        json::field("account", &T::account, D));
};
