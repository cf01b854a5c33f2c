/*
 * Installs a pack in two layers, first its own folder brought up to its index by the sync step,
 * then the shared game files of the version that folder names, and also takes a pack away again.
 * The on-disk instance record ties the stages together: it is saved before the sync, rebuilt after
 * it and completed once the game files are in place. The three command flows at the end check the
 * id, take the pack-operation permit and keep it while they await the core coroutines, which take
 * none themselves. File, settings and registry work that may be slow is mostly handed to the
 * blocking pool.
 */
#include "launch/installation.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"
#include "config/settings.hpp"
#include "game/assets.hpp"
#include "game/forge_merge.hpp"
#include "game/instance_runtime.hpp"
#include "game/libraries.hpp"
#include "game/natives.hpp"
#include "game/rules.hpp"
#include "game/version_fetch.hpp"
#include "game/version_meta.hpp"
#include "launch/discord_presence.hpp"
#include "launch/pack_operation_permit.hpp"
#include "packs/catalogue.hpp"
#include "packs/manifest_fetch.hpp"
#include "packs/resources.hpp"
#include "social/presence.hpp"
#include "sync/instance_sync.hpp"
#include "sync/progress.hpp"

namespace vtx::launch {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The percentages given here rise along the installation: 5, 15, 25, 35, 50, 60, 70, 100. A pack
// with its own version files skips 25, 35 and 60, and metadata without an asset index skips 70, so
// a listener must accept gaps. The "error" stage goes back to 0.
void report_install_stage(const events::Sink& sink,
                          std::string_view stage,
                          std::uint8_t percent,
                          std::string_view message) {
    sync::report_install_progress(sink, stage, percent, message);
}

// Splits the clock into whole seconds and the nanoseconds left over: 1.25 s after the epoch gives
// 1 and 250000000. Flooring keeps the remainder between 0 and 999999999 even for a clock set
// before the epoch, where -0.25 s gives -1 and 750000000. A time that cannot be formatted becomes
// an empty string and does not stop the installation.
std::string install_time_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return packs::utc_timestamp(seconds.count(), nanos.count()).value_or(std::string());
}

// The record an installation starts from; `index_url` as the caller gives it.
packs::Instance fresh_instance(const packs::VTXPackDefinition& pack, std::string index_url) {
    packs::Instance record;
    record.id = pack.id;
    record.name = pack.name;
    record.pack_version = pack.version;
    record.source_url = pack.url;
    record.index_url = std::move(index_url);
    record.installed_at = install_time_now();
    record.icon = pack.icon;
    record.changelog = pack.changelog;
    return record;
}

// The record the sync starts from. A pack installed before keeps its record, only without its
// revision so that the sync runs in full: its player-file baseline, base archive digest and game
// version stay until the sync has succeeded, and a failed one leaves them as they were (without
// the baseline, every pack file under the player's folders would count as the player's).
packs::Instance record_for_sync(const packs::VTXPackDefinition& pack, const std::string& index_link) {
    // A record that cannot be loaded, for whatever reason, counts as no earlier installation.
    auto installed = packs::load_instance(pack.id);
    if (!installed)
        return fresh_instance(pack, index_link);
    installed->id = pack.id;  // the folder it is saved in
    installed->pack_revision.reset();
    return std::move(*installed);
}

// Once the sync has succeeded the record starts over as a fresh installation's, with what the sync
// stored: the revision, the link, the base archive digest and the player-file baseline.
packs::Instance installed_record(const packs::VTXPackDefinition& pack, const std::string& index_link) {
    packs::Instance record = fresh_instance(pack, index_link);
    // If the record cannot be read back, the fresh one stands with the caller's link and no
    // revision. The game version is not carried over here; install_modpack sets it once it has
    // read it from the synced folder.
    if (auto synced = packs::load_instance(pack.id)) {
        record.index_url = std::move(synced->index_url);
        record.pack_revision = std::move(synced->pack_revision);
        record.bin_sha1 = std::move(synced->bin_sha1);
        record.pack_files = std::move(synced->pack_files);
        record.pack_files_migrated = synced->pack_files_migrated;
    }
    return record;
}

// The catalogue's pack of exactly this id.
asio::awaitable<Result<packs::VTXPackDefinition>> find_catalogue_pack(http::Client& client,
                                                                      const std::string& pack_id) {
    // Loading the settings runs on the blocking pool so that the coroutine's thread is not held
    // up; they decide which manifest address is asked.
    auto work = [] { return config::Settings::load(); };
    auto settings = co_await runtime::blocking(std::move(work));
    if (!settings)
        co_return fail(std::move(settings.error()));
    auto text = co_await packs::fetch_manifest_text(client, packs::resolve_manifest_url(*settings));
    if (!text)
        co_return fail(std::move(text.error()));
    auto manifest = packs::parse_manifest(*text);
    if (!manifest)
        co_return fail(std::move(manifest.error()));
    std::vector<packs::VTXPackDefinition> offered = packs::manifest_pack_list(*manifest);
    for (auto& pack : offered) {
        // The comparison is exact, case included, and the first match wins. The entry can be moved
        // out because the list is local and the function returns at once.
        if (pack.id == pack_id)
            co_return std::move(pack);
    }
    co_return failf("Pack {} não encontrado no manifest", pack_id);
}

// The error_code overload does not throw: a path that cannot be examined reads as absent. Links
// are followed, so a link to a regular file counts as present.
bool install_file_present(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool install_folder_present(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A pack brings its own version files when its `bin` holds the version's JSON, the client jar and
// the natives folder.
bool brings_own_version_files(const fs::path& bin, const std::string& version) {
    // For version "1.7.10" this asks for 1.7.10.json, minecraft.jar and the natives folder, all
    // inside `bin`. If one of the three is missing, the pack is treated as bringing none and the
    // published version files are fetched.
    return install_file_present(bin / (version + ".json")) && install_file_present(bin / "minecraft.jar") &&
           install_folder_present(bin / "natives");
}

// Read and parse failures get different prefixes, so the text shown tells a missing or unreadable
// file from a malformed one.
Result<game::ClientMeta> read_bundled_meta(const fs::path& file) {
    auto bytes = atomic_file::read_file(file);
    if (!bytes)
        return failf("Falha ao ler manifest bundled: {}", bytes.error().render());
    auto meta = game::parse_client_meta(*bytes);
    if (!meta)
        return failf("Falha ao parsear manifest bundled: {}", meta.error().render());
    return meta;
}

asio::awaitable<Result<game::ClientMeta>> fetch_vendor_meta(const events::Sink& sink,
                                                            http::Client& client,
                                                            const std::string& version) {
    report_install_stage(sink, "fetching_mc_meta", 25, fmt::format("Buscando Minecraft {}...", version));
    auto manifest = co_await game::load_version_manifest(client);
    if (!manifest)
        co_return fail(std::move(manifest.error()));
    // The entry points into `manifest`, which therefore has to stay alive, unmoved, until the
    // fetch below has finished; the coroutine frame keeps it.
    const game::VersionEntry* entry = game::find_version(*manifest, version);
    if (entry == nullptr)
        co_return failf("Versão {} não encontrada no manifest do Mojang", version);
    co_return co_await game::fetch_client_meta(client, entry->url, entry->sha1);
}

// The shared game files of `version`: client jar, libraries, natives (those three skipped for a pack
// that brings its own) and assets.
asio::awaitable<Result<void>> fetch_game_files(const events::Sink& sink,
                                               http::Client& client,
                                               const game::ClientMeta& meta,
                                               const std::string& version,
                                               bool own_files) {
    if (!own_files) {
        report_install_stage(sink, "downloading_client", 35, "Baixando Minecraft client.jar...");
        // Metadata that names no client download is not an error: the jar is left out and the
        // installation goes on.
        if (meta.downloads && meta.downloads->client) {
            auto jar_path = config::client_jar_path(version);
            if (!jar_path)
                co_return fail(std::move(jar_path.error()));
            auto jar = co_await game::ensure_library(client, *meta.downloads->client, *jar_path);
            if (!jar)
                co_return fail(std::move(jar.error()));
        }
    }
    // Runs for packs with their own version files as well: `own_files` only leaves out the client
    // jar and the natives.
    report_install_stage(sink, "downloading_libraries", 50, "Baixando libraries...");
    // Single failures are logged there; the launch checks what is missing.
    (void)co_await game::download_libraries(client, meta.libraries, std::string(game::kOsName));
    if (!own_files) {
        report_install_stage(sink, "extracting_natives", 60, "Extraindo natives...");
        // The job gets its own copies of the library list and the version, so it does not depend
        // on references held by the coroutine.
        auto work = [libraries = meta.libraries, version] {
            return game::extract_natives(libraries, version);
        };
        if (auto natives = co_await runtime::blocking(std::move(work)); !natives)
            co_return fail(std::move(natives.error()));
    }
    if (meta.asset_index) {
        report_install_stage(sink, "downloading_assets", 70, "Baixando assets...");
        // A missing index ends the installation, because without it there is no list of assets to
        // fetch. The result of downloading the assets themselves is ignored.
        auto index = co_await game::load_asset_index(client, *meta.asset_index);
        if (!index)
            co_return fail(std::move(index.error()));
        (void)co_await game::download_assets(client, std::move(*index));
    }
    co_return Result<void>{};
}

// Whether the pack's game runs; the registry may be held by a stop for seconds.
asio::awaitable<bool> pack_game_running(const std::string& pack_id) {
    auto work = [pack_id] { return game::is_instance_running(pack_id); };
    co_return co_await runtime::blocking(std::move(work));
}

// Returning the bare unexpected lets flows with different result types share one refusal, since it
// converts to a Result of any value type.
std::unexpected<Error> permit_busy() {
    return fail(std::string(kPackOperationBusy));
}

}  // namespace

// Expects the caller to hold the pack-operation permit, and `client` to outlive the coroutine, as
// it is taken by reference while the sink and the id are copies. The order matters: the game
// version is read from the folder the sync has filled, and that version decides which shared files
// are fetched.
asio::awaitable<Result<packs::Instance>> install_modpack(events::Sink sink,
                                                         http::Client& client,
                                                         std::string pack_id) {
    if (auto id = config::check_pack_id(pack_id); !id)
        co_return fail(std::move(id.error()));
    if (co_await pack_game_running(pack_id))
        co_return fail(std::string(kStopBeforeInstall));
    report_install_stage(sink, "fetching_manifest", 5, "Buscando manifest...");
    auto pack = co_await find_catalogue_pack(client, pack_id);
    if (!pack)
        co_return fail(std::move(pack.error()));

    auto game_dir = config::instance_minecraft_dir(pack_id);
    if (!game_dir)
        co_return fail(std::move(game_dir.error()));
    // A link made only of spaces counts as none. The refusal comes before the first save, so a
    // pack without a link leaves an existing record untouched.
    const std::string index_link(text::trim_unicode(pack->index_url.value_or(std::string())));
    if (index_link.empty())
        co_return failf("Modpack \"{}\" sem Link de índice (delta) configurado.", pack->name);

    report_install_stage(sink, "syncing_modpack", 15,
                         fmt::format("Instalando {} (sincronização delta)...", pack->name));
    // The sync step receives only the id and the link, so the record without its revision has to
    // be on disk before it starts.
    if (auto saved = packs::save_instance(record_for_sync(*pack, index_link)); !saved)
        co_return fail(std::move(saved.error()));

    auto synced = co_await sync::sync_pack_instance(sink, client, pack_id, index_link);
    if (!synced) {
        // The text is rendered before the error is moved into the result; afterwards there would
        // be nothing left to show.
        const std::string text = synced.error().render();
        report_install_stage(sink, "error", 0, text);
        co_return fail(std::move(synced.error()));
    }
    // Saved right after the sync, so that a failure while fetching game files does not lose the
    // revision and the player-file baseline.
    if (auto saved = packs::save_instance(installed_record(*pack, index_link)); !saved)
        co_return fail(std::move(saved.error()));

    // The version names files in `bin` and the shared folders: only a plain name is taken.
    const std::string version = packs::read_pack_version_json(*game_dir, kDefaultGameVersion);
    if (auto plain = config::check_pack_id(version); !plain)
        co_return fail(std::move(plain.error()));

    // Can only be judged now, since the sync may have added or removed these files.
    const fs::path bin = *game_dir / "bin";
    const bool own_files = brings_own_version_files(bin, version);
    // Result needs an initial state; this empty error is overwritten by whichever branch runs.
    Result<game::ClientMeta> meta = fail(std::string());
    if (own_files)
        meta = read_bundled_meta(bin / (version + ".json"));
    else
        meta = co_await fetch_vendor_meta(sink, client, version);
    if (!meta)
        co_return fail(std::move(meta.error()));
    // Both steps work on `meta` before fetch_game_files reads the libraries and the asset index
    // from it. Run later, they could not influence what is downloaded.
    game::merge_forge_version_json(*meta, *game_dir);
    co_await game::resolve_asset_index(*meta, version, client);

    if (auto files = co_await fetch_game_files(sink, client, *meta, version, own_files); !files)
        co_return fail(std::move(files.error()));

    // The sync step rewrote the record; keep what it stored and lay the catalogue's view over it.
    auto record = packs::load_instance(pack_id);
    packs::Instance final_record = record ? std::move(*record) : fresh_instance(*pack, index_link);
    final_record.name = pack->name;
    final_record.pack_version = pack->version;
    final_record.source_url = pack->url;
    final_record.icon = pack->icon;
    final_record.changelog = pack->changelog;
    final_record.mc_version = version;
    final_record.installed_at = install_time_now();
    if (auto saved = packs::save_instance(final_record); !saved)
        co_return fail(std::move(saved.error()));

    // Sent only after the last save has succeeded, so a listener that sees 100 can count on the
    // final record being stored.
    report_install_stage(sink, "done", 100, "Instalação concluída!");
    co_return final_record;
}

// Works in a fixed order: the game is ended first, then its folder deleted, then the settings
// updated. A failed stop or deletion returns early, leaving `last_played` as it was.
asio::awaitable<Result<void>> remove_instance(events::Sink sink, std::string pack_id) {
    if (auto id = config::check_pack_id(pack_id); !id)
        co_return fail(std::move(id.error()));

    // Holds the registry for the whole stop (seconds at worst): on the blocking pool.
    auto stop = [pack_id]() -> Result<bool> {
        // False means there was nothing to stop, and the activity reports and the event below are
        // then skipped. The check and the stop share one job on the pool.
        if (!game::is_instance_running(pack_id))
            return false;
        return game::kill_instance(pack_id);
    };
    auto stopped = co_await runtime::blocking(std::move(stop));
    if (!stopped)
        co_return fail(std::move(stopped.error()));
    if (*stopped) {
        social::clear_game_activity();
        // Whether friends heard of it changes nothing here.
        (void)co_await social::report_friends_presence(std::nullopt, true);
        clear_discord_activity();
        events::send(sink, "instance_stopped", json::Value{{"packId", pack_id}});
    }

    auto remove = [pack_id]() -> Result<void> {
        auto dir = config::instance_dir(pack_id);
        if (!dir)
            return fail(std::move(dir.error()));
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link whose target is gone still counts as
        // existing and goes on to the deletion. A folder that is not there is a success, which
        // lets a reinstall proceed for a pack without one.
        if (fs::symlink_status(*dir, ec).type() == fs::file_type::not_found)
            return {};
        return packs::delete_instance_dir(pack_id);
    };
    if (auto removed = co_await runtime::blocking(std::move(remove)); !removed)
        co_return fail(std::move(removed.error()));

    // Read just before the save, so nothing the player changed meanwhile is undone; failures are
    // of no consequence to the removal.
    auto forget = [pack_id] {
        auto settings = config::Settings::load();
        // The settings are written only when they name this pack: removing "a" while `last_played`
        // is "b" saves nothing. Settings that fail to load are left alone.
        if (settings && settings->last_played == pack_id) {
            settings->last_played.reset();
            (void)settings->save();
        }
    };
    co_await runtime::blocking(std::move(forget));
    co_return Result<void>{};
}

// The permit is a local of this coroutine, and awaiting the installation keeps it held until the
// work ends. Handing back the inner awaitable without awaiting it would release the permit too
// early. When the permit is taken, the flow answers busy.
asio::awaitable<Result<packs::Instance>> install_pack(events::Sink sink,
                                                      http::Client& client,
                                                      std::string pack_id) {
    if (auto id = config::check_pack_id(pack_id); !id)
        co_return fail(std::move(id.error()));
    auto permit = try_pack_operation_permit();
    if (!permit)
        co_return permit_busy();
    co_return co_await install_modpack(std::move(sink), client, std::move(pack_id));
}

asio::awaitable<Result<packs::Instance>> reinstall_pack(events::Sink sink,
                                                        http::Client& client,
                                                        std::string pack_id) {
    // The id is checked before anything is deleted: the removal takes a whole folder with it.
    if (auto id = config::check_pack_id(pack_id); !id)
        co_return fail(std::move(id.error()));
    auto permit = try_pack_operation_permit();
    if (!permit)
        co_return permit_busy();
    // Asked here because remove_instance would end a running game itself; this flow refuses
    // instead and leaves the game alone.
    if (co_await pack_game_running(pack_id))
        co_return fail(std::string(kStopBeforeReinstall));
    // The sink is copied for the removal because the installation still needs it. With the folder
    // gone, the installation finds no earlier record and starts from a fresh one, without the old
    // player-file baseline.
    if (auto removed = co_await remove_instance(sink, pack_id); !removed)
        co_return fail(std::move(removed.error()));
    co_return co_await install_modpack(std::move(sink), client, std::move(pack_id));
}

// As in a reinstall, a running game is refused and not stopped. The folder is looked up before the
// removal because remove_instance also succeeds without one, and only this check can tell
// "removed" from "nothing there".
asio::awaitable<Result<bool>> delete_instance(events::Sink sink, std::string pack_id) {
    if (auto id = config::check_pack_id(pack_id); !id)
        co_return fail(std::move(id.error()));
    auto permit = try_pack_operation_permit();
    if (!permit)
        co_return permit_busy();
    if (co_await pack_game_running(pack_id))
        co_return fail(std::string(kStopBeforeDelete));
    auto look = [pack_id] {
        std::error_code ec;
        return fs::symlink_status(*config::instance_dir(pack_id), ec).type() != fs::file_type::not_found;
    };
    // A pack without a folder ends here with a successful false, so `last_played` is not touched
    // in that case.
    if (!co_await runtime::blocking(std::move(look)))
        co_return false;
    if (auto removed = co_await remove_instance(std::move(sink), std::move(pack_id)); !removed)
        co_return fail(std::move(removed.error()));
    co_return true;
}

}  // namespace vtx::launch
