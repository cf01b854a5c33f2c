/*
 * Builds the record one launch runs with: the launcher's settings are copied whole, then the
 * pack's Java path, memory and JVM arguments replace them only where the pack sets them, while the
 * window, console and closing behaviour come straight from the pack.
 */
#include "game/launch_options.hpp"

#include "base/text.hpp"

namespace vtx::game {

LaunchOptions LaunchOptions::resolve(const config::Settings& settings, const config::PackSettings& pack) {
    LaunchOptions out;
    out.settings = settings;

    // A path that is blank after trimming counts as unset, so the launcher's own path stays.
    if (pack.java_path) {
        const std::string_view trimmed = text::trim_unicode(*pack.java_path);
        if (!trimmed.empty())
            out.settings.java_path = std::string(trimmed);
    }

    if (pack.override_memory) {
        // Both bounds as the pack wrote them: the game start takes the smaller as the initial heap.
        out.settings.min_memory_mb = pack.min_memory_mb;
        out.settings.max_memory_mb = pack.max_memory_mb;
        // Zero stands for no size given and leaves the optional empty.
        if (pack.perm_gen_mb != 0)
            out.perm_gen_mb = pack.perm_gen_mb;
    }

    // A pack list replaces the launcher's as a whole; the two are never joined.
    if (!pack.extra_jvm_args.empty())
        out.settings.extra_jvm_args = pack.extra_jvm_args;

    out.join_server_address = pack.join_server_address;
    out.window_width = pack.window_width;
    out.window_height = pack.window_height;
    out.launch_maximized = pack.launch_maximized;
    out.show_console = pack.show_console;
    out.show_console_on_error = pack.show_console_on_error;
    out.auto_close_console = pack.auto_close_console;
    out.close_after_launch = pack.close_after_launch;
    out.quit_after_game_stop = pack.quit_after_game_stop;
    out.join_server_on_launch = pack.join_server_on_launch;
    out.ignore_java_compatibility = pack.ignore_java_compatibility;

    // Reads the window fields copied above, so it has to follow them: 854 x 480 without maximizing
    // or override gives false, 1280 x 480 gives true.
    out.custom_window = out.launch_maximized || out.window_width != kDefaultWindowWidth ||
                        out.window_height != kDefaultWindowHeight || pack.override_window;
    return out;
}

LaunchOptions LaunchOptions::from_settings(const config::Settings& settings) {
    return resolve(settings, config::PackSettings{});
}

}  // namespace vtx::game
