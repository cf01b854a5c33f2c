// Which local file each published path becomes, which top-level names the pack owns, and which
// local files belong to the player. Paths are relative to the game folder, "/"-separated, and
// compared as exact bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "sync/pack_index.hpp"

namespace vtx::sync {

struct PackTarget {
    std::string index_path;  // the published path, cleaned
    std::string sha1;
    std::uint64_t size = 0;
    friend bool operator==(const PackTarget&, const PackTarget&) = default;
};

// Destination path → target.
using DestinationMap = std::map<std::string, PackTarget>;

// One destination per accepted index file, every one inside the game folder. Fails (plain
// message) with "caminho inválido no índice: {}" or "manifest possui dois arquivos para o mesmo
// destino local: {} e {}"; never answers part of a map.
[[nodiscard]] Result<DestinationMap> map_pack_destinations(const PackIndex& index);

// The local top-level name a tracked entry stands for; nothing for the server-only roots.
[[nodiscard]] std::optional<std::string> map_tracked_root(std::string_view name);

// The index's tracked list through map_tracked_root, dropped entries left out, order kept.
[[nodiscard]] std::vector<std::string> tracked_roots(const PackIndex& index);

[[nodiscard]] bool is_tracked_path(std::string_view path, std::span<const std::string> tracked);

[[nodiscard]] bool is_player_owned_path(std::string_view path);

// A file under `saves/` or `screenshots/`: a sync adds and updates the ones the index names, and
// removes none of them.
[[nodiscard]] bool is_never_removed_path(std::string_view path);

}  // namespace vtx::sync
