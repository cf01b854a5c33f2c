/*
 * Carries one launch from the catalogue lookup to the running game, as a chain of coroutines over
 * one LaunchFlow record. Results travel through that record: the catalogue step sets the index
 * address the sync follows, and the file step fills the options, game folder and metadata that the
 * Java, library and start steps read, so a step run before its predecessors works on default
 * values. Disk and process work is handed to runtime::blocking. Failures come back as Result
 * errors, many of them also written to the pack's console once its session is open. Two
 * process-wide hooks share one mutex.
 */
#include "launch/launch_steps.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/names.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "central/door.hpp"
#include "central/texture_export.hpp"
#include "central/yggdrasil.hpp"
#include "config/paths.hpp"
#include "config/settings.hpp"
#include "game/assets.hpp"
#include "game/authlib.hpp"
#include "game/forge_merge.hpp"
#include "game/instance_runtime.hpp"
#include "game/libraries.hpp"
#include "game/managed_jre.hpp"
#include "game/rules.hpp"
#include "game/version_fetch.hpp"
#include "launch/console.hpp"
#include "launch/discord_presence.hpp"
#include "launch/exit_watcher.hpp"
#include "launch/game_process.hpp"
#include "launch/launch.hpp"
#include "launch/window_maximizer.hpp"
#include "packs/manifest_fetch.hpp"
#include "social/presence.hpp"
#include "sync/instance_sync.hpp"

namespace vtx::launch {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The product and the build's version, as the title bar and get_app_version give it.
constexpr std::string_view kLauncherBanner = "Vantorix " VTX_VERSION;

// Guards both slots below. Function-local statics are built on first use, so a setter called while
// another unit is still initialising finds a constructed mutex and slot.
std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}
// Hands out a reference to the one stored hook, so a caller must hold hooks_mutex() for as long as
// it reads or replaces it.
InstalledUpdateClear& update_clear_slot() {
    static InstalledUpdateClear clear;
    return clear;
}
// Empty until set_java_discovery_for_tests fills it; prepare_java passes even an empty one on to
// game::choose_launch_java.
std::function<std::vector<game::JavaCandidate>()>& java_discovery_slot() {
    static std::function<std::vector<game::JavaCandidate>()> discover;
    return discover;
}

// The percentage belongs to the named stage and does not always rise over a launch: one that
// fetches missing assets for a Java 8 game reports 20, then 12 for the Java check, then 20 again
// for the libraries.
void report_launch_progress(const events::Sink& sink,
                            std::string stage,
                            std::uint8_t percent,
                            std::string message) {
    events::send_progress(
        sink, "install_progress",
        events::Progress{.stage = std::move(stage), .percent = percent, .message = std::move(message)});
}

// The console's "ERRO: {}" line and the launch's failure, one text for both.
std::unexpected<Error> console_failure(const LaunchFlow& flow, std::string text) {
    // The console line has to come first, because the move below gives the text away.
    console_launch_error(flow.sinks.console, flow.pack_id, text);
    return fail(std::move(text));
}

void console_note(const LaunchFlow& flow, std::string_view line) {
    append_console_line(flow.sinks.console, flow.pack_id, "launcher", line);
}

// Cut to whole seconds before formatting, as %S can print a fraction for a finer time point:
// 03:04:05.678 ends in 03:04:05Z. The clock counts in UTC, so the literal Z holds without a
// conversion.
std::string utc_now_rfc3339() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now);
}

// Takes the id by value because a coroutine keeps its parameters in its own frame, whereas a
// reference could outlive its string across the suspension.
asio::awaitable<bool> pack_running(std::string pack_id) {
    auto running = [pack_id] { return game::is_instance_running(pack_id); };
    co_return co_await runtime::blocking(std::move(running));
}

// The texture export for the companion mod; only warns.
asio::awaitable<void> export_textures(const LaunchFlow& flow) {
    // A session that cannot be loaded and one that was never stored both end the export without a
    // message; only a failure of the export itself reaches the log and the console.
    auto stored = co_await central::load_session_async();
    if (!stored || !*stored)
        co_return;
    central::TextureContext context;
    // A callback instead of a list, so the export learns which games run at the moment it asks.
    context.running_games = [] { return game::list_running_instances(); };
    auto exported = co_await central::export_vtxcore_textures_for_game(flow.client, std::move(**stored),
                                                                       flow.game_dir, std::move(context));
    if (!exported) {
        const std::string why = exported.error().render();
        log::warn(kLaunchCommandLog, "Export VTXCore textures: {}", why);
        console_note(flow,
                     fmt::format("[aviso] Nao foi possivel exportar skin/capa para o VTXCore: {}", why));
    }
}

// The asset index reference completed, and the assets fetched only when the index file is missing.
asio::awaitable<void> prepare_assets(LaunchFlow& flow) {
    // Works on flow.meta in place. When the reference is still empty afterwards there is nothing
    // to fetch, and the launch goes on.
    co_await game::resolve_asset_index(flow.meta, flow.instance.mc_version, *flow.client);
    if (!flow.meta.asset_index)
        co_return;
    const game::AssetIndexRef ref = *flow.meta.asset_index;
    // The id becomes part of a path, so only a plain name is looked up on disk: 1.12 is sought as
    // indexes/1.12.json in the assets folder. Any other id goes straight on to the load below.
    if (names::is_plain_name(ref.id)) {
        std::error_code ec;
        // With an error_code, exists() answers false instead of throwing when the path cannot be
        // examined, which then leads to a fetch.
        if (fs::exists(config::assets_dir() / "indexes" / (ref.id + ".json"), ec))
            co_return;
    }
    report_launch_progress(flow.sinks.events, "downloading_assets", 20, "Baixando assets que faltavam...");
    // An error from the index load ends the step quietly and the result of the asset download is
    // discarded, so neither one fails the launch.
    auto index = co_await game::load_asset_index(*flow.client, ref);
    if (!index)
        co_return;
    (void)co_await game::download_assets(*flow.client, std::move(*index));
}

// The last-played marks: settings.json and the record are read again right before each save, so
// what the player changed while the launch ran stays. Neither save can fail the launch.
asio::awaitable<void> mark_last_played(std::string pack_id) {
    // The two marks do not depend on each other: when settings.json cannot be loaded, the record
    // is still marked. A failed load is passed over in silence, a failed save is logged.
    auto mark = [pack_id] {
        if (auto settings = config::Settings::load()) {
            settings->last_played = pack_id;
            if (auto saved = settings->save(); !saved)
                log::warn(kLaunchCommandLog, "Falha ao salvar settings.json: {}", saved.error());
        }
        if (auto record = packs::load_instance(pack_id)) {
            record->last_played = utc_now_rfc3339();
            if (auto saved = packs::save_instance(*record); !saved)
                log::warn(kLaunchCommandLog, "Falha ao salvar instance.json: {}", saved.error());
        }
    };
    co_await runtime::blocking(std::move(mark));
}

// The game's activity reported to friends and to Discord; nothing waits for it. Discord is told
// after the friends' report, also when it failed, unless the activity was cleared meanwhile: a game
// that ended (or was stopped) while the report was on its way has already set Discord back to idle,
// and showing it as played then would stay until the next game.
asio::awaitable<void> report_game_activity(std::string pack_id, std::string pack_name) {
    // Both parameters are copies because start_game spawns this coroutine and returns without
    // waiting for it, so references into the flow could dangle.
    const social::GameActivity playing{.modpack_id = pack_id, .modpack_name = pack_name};
    // Must come before the await: the comparison at the end can only notice a game that ended
    // meanwhile if this value was recorded first.
    social::set_game_activity(pack_id, pack_name);
    auto reported = co_await social::report_friends_presence(playing, false);
    if (!reported)
        log::warn(kLaunchCommandLog, "Falha ao reportar atividade de jogo: {}", reported.error());
    if (social::current_game_activity() == playing)
        set_discord_playing(pack_name);
}

// The game session's profile names the player in the game; the account fills what it lacks.
PlayerIdentity player_identity(const central::AuthSession& session) {
    // Starts from the account's name and uuid with an empty token; without a Yggdrasil session
    // these are the values the game gets.
    PlayerIdentity who{session.player.username, session.player.uuid, {}};
    if (session.yggdrasil) {
        who.access_token = session.yggdrasil->access_token;
        const json::Value& profile = session.yggdrasil->profile;
        if (profile.is_object()) {
            // The is_string() test has to precede get_ref, which needs a string. Name and id are
            // judged separately: with the account name "player1", a profile whose name is a number
            // leaves "player1" in place while its valid id still replaces the uuid.
            if (auto it = profile.find("name");
                it != profile.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                who.name = it->get<std::string>();
            if (auto it = profile.find("id");
                it != profile.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                who.uuid = it->get<std::string>();
        }
    }
    return who;
}

}  // namespace

// Affects choices that start later; a prepare_java that has already copied the old function keeps
// using it. Passing an empty function puts the slot back to its first state.
void set_java_discovery_for_tests(std::function<std::vector<game::JavaCandidate>()> discover) {
    std::lock_guard lock(hooks_mutex());
    java_discovery_slot() = std::move(discover);
}

// Passing an empty hook makes sync_pack skip the clearing.
void set_installed_update_clear(InstalledUpdateClear clear) {
    std::lock_guard lock(hooks_mutex());
    update_clear_slot() = std::move(clear);
}

// The settings are read first because they decide the manifest's address. A failure to load, fetch
// or parse ends the step before the flow is changed, so the entry and the index address are set
// together or not at all.
asio::awaitable<Result<void>> consult_catalogue(LaunchFlow& flow) {
    report_launch_progress(flow.sinks.events, "checking_modpack", 0, "Consultando atualizações...");
    auto read_settings = [] { return config::Settings::load(); };
    auto settings = co_await runtime::blocking(std::move(read_settings));
    if (!settings)
        co_return fail(settings.error());
    std::string catalogue_url = packs::resolve_manifest_url(*settings);
    auto text = co_await packs::fetch_manifest_text(*flow.client, std::move(catalogue_url));
    if (!text)
        co_return fail(text.error());
    auto manifest = packs::parse_manifest(*text);
    if (!manifest)
        co_return fail(manifest.error());
    // No match is no failure: the entry stays empty and the record's own address is used.
    flow.catalogue_entry =
        packs::find_manifest_pack(packs::manifest_pack_list(*manifest), flow.instance.id, flow.instance.name);
    // An entry that names an address decides, even a blank one; else the record's own address.
    const auto& entry = flow.catalogue_entry;
    // An entry whose index_url is a single space wins over the record's address, and sync_pack
    // then trims it to nothing and skips the sync. An entry without any index_url falls back to
    // the record's.
    flow.index_link = entry && entry->index_url ? entry->index_url : flow.instance.index_url;
    co_return Result<void>{};
}

asio::awaitable<Result<void>> sync_pack(LaunchFlow& flow) {
    // This reference stays valid across the awaits: the step replaces flow.instance but not
    // flow.pack_id, and the caller has to keep the flow alive until the step ends.
    const std::string& pack_id = flow.pack_id;
    // Answers success, so a pack without an index still launches, with flow.instance as it came
    // in.
    if (!flow.index_link || text::trim_unicode(*flow.index_link).empty()) {
        log::warn(kLaunchCommandLog, "Modpack {} sem index_url — pulando sincronização no Jogar", pack_id);
        co_return Result<void>{};
    }

    auto synced =
        co_await sync::sync_pack_instance(flow.sinks.events, *flow.client, pack_id, *flow.index_link);
    if (!synced)
        co_return fail(synced.error());
    if (synced->already_current) {
        log::info(kLaunchCommandLog, "Modpack {} já está atualizado", pack_id);
    } else {
        log::info(kLaunchCommandLog, "Modpack {} sincronizado: {} baixados, {} removidos, {} preservados",
                  pack_id, synced->counts.downloaded, synced->counts.removed, synced->counts.preserved);
    }

    // Read from disk again after the sync, so that the version and changelog below are laid over
    // the current record and not over the copy the launch began with.
    auto reload = [pack_id] { return packs::load_instance(pack_id); };
    auto reloaded = co_await runtime::blocking(std::move(reload));
    if (!reloaded)
        co_return fail(reloaded.error());
    InstalledUpdateClear clear;
    {
        // The hook is copied under the lock and called after its release. Called inside, a hook
        // that sets a new one would deadlock on the non-recursive mutex, and a slow one would hold
        // up other launches.
        std::lock_guard lock(hooks_mutex());
        clear = update_clear_slot();
    }
    if (clear)
        clear(flow.sinks.events, *reloaded);
    // Without an entry the reloaded record keeps its own version and changelog and nothing is
    // saved here. With one, a failed save fails the step, unlike the last-played marks.
    if (flow.catalogue_entry) {
        reloaded->pack_version = flow.catalogue_entry->version;
        reloaded->changelog = flow.catalogue_entry->changelog;
        // The task gets its own copy, as the record is still needed for flow.instance afterwards.
        auto save = [record = *reloaded] { return packs::save_instance(record); };
        if (auto saved = co_await runtime::blocking(std::move(save)); !saved)
            co_return fail(saved.error());
    }
    flow.instance = std::move(*reloaded);
    co_return Result<void>{};
}

asio::awaitable<Result<void>> prepare_game_files(LaunchFlow& flow) {
    const std::string& pack_id = flow.pack_id;
    report_launch_progress(flow.sinks.events, "preparing_game", 0, "Preparando Minecraft...");
    struct Prepared {
        config::Settings settings;
        config::PackSettings pack;
        // Whether the pack has a settings file of its own. It decides below between options
        // resolved from both sources and the launcher's settings alone.
        bool saved_settings = false;
        fs::path game_dir;
    };
    auto read_all = [pack_id]() -> Result<Prepared> {
        auto settings = config::Settings::load();
        if (!settings)
            return fail(settings.error());
        auto pack = config::PackSettings::load(pack_id);
        if (!pack)
            return fail(pack.error());
        auto pack_path = config::pack_settings_path(pack_id);
        auto game_dir = config::instance_minecraft_dir(pack_id);
        // error() may only be read from a Result that holds no value, so the test reports the
        // settings path's error first and the game folder's only when the settings path is good.
        if (!pack_path || !game_dir)
            return fail(pack_path ? game_dir.error() : pack_path.error());
        std::error_code ec;
        const bool saved = fs::exists(*pack_path, ec);
        return Prepared{std::move(*settings), std::move(*pack), saved, std::move(*game_dir)};
    };
    auto prepared = co_await runtime::blocking(std::move(read_all));
    if (!prepared)
        co_return fail(prepared.error());
    flow.options = prepared->saved_settings ? game::LaunchOptions::resolve(prepared->settings, prepared->pack)
                                            : game::LaunchOptions::from_settings(prepared->settings);
    const game::LaunchOptions& options = flow.options;
    log::info(
        kLaunchCommandLog,
        "Launch pack={} saved_settings={} min={}MB max={}MB java={} console={} on_error={} auto_close={}",
        pack_id, prepared->saved_settings, options.settings.min_memory_mb, options.settings.max_memory_mb,
        options.settings.java_path.value_or("none"), options.show_console, options.show_console_on_error,
        options.auto_close_console);
    // The session needs the options just resolved, so the failures above return plain errors,
    // while the metadata failure below can also be shown on the console.
    start_console_session(flow.sinks.console, pack_id, flow.instance.name, options.show_console,
                          options.show_console_on_error, options.auto_close_console);
    console_note(flow, fmt::format("{} - iniciando \"{}\" (Minecraft {})", kLauncherBanner,
                                   flow.instance.name, flow.instance.mc_version));

    flow.game_dir = prepared->game_dir;
    const fs::path bin_dir = flow.game_dir / "bin";
    const std::string game_version = flow.instance.mc_version;
    // The version names a file of the pack's bin folder only as a plain name.
    auto find_bundled = [bin_dir, game_version]() -> std::optional<fs::path> {
        if (!names::is_plain_name(game_version))
            return std::nullopt;
        const fs::path json_path = bin_dir / (game_version + ".json");
        std::error_code ec;
        // All three parts must be present. For version 1.7.10 these are bin/1.7.10.json,
        // bin/minecraft.jar and bin/natives; when one is missing, the metadata comes from the
        // cache and start_game passes on neither a jar nor a natives path.
        if (fs::exists(json_path, ec) && fs::exists(bin_dir / "minecraft.jar", ec) &&
            fs::exists(bin_dir / "natives", ec))
            return json_path;
        return std::nullopt;
    };
    const std::optional<fs::path> bundled_json = co_await runtime::blocking(std::move(find_bundled));
    flow.pack_provided = bundled_json.has_value();
    // A bundled JSON that exists but cannot be read or parsed fails the step; there is no fallback
    // to the cached metadata.
    auto read_meta = [bundled_json, game_version]() -> Result<game::ClientMeta> {
        if (!bundled_json)
            return game::read_cached_client_meta(game_version);
        auto bytes = atomic_file::read_file(*bundled_json);
        if (!bytes)
            return fail(bytes.error());
        return game::parse_client_meta(*bytes);
    };
    if (bundled_json)
        log::info(kLaunchCommandLog, "Usando client meta bundled: {}", bundled_json->string());
    auto read = co_await runtime::blocking(std::move(read_meta));
    if (!read)
        co_return console_failure(flow, read.error().render());
    flow.meta = std::move(*read);

    // Relies on flow.game_dir and on the console session, both set up above.
    co_await export_textures(flow);

    // Holds the metadata by reference because the merge edits it in place. This works because the
    // coroutine stays suspended until the task is done, so flow.meta is neither moved nor read
    // meanwhile.
    auto merge = [&meta = flow.meta, game_dir = flow.game_dir] {
        game::merge_forge_version_json(meta, game_dir);
    };
    co_await runtime::blocking(std::move(merge));

    // Follows the merge, so the asset index is resolved from the merged metadata.
    co_await prepare_assets(flow);
    co_return Result<void>{};
}

asio::awaitable<Result<void>> prepare_java(LaunchFlow& flow) {
    const std::string& game_version = flow.instance.mc_version;
    // Comes before the choice below, so that a Java 8 installed here is already on disk when the
    // Java is picked. Games that need another major version skip straight to the choice.
    if (game::required_java_major(game_version) == 8) {
        report_launch_progress(flow.sinks.events, "downloading_libraries", 12,
                               "Verificando Java 8 para o Minecraft...");
        auto installed = co_await game::ensure_managed_jre8(*flow.client);
        if (!installed) {
            // The player sees the failed step; the log keeps its cause as well.
            const std::string why = installed.error().message();
            log::warn(kLaunchCommandLog, "JRE8 gerenciado: {}", installed.error().render());
            console_note(flow,
                         fmt::format("Aviso: nao foi possivel instalar Java 8 gerenciado ({}). Se o jogo "
                                     "falhar no login, instale Temurin 8.",
                                     why));
        }
    }
    // Copied under the lock and then captured by value, so a later change of the hook does not
    // reach a choice already under way, and the lock is not held during the search.
    std::function<std::vector<game::JavaCandidate>()> discover;
    {
        std::lock_guard lock(hooks_mutex());
        discover = java_discovery_slot();
    }
    auto choose = [game_version, path = flow.options.settings.java_path,
                   ignore = flow.options.ignore_java_compatibility,
                   discover] { return game::choose_launch_java(game_version, path, ignore, discover); };
    auto chosen = co_await runtime::blocking(std::move(choose));
    if (!chosen)
        co_return console_failure(flow, chosen.error().render());
    if (chosen->replaced_oracle_shim)
        console_note(flow, "Java Oracle antigo detectado — usando JRE 8 gerenciado pelo Vantorix.");
    flow.java = std::move(chosen->java);
    co_return Result<void>{};
}

asio::awaitable<Result<void>> prepare_libraries(LaunchFlow& flow) {
    report_launch_progress(flow.sinks.events, "downloading_libraries", 20,
                           "Verificando/Baixando libraries...");
    // A copy, because the download takes its list by move while the class path below is still
    // built from flow.meta.
    std::vector<game::Library> libraries = flow.meta.libraries;
    // The download's result is discarded and the class path is built either way, so an error from
    // the download does not end the launch at this step.
    std::string os_name(game::kOsName);
    (void)co_await game::download_libraries(*flow.client, std::move(libraries), std::move(os_name));
    auto classpath_of = [&meta = flow.meta, game_dir = flow.game_dir] {
        std::vector<fs::path> entries = game::build_library_classpath(meta);
        const fs::path modpack_jar = game_dir / "mods" / "modpack.jar";
        std::error_code ec;
        // Java searches a class path in order, so a class that is in both a library and
        // modpack.jar is loaded from the library. Putting the jar earlier would change which one
        // wins.
        if (fs::exists(modpack_jar, ec))
            entries.push_back(modpack_jar);
        return entries;
    };
    flow.classpath = co_await runtime::blocking(std::move(classpath_of));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> prepare_session_and_agent(LaunchFlow& flow) {
    // Done before the session and the agent are ready, so a launch that fails further on still
    // leaves the pack marked as last played.
    co_await mark_last_played(flow.pack_id);

    // Unlike in export_textures, having no usable session ends the launch here.
    auto session = co_await central::prepare_launch_session();
    if (!session)
        co_return console_failure(flow, session.error().render());
    flow.player = player_identity(*session);

    auto agent_jar = co_await game::ensure_authlib_injector(*flow.client);
    if (!agent_jar) {
        const std::string why = agent_jar.error().message();
        log::warn(kLaunchCommandLog, "authlib-injector: {}", agent_jar.error().render());
        // console_failure would use one text for both; here the console gets the bare message and
        // the returned error carries the "authlib-injector: " prefix.
        console_launch_error(flow.sinks.console, flow.pack_id, why);
        co_return fail(fmt::format("authlib-injector: {}", why));
    }
    const std::string agent_url = game::authlib_api_url();
    // The JVM reads -javaagent:<jar>=<options> and hands what follows the equals sign to the
    // agent, here the API address.
    flow.agent_argument = fmt::format("-javaagent:{}={}", agent_jar->string(), agent_url);
    console_note(flow, fmt::format("authlib-injector -> {}", agent_url));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> start_game(LaunchFlow& flow) {
    const std::string& pack_id = flow.pack_id;
    const events::Sink& sink = flow.sinks.events;
    const std::string& game_version = flow.instance.mc_version;
    const std::string java_path = flow.java.path.string();
    log::info(kLaunchCommandLog, "Launch {} (mc={}) com java {} (bundled={})", pack_id, game_version,
              java_path, flow.pack_provided);
    console_note(flow, fmt::format("Java: {} (bundled={})", java_path, flow.pack_provided));
    report_launch_progress(sink, "launching", 50, fmt::format("Iniciando Minecraft {}...", game_version));
    // The last check before a process is made. A hit returns its text alone, with neither a
    // console line nor an "error" event.
    if (co_await pack_running(pack_id))
        co_return fail(std::string(kPackAlreadyRunning));

    GameLaunchContext context{.version_id = game_version,
                              .pack_id = pack_id,
                              .player_name = flow.player.name,
                              .player_uuid = flow.player.uuid,
                              .access_token = flow.player.access_token,
                              .java = flow.java,
                              .agent_argument = flow.agent_argument};
    // Both stay empty unless the pack brings its own client; then they name the paths whose
    // presence prepare_game_files checked.
    std::optional<fs::path> client_jar;
    std::optional<fs::path> natives;
    if (flow.pack_provided) {
        client_jar = flow.game_dir / "bin" / "minecraft.jar";
        natives = flow.game_dir / "bin" / "natives";
    }
    // Capturing by reference is enough: the locals live in the coroutine's frame, which waits for
    // the task at the co_await below.
    auto start = [&flow, &context, &client_jar, &natives] {
        return spawn_game_process(flow.meta, flow.classpath, flow.options, context, client_jar, natives);
    };
    // Keeps three outcomes apart: empty when the task threw, an error when the spawn was tried and
    // refused, and otherwise the started process.
    std::optional<Result<platform::StartedProcess>> started;
    std::string lost;
    try {
        started = co_await runtime::blocking(std::move(start));
    } catch (const std::exception& e) {
        lost = e.what();
    } catch (...) {
        lost = "tarefa perdida";
    }
    if (!started)
        co_return console_failure(flow, fmt::format("spawn_blocking: {}", lost));
    if (!*started) {
        const std::string why = started->error().render();
        // A refused spawn also sends an "error" progress event, which a thrown task does not.
        report_launch_progress(sink, "error", 0, why);
        log::error(kLaunchCommandLog, "Launch falhou para pack={}: {}", pack_id, why);
        co_return console_failure(flow, why);
    }
    platform::StartedProcess process = std::move(**started);

    const pid_t pid = process.pid;
    log::info(kLaunchCommandLog, "JVM spawnada, PID={}", pid);
    console_note(flow, fmt::format("JVM iniciada (PID={})", pid));
    // Started soon after the spawn, because a child whose output nobody reads blocks once the
    // pipe's buffer is full.
    start_output_readers(flow.sinks.console, pack_id, std::move(process.stdout_pipe),
                         std::move(process.stderr_pipe));
    if (flow.options.launch_maximized)
        start_window_maximizer(pid);
    auto enrol = [pack_id, pid, quit = flow.options.quit_after_game_stop] {
        return game::register_running_instance(pack_id, pid, quit);
    };
    if (auto registered = co_await runtime::blocking(std::move(enrol)); !registered)
        co_return console_failure(flow, registered.error().render());
    // The watcher is given the pack's id and no pid, and it starts only once the registration has
    // succeeded.
    spawn_exit_watcher(flow.sinks, pack_id);
    central::start_yggdrasil_keepalive([] { return game::list_running_instances(); });
    console_launch_succeeded(flow.sinks.console, pack_id);
    // Reached only with the game started and registered, so a launch that failed earlier leaves
    // the launcher's window in view.
    if (flow.options.close_after_launch)
        ask(flow.sinks.launcher_window, LauncherWindow::hide);
    report_launch_progress(sink, "launched", 100, "Jogo iniciado");
    events::send(sink, "instance_started", json::Value{{"packId", pack_id}});
    auto activity_task = report_game_activity(pack_id, flow.instance.name);
    runtime::spawn(std::move(activity_task));
    co_return Result<void>{};
}

}  // namespace vtx::launch
