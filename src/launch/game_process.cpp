/*
 * Prepares a game's files and paths, builds its Java command line and starts the process.
 * spawn_game_process does the steps in order: game folder, options file, bridge step, natives,
 * class path, arguments, start. A step that returns an error ends the launch before a process
 * exists. game_process_arguments only computes the list from what it is given, and render_command
 * makes a text for the log that is never executed. The bridge step is the one piece of shared
 * state, kept behind a mutex.
 */
#include "launch/game_process.hpp"

#include <utility>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"
#include "game/arguments.hpp"
#include "game/natives.hpp"
#include "game/options_file.hpp"
#include "game/rules.hpp"

namespace vtx::launch {
namespace {

namespace fs = std::filesystem;

// Lower bounds for a maximized window only; a custom size is passed on as set.
constexpr std::uint32_t kMinWindowWidth = 854;
constexpr std::uint32_t kMinWindowHeight = 480;
// A setting equal to this value counts as no setting and adds no option.
constexpr std::uint32_t kPermGenWithoutOptions = 64;
// Java 8 dropped the permanent generation; Java 17 and later refuse its options and do not start.
constexpr std::uint32_t kLastJavaWithPermGen = 7;

struct BridgeSlot {
    std::mutex mutex;
    PackBridgeStep step;
};

BridgeSlot& bridge_slot() {
    // Never destroyed, so a launch still running at exit finds a valid mutex.
    static BridgeSlot* slot = new BridgeSlot;
    return *slot;
}

// A plain prefix test: 1.7.10 and 1.8.9 match, 1.12.2 does not. Matching versions get no window
// size arguments.
bool is_legacy_version(std::string_view version_id) {
    return version_id.size() >= 3 && (version_id.starts_with("1.7") || version_id.starts_with("1.8"));
}

// A port as the join address writes it: an optional "+", then decimal digits only, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // Runs after the sign is removed, so a lone "+" is refused as empty.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Catches both kinds of excess: 70000 parses but is above the limit, while a number too long
    // for the type comes back as an error.
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Wraps the text in quotes and escapes quotes and backslashes, so the end of each argument stays
// clear in the log: a "b" becomes "a \"b\"".
std::string quote_argument(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    // An empty search text matches at every position, so it has to be turned away; with an empty
    // access token the arguments stay as they are.
    if (what.empty())
        return text;
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // cannot loop forever.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Looks at the folder's direct entries only and ignores case in the extension. A missing or
// unreadable folder counts as holding none; a name such as libx.so.1 does not match, because its
// extension is ".1".
bool holds_native_library(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return false;
    for (const auto& entry : it) {
        if (text::ascii_lower(entry.path().extension().string()) == ".so")
            return true;
    }
    return false;
}

// The pack's own folder wins if it holds a library. Otherwise the version's shared folder is used,
// and natives are extracted into use only when the pack named a folder that turned out unusable;
// with no pack folder the shared path is returned as it is.
Result<fs::path> choose_natives_dir(const game::ClientMeta& meta,
                                    const std::string& version_id,
                                    const std::optional<fs::path>& pack_natives_dir) {
    if (pack_natives_dir && holds_native_library(*pack_natives_dir))
        return *pack_natives_dir;
    auto shared = config::natives_dir(version_id);
    if (!shared)
        return shared;
    if (pack_natives_dir) {
        log::warn(kLaunchLog, "bin/natives sem natives de {} em {} — extraindo natives corretas",
                  game::kOsName, text::path_text(*pack_natives_dir));
        if (auto extracted = game::extract_natives(meta.libraries, version_id); !extracted)
            return std::unexpected(extracted.error());
    }
    return shared;
}

}  // namespace

PackBridgeStep set_pack_bridge_step(PackBridgeStep step) {
    auto& slot = bridge_slot();
    std::lock_guard lock(slot.mutex);
    // Hands back the step that was set before, so a caller can put it back later.
    return std::exchange(slot.step, std::move(step));
}

std::optional<std::pair<std::string, std::uint16_t>> join_server_target(std::string_view address) {
    const std::string_view trimmed = text::trim_unicode(address);
    if (trimmed.empty())
        return std::nullopt;
    // The last colon is tried as the port separator. "host:25570" gives host and 25570; in
    // "host:abc" the tail is no port, so the whole text stays the host and the default port
    // applies.
    if (auto colon = trimmed.rfind(':'); colon != std::string_view::npos) {
        if (auto port = parse_port(trimmed.substr(colon + 1)))
            return std::pair{std::string(trimmed.substr(0, colon)), *port};
    }
    return std::pair{std::string(trimmed), kDefaultServerPort};
}

// The order of the list matters: Java takes what stands before the main class as its own options
// and hands everything after it to the game.
std::vector<std::string> game_process_arguments(const game::ClientMeta& meta,
                                                const game::LaunchOptions& options,
                                                const GameLaunchContext& context,
                                                const GamePaths& paths,
                                                std::optional<platform::ScreenSize> screen) {
    const game::TemplateVars vars = game::make_template_vars({
        .player_name = context.player_name,
        .player_uuid = context.player_uuid,
        .access_token = context.access_token,
        .version_id = context.version_id,
        .asset_index_id = meta.asset_index ? meta.asset_index->id : std::string(),
        .game_directory = paths.game_dir,
        .assets_root = paths.assets_root,
        .classpath = paths.classpath,
        .natives_directory = paths.natives_dir,
    });
    const auto& settings = options.settings;
    // Memory options are removed from the player's and the version's arguments alike, so the pair
    // built from the settings below is the only one these lists leave in place.
    const auto user_jvm = game::drop_memory_arguments(settings.extra_jvm_args);
    const auto version_jvm = game::drop_memory_arguments(game::collect_jvm_arguments(meta, vars));
    const auto game_args = game::collect_game_arguments(meta, vars);

    std::vector<std::string> args;
    auto append = [&args](const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
    };
    if (context.agent_argument && !context.agent_argument->empty()) {
        log::info(kLaunchLog, "authlib-injector: {}", *context.agent_argument);
        args.push_back(*context.agent_argument);
    }
    args.push_back(fmt::format("-Djava.library.path={}", paths.natives_dir));
    args.push_back("-cp");
    args.push_back(paths.classpath);
    append(user_jvm);
    // The version's arguments follow the player's; where both set the same option, Java normally
    // takes the later one.
    append(version_jvm);
    // Sorts the two limits, because Java refuses to start with an initial heap above the maximum:
    // a minimum of 4096 and a maximum of 2048 give -Xms2048m and -Xmx4096m.
    const auto [low, high] = std::minmax(settings.min_memory_mb, settings.max_memory_mb);
    args.push_back(fmt::format("-Xms{}m", low));
    args.push_back(fmt::format("-Xmx{}m", high));
    // All conditions must hold. With 256 set, 1.7.10 on Java 7 gets both options, and on Java 8
    // neither. A major version of 0 also gets neither.
    if (options.perm_gen_mb && *options.perm_gen_mb != kPermGenWithoutOptions &&
        context.version_id.size() >= 3 && context.version_id.starts_with("1.7") && context.java.major > 0 &&
        context.java.major <= kLastJavaWithPermGen) {
        args.push_back(fmt::format("-XX:PermSize={}m", *options.perm_gen_mb));
        args.push_back(fmt::format("-XX:MaxPermSize={}m", *options.perm_gen_mb));
    }
    args.push_back(meta.main_class);
    append(game_args);
    append(settings.extra_game_args);
    if ((options.launch_maximized || options.custom_window) && !is_legacy_version(context.version_id)) {
        std::uint32_t width = options.window_width;
        std::uint32_t height = options.window_height;
        if (options.launch_maximized) {
            // An unknown screen counts as 0, so the lower bounds apply: no screen gives 854 by
            // 480, while 1920 by 1080 passes unchanged.
            width = std::max(screen ? screen->width : 0U, kMinWindowWidth);
            height = std::max(screen ? screen->height : 0U, kMinWindowHeight);
        }
        append({"--width", std::to_string(width), "--height", std::to_string(height)});
    }
    if (options.join_server_on_launch) {
        if (meta.main_class.find("launchwrapper") != std::string::npos) {
            log::warn(kLaunchLog,
                      "Auto-connect ignorado: modpack Forge detectado (main_class={}). O FMLTweaker consome "
                      "--server e impede o auto-connect do cliente.",
                      meta.main_class);
        } else if (auto target = join_server_target(options.join_server_address)) {
            // A blank address yields no target, and then no server arguments are added even with
            // the option on.
            append({"--server", target->first, "--port", std::to_string(target->second)});
        }
    }
    return args;
}

std::string render_command(const fs::path& program,
                           const std::vector<std::string>& arguments,
                           std::string_view access_token) {
    std::string out = quote_argument(text::path_text(program));
    for (const auto& arg : arguments) {
        out += ' ';
        // The token is masked in the raw argument, before quoting: escapes added inside it would
        // keep the search from finding it.
        out += quote_argument(replace_all(arg, access_token, kTokenMask));
    }
    return out;
}

Result<platform::StartedProcess> spawn_game_process(const game::ClientMeta& meta,
                                                    const std::vector<fs::path>& classpath_entries,
                                                    const game::LaunchOptions& options,
                                                    const GameLaunchContext& context,
                                                    const std::optional<fs::path>& pack_client_jar,
                                                    const std::optional<fs::path>& pack_natives_dir) {
    auto game_dir = config::instance_minecraft_dir(context.pack_id);
    if (!game_dir)
        return std::unexpected(game_dir.error());
    std::error_code ec;
    // An existing folder is no error. It has to exist before the options file is written and
    // before the process starts in it.
    fs::create_directories(*game_dir, ec);
    if (ec)
        return fail(os_error_text(ec));

    // The screen is queried only when a window size is wanted; the same answer serves the options
    // file and the arguments, so the two cannot disagree.
    const auto screen =
        (options.launch_maximized || options.custom_window) ? platform::primary_screen_size() : std::nullopt;
    if (auto rewritten = game::rewrite_options_file(*game_dir, context.version_id, options, screen);
        !rewritten)
        return std::unexpected(rewritten.error());

    PackBridgeStep bridge;
    {
        auto& slot = bridge_slot();
        std::lock_guard lock(slot.mutex);
        // Copied under the lock and called after its release, so a slow step blocks nobody and a
        // step may itself call set_pack_bridge_step without deadlock.
        bridge = slot.step;
    }
    // With no step set, the launch simply goes on; a step that fails stops it.
    if (bridge) {
        if (auto registered = bridge(context.pack_id); !registered)
            return std::unexpected(registered.error());
    }

    auto natives = choose_natives_dir(meta, context.version_id, pack_natives_dir);
    if (!natives)
        return std::unexpected(natives.error());

    fs::path client_jar;
    // The pack's own client jar takes precedence, and the shared path is then not even looked up.
    if (pack_client_jar) {
        client_jar = *pack_client_jar;
    } else {
        auto shared = config::client_jar_path(context.version_id);
        if (!shared)
            return std::unexpected(shared.error());
        client_jar = *shared;
    }
    std::string classpath;
    auto add_entry = [&classpath](const fs::path& entry) {
        // The separator goes only between entries, since Java reads an empty class path entry as
        // the current directory.
        if (!classpath.empty())
            classpath += ':';
        classpath += text::path_text(entry);
    };
    for (const auto& entry : classpath_entries)
        add_entry(entry);
    // The client jar goes last, so classes in the libraries are found before its own. If it is not
    // a regular file it is left out and the launch continues; the error code form keeps the test
    // from throwing.
    if (fs::is_regular_file(client_jar, ec))
        add_entry(client_jar);

    const GamePaths paths{
        .game_dir = text::path_text(*game_dir),
        .natives_dir = text::path_text(*natives),
        .assets_root = text::path_text(config::assets_dir()),
        .classpath = std::move(classpath),
    };
    const auto arguments = game_process_arguments(meta, options, context, paths, screen);

    const auto& settings = options.settings;
    log::info(kLaunchLog, "Spawnando JVM: {}", text::path_text(context.java.path));
    log::info(kLaunchLog, "Game dir: {}", paths.game_dir);
    log::info(
        kLaunchLog,
        "Pack launch: Xms={}m Xmx={}m java_path={} jvm_args={} join_server={} server_addr={} window={}x{} "
        "maximized={}",
        settings.min_memory_mb, settings.max_memory_mb,
        settings.java_path ? fmt::format("Some({})", quote_argument(*settings.java_path))
                           : std::string("None"),
        settings.extra_jvm_args.size(), options.join_server_on_launch, options.join_server_address,
        options.window_width, options.window_height, options.launch_maximized);
    // The level is tested first, so the masked command line is not built when nobody will see it.
    if (log::enabled(kLaunchLog, spdlog::level::debug))
        log::debug(kLaunchLog, "Cmd: {}", render_command(context.java.path, arguments, context.access_token));

    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    // By convention the first element is the program itself; it uses the path's native text, while
    // the log lines use the display form.
    argv.push_back(context.java.path.string());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The token is a process argument because the game's start protocol takes it there; other local
    // users of a system without hidden process lists can read it, which nothing here can change.
    auto started =
        platform::spawn_in_group(argv, {.cwd = *game_dir, .env = std::nullopt, .pipe_output = true});
    // The Java path is added to the error, as a wrong or missing executable is a common cause of a
    // failed start.
    if (!started)
        return failf("spawn java: {} (path={})", started.error().render(),
                     text::path_text(context.java.path));
    return started;
}

}  // namespace vtx::launch
