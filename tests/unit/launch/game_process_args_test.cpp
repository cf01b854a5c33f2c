/*
 * Builds game command lines from small hand-made metadata, options and contexts, and checks which
 * arguments appear and in what order. Two helpers supply the metadata and the context, and a test
 * then changes the one or two settings it is about before it calls game_process_arguments. The
 * checks look at neighbours, at the end of the list or at counts, so unrelated arguments may
 * change without breaking them. The reading of a server address and the printed form of a command
 * are tested directly, without building a command line.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch/game_process.hpp"

namespace vtx::launch {
namespace {

using Args = std::vector<std::string>;

// Uses the single string of arguments with placeholders, not the structured lists. The tests
// expect it to be split at its spaces and the placeholders filled from the context.
game::ClientMeta legacy_meta(std::string version) {
    game::ClientMeta meta;
    meta.id = std::move(version);
    meta.main_class = "net.minecraft.client.main.Main";
    meta.minecraft_arguments = "--username ${auth_player_name} --accessToken ${auth_access_token}";
    return meta;
}

// The version is given here and in the metadata as well; the callers pass the same one to both.
GameLaunchContext context_for(std::string version, std::uint32_t java_major) {
    GameLaunchContext c;
    c.version_id = std::move(version);
    c.pack_id = "alpha";
    c.player_name = "Steve";
    c.player_uuid = "0000-1111";
    c.access_token = "tok-secret";
    c.java.path = "/usr/bin/java";
    c.java.major = java_major;
    return c;
}

const GamePaths kPaths{.game_dir = "/g", .natives_dir = "/n", .assets_root = "/a", .classpath = "/c.jar"};

// The arguments after the main class, and whether the PermGen pair follows the heap bounds.
Args after_main(const Args& args, const std::string& main_class) {
    // If the main class is missing the result is empty, so the caller's comparison fails cleanly
    // instead of stepping past the end of the list.
    auto it = std::ranges::find(args, main_class);
    return it == args.end() ? Args{} : Args(it + 1, args.end());
}

// Each refused row departs from the accepted one in a single point: the Java version, the size
// asked for or the game version. A size of 64 gives no pair and 256 does; where the boundary lies
// is not tested.
TEST(GameProcessArguments, PermGenOnlyForA17GameOnJavaOlderThan8) {
    struct Case {
        const char* version;
        std::uint32_t java_major;
        std::optional<std::uint32_t> perm_gen;
        bool expected;
    } cases[] = {
        {"1.7.10", 7, 256, true},  {"1.7.10", 8, 256, false},          {"1.7.10", 17, 256, false},
        {"1.7.10", 7, 64, false},  {"1.7.10", 7, std::nullopt, false}, {"1.8.9", 7, 256, false},
        {"1.12.2", 7, 256, false},
    };
    for (const auto& c : cases) {
        game::LaunchOptions options;
        options.perm_gen_mb = c.perm_gen;
        // The bounds are given the wrong way round on purpose. They must come out in order, with
        // 1024 as the start and 4096 as the limit.
        options.settings.min_memory_mb = 4096;
        options.settings.max_memory_mb = 1024;
        const Args args = game_process_arguments(legacy_meta(c.version), options,
                                                 context_for(c.version, c.java_major), kPaths, std::nullopt);
        auto xms = std::ranges::find(args, "-Xms1024m");
        ASSERT_NE(xms, args.end()) << c.version;
        ASSERT_EQ(*(xms + 1), "-Xmx4096m");
        const bool has = *(xms + 2) == "-XX:PermSize=256m" && *(xms + 3) == "-XX:MaxPermSize=256m";
        EXPECT_EQ(has, c.expected) << c.version << " java " << c.java_major;
        // Counting over the whole list also catches a pair that stands in another place, which the
        // check by position would miss.
        EXPECT_EQ(std::ranges::count_if(args, [](const std::string& a) { return a.starts_with("-XX:"); }),
                  c.expected ? 2 : 0);
    }
}

// The size comes after the user's own arguments, and the 1.7.10 game gets none although a screen
// is known.
TEST(GameProcessArguments, WindowSizeAfterTheUserGameArgumentsOnlyAfter18) {
    game::LaunchOptions options;
    options.launch_maximized = true;
    options.settings.extra_game_args = {"--mine"};
    const platform::ScreenSize screen{1920, 1080};

    auto modern =
        game_process_arguments(legacy_meta("1.12.2"), options, context_for("1.12.2", 17), kPaths, screen);
    auto tail = after_main(modern, "net.minecraft.client.main.Main");
    EXPECT_EQ(tail, (Args{"--username", "Steve", "--accessToken", "tok-secret", "--mine", "--width", "1920",
                          "--height", "1080"}));

    auto legacy =
        game_process_arguments(legacy_meta("1.7.10"), options, context_for("1.7.10", 17), kPaths, screen);
    EXPECT_EQ(std::ranges::count(legacy, "--width"), 0);

    // No screen, or a small one: the smallest window the game accepts.
    auto small = game_process_arguments(legacy_meta("1.12.2"), options, context_for("1.12.2", 17), kPaths,
                                        platform::ScreenSize{640, 400});
    // 640 by 400 is below the minimum in both directions, so both numbers are replaced.
    EXPECT_EQ(Args(small.end() - 4, small.end()), (Args{"--width", "854", "--height", "480"}));
}

// The last colon divides host and port, so "a:b:7" gives host "a:b". If what follows is no port,
// as with "abc", a lone "+" or 65536, which is one more than 16 bits hold, the whole text stays
// the host and the port is 25565. Blanks around the address are dropped, and an address of blanks
// alone gives no target.
TEST(GameProcessArguments, JoinServerTargets) {
    using Target = std::optional<std::pair<std::string, std::uint16_t>>;
    struct Case {
        const char* address;
        Target expected;
    } cases[] = {
        {"  play.example.net:25570 ", Target{{"play.example.net", 25570}}},
        {"play.example.net", Target{{"play.example.net", 25565}}},
        {"play.example.net:", Target{{"play.example.net:", 25565}}},
        {"play.example.net:abc", Target{{"play.example.net:abc", 25565}}},
        {"play.example.net:65536", Target{{"play.example.net:65536", 25565}}},
        {"play.example.net:+", Target{{"play.example.net:+", 25565}}},
        {"host:+42", Target{{"host", 42}}},
        {"a:b:7", Target{{"a:b", 7}}},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(join_server_target(c.address), c.expected) << c.address;
}

TEST(GameProcessArguments, ForgeLaunchwrapperGetsNoServerAndAnEmptyAgentIsLeftOut) {
    game::LaunchOptions options;
    options.join_server_on_launch = true;
    options.join_server_address = "play.example.net:25570";
    auto context = context_for("1.7.10", 8);
    context.agent_argument = "";
    auto meta = legacy_meta("1.7.10");
    meta.main_class = "net.minecraft.launchwrapper.Launch";
    auto args = game_process_arguments(meta, options, context, kPaths, std::nullopt);
    EXPECT_EQ(std::ranges::count(args, "--server"), 0);
    // An empty agent text must add no argument, not even an empty one, so the library path stands
    // first.
    EXPECT_EQ(args.front(), "-Djava.library.path=/n");

    // Only the main class changes, which shows that it alone kept the server out above.
    meta.main_class = "net.minecraft.client.main.Main";
    args = game_process_arguments(meta, options, context, kPaths, std::nullopt);
    EXPECT_EQ(Args(args.end() - 4, args.end()), (Args{"--server", "play.example.net", "--port", "25570"}));
}

// The token is hidden both as a whole argument and inside a longer one. Quotes around each
// argument keep "a b.jar" readable as one.
TEST(GameProcessArguments, RenderedCommandMasksTheToken) {
    const std::string shown = render_command(
        "/usr/bin/java", {"-cp", "a b.jar", "--accessToken", "tok-secret", "x=tok-secret"}, "tok-secret");
    EXPECT_EQ(shown, R"("/usr/bin/java" "-cp" "a b.jar" "--accessToken" "***" "x=***")");
}

}  // namespace
}  // namespace vtx::launch
