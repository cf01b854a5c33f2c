/*
 * Checks how launcher-wide Settings and the PackSettings of one pack merge into the LaunchOptions
 * a game starts with. The launcher's values are the base; a pack's Java path and JVM list replace
 * them when filled in, while its memory amounts count once override_memory is set. Window, console
 * and server choices come from the pack alone, and custom_window is derived from them.
 * from_settings has to give the same result as a resolve with an untouched pack.
 */
#include "game/launch_options.hpp"

#include <gtest/gtest.h>

namespace vtx::game {
namespace {

using config::PackSettings;
using config::Settings;

// The amounts differ from the pack defaults of 1024 and 4608 MB, so an expected value in the table
// shows which side supplied it.
Settings launcher_settings() {
    Settings s;
    s.java_path = "/opt/launcher-java/bin/java";
    s.min_memory_mb = 1000;
    s.max_memory_mb = 3000;
    s.extra_jvm_args = {"-Dlauncher=1"};
    s.extra_game_args = {"--launcher-game"};
    s.nick = "Steve";
    return s;
}

TEST(LaunchOptions, JavaPathMemoryAndArguments) {
    const Settings base = launcher_settings();
    struct Case {
        std::string name;
        PackSettings pack;
        std::optional<std::string> java_path;
        std::uint32_t min, max;
        std::optional<std::uint32_t> perm_gen;
        std::vector<std::string> jvm_args;
    };
    // Starts from a default PackSettings, so a row spells out just the fields its case is about.
    auto pack = [](auto change) {
        PackSettings p;
        change(p);
        return p;
    };
    const Case cases[] = {
        {"defaults", {}, base.java_path, 1000, 3000, std::nullopt, {"-Dlauncher=1"}},
        {"blank pack java",
         pack([](PackSettings& p) { p.java_path = "  \t "; }),
         base.java_path,
         1000,
         3000,
         std::nullopt,
         {"-Dlauncher=1"}},
        {"padded pack java",
         pack([](PackSettings& p) { p.java_path = "  /opt/j/bin/java \n"; }),
         "/opt/j/bin/java",
         1000,
         3000,
         std::nullopt,
         {"-Dlauncher=1"}},
        {"memory without override",
         pack([](PackSettings& p) {
             // Amounts without the flag are ignored: 2048 and 8192 are set here, yet the
             // launcher's 1000 and 3000 come out.
             p.min_memory_mb = 2048;
             p.max_memory_mb = 8192;
         }),
         base.java_path,
         1000,
         3000,
         std::nullopt,
         {"-Dlauncher=1"}},
        {"memory override, both kept as written",
         pack([](PackSettings& p) {
             // A minimum above the maximum is neither swapped nor clamped. The expected PermGen of
             // 128 is the pack's default, which takes effect with the override although this row
             // does not set it.
             p.override_memory = true;
             p.min_memory_mb = 8192;
             p.max_memory_mb = 2048;
         }),
         base.java_path,
         8192,
         2048,
         128u,
         {"-Dlauncher=1"}},
        {"memory override, PermGen 0",
         pack([](PackSettings& p) {
             // Zero means no PermGen value at all, hence nullopt and not 0. With the flag set and
             // no amounts given, the pack defaults 1024 and 4608 beat the launcher's 1000 and
             // 3000.
             p.override_memory = true;
             p.perm_gen_mb = 0;
         }),
         base.java_path,
         1024,
         4608,
         std::nullopt,
         {"-Dlauncher=1"}},
        {"pack JVM list replaces",
         pack([](PackSettings& p) { p.extra_jvm_args = {"-Dpack=1"}; }),
         base.java_path,
         1000,
         3000,
         std::nullopt,
         {"-Dpack=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LaunchOptions o = LaunchOptions::resolve(base, c.pack);
        EXPECT_EQ(o.settings.java_path, c.java_path);
        EXPECT_EQ(o.settings.min_memory_mb, c.min);
        EXPECT_EQ(o.settings.max_memory_mb, c.max);
        EXPECT_EQ(o.perm_gen_mb, c.perm_gen);
        EXPECT_EQ(o.settings.extra_jvm_args, c.jvm_args);
        // The rest of the launcher's settings is its own.
        EXPECT_EQ(o.settings.extra_game_args, base.extra_game_args);
        EXPECT_EQ(o.settings.nick, "Steve");
    }
}

// Each flag copied here is set to the opposite of its default, so a field that resolve forgot to
// copy would show up.
TEST(LaunchOptions, CopiedFlagsAndCustomWindow) {
    PackSettings p;
    p.join_server_address = "mc.example:25565";
    p.show_console = true;
    p.show_console_on_error = false;
    p.auto_close_console = false;
    p.close_after_launch = true;
    p.quit_after_game_stop = true;
    p.join_server_on_launch = true;
    p.ignore_java_compatibility = true;
    // The other override flags take no part.
    p.override_java_location = p.override_java_args = p.override_misc = p.override_console = true;
    // Override flags with no pack value behind them must leave the launcher's settings equal to
    // the ones passed in.
    const LaunchOptions o = LaunchOptions::resolve(Settings{}, p);
    EXPECT_EQ(o.join_server_address, "mc.example:25565");
    EXPECT_TRUE(o.show_console && o.close_after_launch && o.quit_after_game_stop && o.join_server_on_launch &&
                o.ignore_java_compatibility);
    EXPECT_FALSE(o.show_console_on_error || o.auto_close_console || o.custom_window);
    EXPECT_EQ(o.settings, Settings{});

    // A window counts as custom if its size differs from 854x480, if it is maximized, or if the
    // pack overrides it. One pixel is enough: 855x480 is custom, 854x480 is not unless one of the
    // two flags is set.
    struct Window {
        std::uint32_t w, h;
        bool maximized, override_window, custom;
    } windows[] = {
        {854, 480, false, false, false}, {855, 480, false, false, true}, {854, 481, false, false, true},
        {854, 480, true, false, true},   {854, 480, false, true, true},  {1280, 720, false, false, true},
    };
    for (const auto& w : windows) {
        PackSettings q;
        q.window_width = w.w;
        q.window_height = w.h;
        q.launch_maximized = w.maximized;
        q.override_window = w.override_window;
        const LaunchOptions r = LaunchOptions::resolve(Settings{}, q);
        EXPECT_EQ(r.custom_window, w.custom) << w.w << "x" << w.h << " max=" << w.maximized;
        // Size and maximized state are carried over whether or not the window counts as custom.
        EXPECT_EQ(r.window_width, w.w);
        EXPECT_EQ(r.launch_maximized, w.maximized);
    }
}

TEST(LaunchOptions, FromSettingsIsResolveWithPackDefaults) {
    const Settings base = launcher_settings();
    const LaunchOptions o = LaunchOptions::from_settings(base);
    EXPECT_EQ(o, LaunchOptions::resolve(base, PackSettings{}));
    EXPECT_EQ(o.settings, base);
    EXPECT_EQ(o.join_server_address, "");
    // The pack's default of 128 stays out because memory is not overridden.
    EXPECT_EQ(o.perm_gen_mb, std::nullopt);
    EXPECT_EQ(o.window_width, 854u);
    EXPECT_EQ(o.window_height, 480u);
    EXPECT_TRUE(o.show_console_on_error && o.auto_close_console);
    EXPECT_FALSE(o.show_console || o.launch_maximized || o.close_after_launch || o.quit_after_game_stop ||
                 o.join_server_on_launch || o.ignore_java_compatibility || o.custom_window);
}

}  // namespace
}  // namespace vtx::game
