/*
 * Turns the paths of a pack's index into places in the local game folder, and tells which local
 * paths are tracked, belong to the player or must not be removed. The same tables serve
 * map_pack_destinations and map_tracked_root, so a tracked folder gets the same local name as the
 * files under it. The path tests at the end compare text only and never touch the disk.
 */
#include "sync/destinations.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.hpp"

namespace vtx::sync {
namespace {

// Compared with a whole first piece, case included: "servermods/a.jar" matches,
// "servermods2/a.jar" does not.
constexpr std::array<std::string_view, 3> kServerOnlyRoots = {"servermods", "serverconfig", "sharedconfig"};
constexpr std::array<std::string_view, 4> kPlayerFiles = {"options.txt", "optionsof.txt", "optionsnf.txt",
                                                          "servers.dat"};
constexpr std::array<std::string_view, 4> kPlayerFolders = {"config", "localconfig", "resourcepacks",
                                                            "shaderpacks"};
// The player's worlds and screenshots: a pack that ships a default world tracks `saves`, and every
// other world there would otherwise count as a file that left the pack.
constexpr std::array<std::string_view, 2> kNeverRemovedFolders = {"saves", "screenshots"};

struct MappedRoot {
    std::string_view from;
    std::string_view to;
};
// Names without a slash; the code that applies them checks for the "/" itself.
constexpr std::array<MappedRoot, 2> kMappedRoots = {
    {{"clientmods", "mods"}, {"shaderspacks", "shaderpacks"}}};

bool contains(std::span<const std::string_view> table, std::string_view name) {
    return std::ranges::find(table, name) != table.end();
}

// The text before the first "/", or all of it.
std::string_view first_piece(std::string_view path) {
    return path.substr(0, path.find('/'));
}

// True for an empty, "." or ".." piece, so "a//b", "a/" and "a/../b" are all bad, and so is an
// empty path.
bool has_bad_piece(std::string_view path) {
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('/', start);
        const std::string_view piece = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (piece.empty() || piece == "." || piece == "..")
            return true;
        if (end == std::string_view::npos)
            return false;
        start = end + 1;
    }
}

}  // namespace

Result<DestinationMap> map_pack_destinations(const PackIndex& index) {
    DestinationMap map;
    for (const auto& [key, file] : index.files) {
        auto invalid = [&key] { return failf("caminho inválido no índice: {}", key); };
        std::string_view path = text::trim_unicode(key);
        if (path.empty() || path.front() == '/' || path.find(':') != std::string_view::npos ||
            path.find('\\') != std::string_view::npos)
            return invalid();
        // Must run before has_bad_piece, which refuses ".". What stripping leaves is still checked
        // there: ".//a" becomes "/a", whose first piece is empty.
        while (path.starts_with("./"))
            path.remove_prefix(2);
        if (has_bad_piece(path))
            return invalid();
        // A NUL byte would cut the name short on its way to the file system.
        if (path.find('\0') != std::string_view::npos)
            return invalid();

        // Skipped only after the checks above, so a malformed server-only path still fails the
        // whole map.
        if (contains(kServerOnlyRoots, first_piece(path)))
            continue;
        std::string dest(path);
        for (const MappedRoot& root : kMappedRoots) {
            // The "/" keeps "clientmodsx/a.jar" from matching; the size test makes reading that
            // character valid.
            if (path.starts_with(root.from) && path.size() > root.from.size() &&
                path[root.from.size()] == '/') {
                // The rest keeps its slash: "clientmods/a.jar" becomes "mods" plus "/a.jar".
                dest = fmt::format("{}{}", root.to, path.substr(root.from.size()));
                break;
            }
        }
        // Keeps the path as the index has it, trimmed and without "./", beside the mapped one used
        // as key.
        PackTarget target{std::string(path), file.sha1, file.size};
        auto [it, inserted] = map.try_emplace(dest, std::move(target));
        // "clientmods/a.jar" and "mods/a.jar" both land on "mods/a.jar". The first entry stays in
        // the map, so the error can name both.
        if (!inserted) {
            return failf("manifest possui dois arquivos para o mesmo destino local: {} e {}",
                         it->second.index_path, path);
        }
    }
    return map;
}

// Expects a bare root: "clientmods" gives "mods", but "clientmods/a.jar" comes back unchanged.
std::optional<std::string> map_tracked_root(std::string_view name) {
    if (contains(kServerOnlyRoots, name))
        return std::nullopt;
    for (const MappedRoot& root : kMappedRoots)
        if (name == root.from)
            return std::string(root.to);
    return std::string(name);
}

// Keeps the index's order and any repeats: "clientmods" and "mods" give "mods" twice.
std::vector<std::string> tracked_roots(const PackIndex& index) {
    std::vector<std::string> out;
    for (const std::string& entry : index.tracked)
        if (auto mapped = map_tracked_root(entry))
            out.push_back(std::move(*mapped));
    return out;
}

// An entry covers a path as its first folder or as the exact path; "config/a" does not cover
// "config/a/b.txt".
bool is_tracked_path(std::string_view path, std::span<const std::string> tracked) {
    const std::string_view first = first_piece(path);
    return std::ranges::any_of(tracked, [&](const std::string& t) { return t == first; }) ||
           std::ranges::any_of(tracked, [&](const std::string& t) { return t == path; });
}

bool is_player_owned_path(std::string_view path) {
    if (contains(kPlayerFiles, path))
        return true;
    // A folder name alone is not enough: "config/a.toml" is the player's, a bare "config" is not.
    return path.find('/') != std::string_view::npos && contains(kPlayerFolders, first_piece(path));
}

bool is_never_removed_path(std::string_view path) {
    return path.find('/') != std::string_view::npos && contains(kNeverRemovedFolders, first_piece(path));
}

}  // namespace vtx::sync
