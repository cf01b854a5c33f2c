#include "launch/game_process.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "game/instance_runtime.hpp"
#include "game/process_guard.hpp"
#include "platform/process.hpp"
#include "support/log_capture.hpp"
#include "support/stand_in.hpp"
#include "support/temp_home.hpp"

namespace vtx::launch {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A distinctive value, so that one search of the log shows whether it leaked.
constexpr const char* kToken = "tok-3f9a1c";

// The old form of version data: one string of game arguments with placeholders and no JVM
// arguments, so every JVM argument in the report comes from the launcher or the user.
game::ClientMeta legacy_stand_in_meta() {
    game::ClientMeta meta;
    meta.id = "1.7.10";
    meta.main_class = test::kStandInMainClass;
    meta.minecraft_arguments =
        "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --accessToken "
        "${auth_access_token}";
    return meta;
}

// The newer form, with separate lists for the game and the JVM. Each entry is one word, so an
// option and its value are two entries.
game::ClientMeta modern_stand_in_meta() {
    game::ClientMeta meta;
    meta.id = "1.20.1";
    meta.main_class = test::kStandInMainClass;
    meta.asset_index = game::AssetIndexRef{.id = "5"};
    game::Arguments arguments;
    for (const char* a : {"--username", "${auth_player_name}", "--assetIndex", "${assets_index_name}",
                          "--uuid", "${auth_uuid}", "--accessToken", "${auth_access_token}"})
        arguments.game.push_back({std::string(a)});
    // Only the first of these may reach the JVM, as -Dversion.flag=1.20.1. The other two clash
    // with the launcher's own memory settings and are there to be dropped.
    for (const char* a : {"-Dversion.flag=${version_name}", "-Xmx2G", "-XX:PermSize=128m"})
        arguments.jvm.push_back({std::string(a)});
    meta.arguments = arguments;
    return meta;
}

// Blocks until every writer has closed the pipe, which read reports as 0. On an error other than
// an interrupted call it answers what it has so far.
std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

class GameProcessStart : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // stand_in_jar() without checking it again.
        ASSERT_TRUE(test::stand_in_jar());
        auto java = platform::find_program("java");
        ASSERT_TRUE(java) << "no java on PATH";
        // The version is stated here, not asked of the program found, so the launch code decides
        // as for Java 17 whatever PATH holds.
        context_.java = {.path = *java, .version = "17", .major = 17, .source = "PATH"};
        context_.pack_id = "alpha";
        context_.player_name = "Steve";
        // Given with dashes; the modern game's --uuid is expected without them.
        context_.player_uuid = "00000000-1111-2222-3333-444444444444";
        context_.access_token = kToken;
        context_.agent_argument = "-Dagent.marker=first";
        game_dir_ = *config::instance_minecraft_dir("alpha");
        test::write_stand_in_script(game_dir_, {});
        // The minimum is above the maximum on purpose. The expected arguments have them swapped:
        // -Xms256m and -Xmx512m.
        options_.settings.min_memory_mb = 512;
        options_.settings.max_memory_mb = 256;
        // The user's -Xmx9G must give way to the memory settings, while -Duser.flag=1 is kept.
        options_.settings.extra_jvm_args = {"-Xmx9G", "-Duser.flag=1"};
        options_.settings.extra_game_args = {"--userExtra"};
        options_.join_server_on_launch = true;
        // The blanks are trimmed and the port is split off, giving --server play.example.net
        // --port 25570.
        options_.join_server_address = " play.example.net:25570 ";
    }
    void TearDown() override {
        game::kill_all_instances();
        game::close_process_job();
    }

    // Starts the stand-in as a launch would and answers its report once it has ended.
    nlohmann::json start_and_report(const game::ClientMeta& meta) {
        // The natives folder is looked up by this id, so it has to match the version data.
        context_.version_id = meta.id;
        // This jar is never created. Java skips missing class path entries, so the name serves
        // only to show its place in the order.
        const fs::path lib = home_.path() / "libraries" / "absent.jar";
        auto started =
            spawn_game_process(meta, {lib}, options_, context_, *test::stand_in_jar(), std::nullopt);
        EXPECT_TRUE(started) << started.error().render();
        if (!started)
            return {};
        // Waiting for the end first means the report is read from a finished run.
        auto exit = platform::wait_for_exit(started->pid);
        EXPECT_TRUE(exit && exit->exit_code == 0);
        auto report = test::wait_for_stand_in_report(game_dir_);
        EXPECT_TRUE(report);
        // The class path lists the libraries first and the client jar last.
        jar_and_lib_ = (lib.string() + ":" + test::stand_in_jar()->string());
        return report.value_or(nlohmann::json::object());
    }

    test::TempHome home_;
    GameLaunchContext context_;
    game::LaunchOptions options_;
    fs::path game_dir_;
    std::string jar_and_lib_;
};

TEST_F(GameProcessStart, LegacyGameGetsTheFixedOrderAndStartsOnJava17DespitePermGen) {
    // Java 17 refuses to start with a PermGen option, so passing this one on would leave no report
    // at all.
    options_.perm_gen_mb = 256;
    options_.custom_window = true;
    options_.window_width = 1000;
    options_.window_height = 700;
    // Must exist before the start, or the lines logged on the way would be missed.
    test::LogCapture log(std::vector<std::string_view>{kLaunchLog});
    auto report = start_and_report(legacy_stand_in_meta());

    const std::string natives = config::natives_dir("1.7.10")->string();
    // The order is agent, library path, user options, then memory. Neither the user's -Xmx9G nor a
    // PermGen option is left.
    EXPECT_EQ(report["jvmArgs"].get<Args>(), (Args{"-Dagent.marker=first", "-Djava.library.path=" + natives,
                                                   "-Duser.flag=1", "-Xms256m", "-Xmx512m"}));
    EXPECT_EQ(report["classPath"], jar_and_lib_);
    EXPECT_EQ(report["libraryPath"], natives);
    EXPECT_TRUE(report["javaVersion"].get<std::string>().starts_with("17"));
    // No window arguments for 1.7: options.txt carries the size instead.
    EXPECT_EQ(report["args"].get<Args>(), (Args{"--username", "Steve", "--version", "1.7.10", "--gameDir",
                                                game_dir_.string(), "--accessToken", kToken, "--userExtra",
                                                "--server", "play.example.net", "--port", "25570"}));
    std::ifstream options_txt(game_dir_ / "options.txt");
    std::string text((std::istreambuf_iterator<char>(options_txt)), {});
    EXPECT_NE(text.find("overrideWidth:1000"), std::string::npos) << text;

    // The token reaches the game, never the log, not even its debug "Cmd:" line.
    EXPECT_TRUE(log.has("Cmd: "));
    EXPECT_TRUE(log.has("authlib-injector: -Dagent.marker=first"));
    EXPECT_EQ(log.count(kToken), 0U);
}

TEST_F(GameProcessStart, ModernGameGetsWindowAndServerArguments) {
    options_.custom_window = true;
    options_.window_width = 1000;
    options_.window_height = 700;
    // "abc" is no port number, so the whole text stays the server name and the port falls back to
    // 25565.
    options_.join_server_address = "play.example.net:abc";
    auto report = start_and_report(modern_stand_in_meta());

    const std::string natives = config::natives_dir("1.20.1")->string();
    // The version's own heap and PermGen options are gone as well as the user's.
    EXPECT_EQ(report["jvmArgs"].get<Args>(),
              (Args{"-Dagent.marker=first", "-Djava.library.path=" + natives, "-Duser.flag=1",
                    "-Dversion.flag=1.20.1", "-Xms256m", "-Xmx512m"}));
    // The version's own arguments come first, then the user's extras, then the window size and
    // last the server.
    EXPECT_EQ(report["args"].get<Args>(),
              (Args{"--username", "Steve", "--assetIndex", "5", "--uuid", "00000000111122223333444444444444",
                    "--accessToken", kToken, "--userExtra", "--width", "1000", "--height", "700", "--server",
                    "play.example.net:abc", "--port", "25565"}));
}

TEST_F(GameProcessStart, PackNativesWithoutSharedObjectsAreExtractedAndAMissingJavaFails) {
    const fs::path pack_natives = home_.path() / "bin-natives";
    fs::create_directories(pack_natives);
    // The folder exists but holds only a text file, so the version's own natives folder is
    // expected in the report.
    std::ofstream(pack_natives / "readme.txt") << "x";
    context_.version_id = "1.20.1";
    test::LogCapture log(std::vector<std::string_view>{kLaunchLog});
    auto started = spawn_game_process(modern_stand_in_meta(), {*test::stand_in_jar()}, options_, context_,
                                      std::nullopt, pack_natives);
    ASSERT_TRUE(started) << started.error().render();
    ASSERT_TRUE(platform::wait_for_exit(started->pid));
    EXPECT_TRUE(log.has("bin/natives sem natives de linux em"));
    EXPECT_EQ(test::wait_for_stand_in_report(game_dir_).value_or(nlohmann::json{})["libraryPath"],
              config::natives_dir("1.20.1")->string());

    // A folder holding a native library (any letter case) is used as it is.
    std::ofstream(pack_natives / "liblwjgl.SO") << "x";
    // Without this the wait below could find the first run's report and compare the old library
    // path.
    fs::remove(game_dir_ / "stand-in-report.json");
    started = spawn_game_process(modern_stand_in_meta(), {*test::stand_in_jar()}, options_, context_,
                                 std::nullopt, pack_natives);
    ASSERT_TRUE(started) << started.error().render();
    ASSERT_TRUE(platform::wait_for_exit(started->pid));
    EXPECT_EQ(test::wait_for_stand_in_report(game_dir_).value_or(nlohmann::json{})["libraryPath"],
              pack_natives.string());

    context_.java.path = home_.path() / "no-java";
    auto failed =
        spawn_game_process(modern_stand_in_meta(), {}, options_, context_, std::nullopt, std::nullopt);
    ASSERT_FALSE(failed);
    // A java that cannot be run comes back as an error from the start itself, with the path that
    // was tried.
    EXPECT_EQ(failed.error().render(), "spawn java: No such file or directory (os error 2) (path=" +
                                           (home_.path() / "no-java").string() + ")");
}

TEST_F(GameProcessStart, BothOutputStreamsComeBackOnPipes) {
    // Longer than the 4096-byte buffer in read_to_end, so it takes several reads to collect.
    const std::string long_line(20000, 'x');
    // Replaces the script from SetUp. The carriage return and the two bytes that are not valid
    // UTF-8 must arrive unchanged, since the pipes carry raw bytes.
    test::write_stand_in_script(game_dir_,
                                {.stdout_lines = {"one\r", "\xC3\x28", long_line}, .stderr_lines = {"oops"}});
    context_.version_id = "1.20.1";
    auto started = spawn_game_process(modern_stand_in_meta(), {*test::stand_in_jar()}, options_, context_,
                                      std::nullopt, std::nullopt);
    ASSERT_TRUE(started) << started.error().render();
    // The stand-in ends after writing, closing both pipes.
    EXPECT_EQ(read_to_end(started->stdout_pipe.get()), "one\r\n\xC3\x28\n" + long_line + "\n");
    EXPECT_EQ(read_to_end(started->stderr_pipe.get()), "oops\n");
    ASSERT_TRUE(platform::wait_for_exit(started->pid));
}

TEST_F(GameProcessStart, TheBridgeStepRunsAndItsFailureStopsTheStart) {
    std::string seen;
    // Setting a step hands back the one registered before, which is kept so it can be restored.
    PackBridgeStep registered = set_pack_bridge_step([&seen](const std::string& pack_id) -> Result<void> {
        seen = pack_id;
        return fail("ponte recusada");
    });
    context_.version_id = "1.20.1";
    auto started =
        spawn_game_process(modern_stand_in_meta(), {}, options_, context_, std::nullopt, std::nullopt);
    // Put back before the first ASSERT, which could leave the test early and keep a step
    // registered that refers to the dead local `seen`.
    set_pack_bridge_step(std::move(registered));
    ASSERT_FALSE(started);
    // The step's own message comes through unchanged, with nothing added by the launch.
    EXPECT_EQ(started.error().render(), "ponte recusada");
    EXPECT_EQ(seen, "alpha");
}

}  // namespace
}  // namespace vtx::launch
