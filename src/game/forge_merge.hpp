// Completing a version's metadata for one pack: the loader's version.json laid over the vanilla
// metadata, an asset index borrowed from the vendor's metadata of the same game version, and the
// libraries turned into the jar files of the class path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http.hpp"
#include "game/version_meta.hpp"

namespace vtx::game {

inline constexpr std::string_view kLaunchTarget = "vantorix_lib::core::launch";

// Reads bin/version.json of the game folder, when there is one that parses, and lays it over `meta`:
// its main class (when not empty), its arguments and minecraftArguments (when given), and its
// libraries ahead of the vanilla ones. Never fails; an unreadable file changes nothing.
void merge_forge_version_json(ClientMeta& meta, const std::filesystem::path& game_dir);

// When `meta` has no asset index: the one of the vendor's version JSON of `game_version` (found in
// the manifest, checked against the manifest's SHA-1). Never fails; a failed look-up changes nothing.
[[nodiscard]] boost::asio::awaitable<void> resolve_asset_index(ClientMeta& meta,
                                                               std::string game_version,
                                                               http::Client& client);

// The jars of the class path, in the order of `libraries` (duplicates kept): each library that
// applies to this system and is no natives library, at the place its download keeps it
// (library_jar_path), when that file is there. Logs nothing; a missing jar is left out.
[[nodiscard]] std::vector<std::filesystem::path> build_library_classpath(const ClientMeta& meta);

}  // namespace vtx::game
