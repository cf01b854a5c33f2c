/*
 * Fills in a ClientMeta in place and then reads the class path from it. The merge puts the
 * loader's values over those already there, the asset index look-up supplies one only where none
 * exists, and the class path is built from the merged library list. The merge must therefore run
 * before build_library_classpath, or the loader's jars are missing from the result.
 */
#include "game/forge_merge.hpp"

#include <iterator>
#include <system_error>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "game/libraries.hpp"
#include "game/rules.hpp"
#include "game/version_fetch.hpp"

namespace vtx::game {

void merge_forge_version_json(ClientMeta& meta, const std::filesystem::path& game_dir) {
    auto bytes = atomic_file::read_file(game_dir / "bin" / "version.json", http::kDefaultMaxBodyBytes);
    // A file that cannot be read is passed over in silence, while one that is read but does not
    // parse is logged below.
    if (!bytes)
        return;
    auto loader = parse_client_meta(*bytes);
    if (!loader) {
        log::warn(kLaunchTarget, "Falha ao parsear version.json, ignorando-o.");
        return;
    }
    log::info(kLaunchTarget, "Mesclando version.json (Forge) com client_meta...");
    if (!loader->main_class.empty())
        meta.main_class = std::move(loader->main_class);
    // The loader's arguments replace the whole value; the two sets are not joined.
    if (loader->arguments)
        meta.arguments = std::move(loader->arguments);
    if (loader->minecraft_arguments)
        meta.minecraft_arguments = std::move(loader->minecraft_arguments);
    // Order matters because Java loads a class from the first jar that has it. Loader libraries
    // [A, B] and existing [C] become [A, B, C], so the loader's copy of a class wins.
    std::vector<Library> libraries = std::move(loader->libraries);
    libraries.insert(libraries.end(), std::make_move_iterator(meta.libraries.begin()),
                     std::make_move_iterator(meta.libraries.end()));
    meta.libraries = std::move(libraries);
}

boost::asio::awaitable<void> resolve_asset_index(ClientMeta& meta,
                                                 std::string game_version,
                                                 http::Client& client) {
    if (meta.asset_index)
        co_return;
    log::info(kLaunchTarget, "Manifest não possui assetIndex. Buscando do Mojang para mc_version={}...",
              game_version);
    auto manifest = co_await load_version_manifest(client);
    if (!manifest)
        co_return;
    const VersionEntry* entry = find_version(*manifest, game_version);
    if (entry == nullptr)
        co_return;
    auto vendor = co_await fetch_client_meta(client, entry->url, entry->sha1);
    if (!vendor)
        co_return;
    // Only the asset index is taken; the rest of the vendor's metadata is dropped, so values
    // merged from a loader stay as they are.
    meta.asset_index = std::move(vendor->asset_index);
}

std::vector<std::filesystem::path> build_library_classpath(const ClientMeta& meta) {
    std::vector<std::filesystem::path> classpath;
    for (const Library& library : meta.libraries) {
        if (!library_allowed(library, kOsName) || library.natives)
            continue;
        // A path refused for leaving the libraries folder was refused by the download as well.
        auto path = library_jar_path(library);
        // Two cases are skipped here: the path was refused with an error, or the library has no
        // jar path at all.
        if (!path || !*path)
            continue;
        // With an error code, exists() answers false instead of throwing, so a jar that cannot be
        // checked is left out like a missing one.
        std::error_code ec;
        if (!std::filesystem::exists(**path, ec))
            continue;
        classpath.push_back(std::move(**path));
    }
    return classpath;
}

}  // namespace vtx::game
