// A game's whole life beside the launch: the stand-in started with its output piped into the console,
// registered and watched, and what its end sets going — the main window, the friends report, the
// Discord activity, the console's last line and window, "instance_stopped" — with every module real
// and the fakes (central service, Discord, shell) watching.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/launch_windows.hpp"
#include "game/instance_runtime.hpp"
#include "game/process_guard.hpp"
#include "launch/console.hpp"
#include "launch/discord_presence.hpp"
#include "launch/discord_worker.hpp"
#include "launch/exit_watcher.hpp"
#include "platform/process.hpp"
#include "platform/process_group.hpp"
#include "social/presence.hpp"
#include "support/command_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_discord.hpp"
#include "support/stand_in.hpp"
#include "support/time_scale.hpp"

namespace vtx {
namespace {

using namespace std::chrono_literals;

const std::string kAppId = "123456789012345678";
constexpr std::string_view kFriendsPresencePath = "/api/friends/presence";

class GameRuntimeFlow : public test::CommandTest {
  protected:
    static void SetUpTestSuite() {
        test::shorten_periods();
        CommandTest::SetUpTestSuite();
    }
    void SetUp() override {
        CommandTest::SetUp();
        ASSERT_TRUE(test::stand_in_jar());
        auto java = platform::find_program("java");
        ASSERT_TRUE(java) << "no java on PATH";
        java_ = java->string();
        game_dir_ = home_.data() / "instances" / "alpha" / ".minecraft";
    }
    void TearDown() override {
        launch::shutdown_discord_presence();
        launch::send_discord_command(launch::discord_command::Clear{kAppId});
        EXPECT_TRUE(launch::wait_for_discord_worker(60s));
        game::kill_all_instances();
        game::close_process_job();
        launch::remove_console_session("alpha");
        social::clear_game_activity();
        CommandTest::TearDown();
    }

    // Starts the stand-in as the launch does: its output read into the console, then registered and
    // watched.
    void start_stand_in(const test::StandInScript& script) {
        test::write_stand_in_script(game_dir_, script);
        auto started = platform::spawn_in_group({java_, "-cp", test::stand_in_jar()->string(),
                                                 test::kStandInMainClass},
                                                {.cwd = game_dir_});
        ASSERT_TRUE(started) << started.error().render();
        launch::start_output_readers(commands::console_windows(shell_), "alpha",
                                     std::move(started->stdout_pipe), std::move(started->stderr_pipe));
        ASSERT_TRUE(game::register_running_instance("alpha", started->pid));
        launch::spawn_exit_watcher(commands::launch_windows(shell_), "alpha");
    }

    std::optional<platform::Json> stopped_payload() {
        for (const auto& e : shell_.events())
            if (e.event == "instance_stopped")
                return e.payload;
        return std::nullopt;
    }

    // The lines the console window was sent, as "stream|line".
    std::vector<std::string> console_lines() {
        std::vector<std::string> out;
        for (const auto& e : shell_.events())
            if (e.event == "console_line" && e.target == "console-alpha")
                out.push_back(e.payload.at("stream").get<std::string>() + "|" +
                              e.payload.at("line").get<std::string>());
        return out;
    }

    // Where the first journal entry holding `needle` stands; the journal's size when none does.
    std::size_t position_of(const std::vector<std::string>& journal, std::string_view needle) {
        auto it = std::find_if(journal.begin(), journal.end(),
                               [&](const std::string& e) { return e.find(needle) != std::string::npos; });
        return static_cast<std::size_t>(it - journal.begin());
    }

    std::string java_;
    std::filesystem::path game_dir_;
    test::FakeDiscord discord_;
};

TEST_F(GameRuntimeFlow, AGameThatEndsWellWalksEveryStepInOrder) {
    sign_in();
    launch::start_discord_presence({.enabled = true, .application_id = kAppId, .large_image = ""});
    launch::set_discord_playing("Alpha");
    ASSERT_TRUE(test::eventually([&] { return !discord_.activity_states().empty(); }));
    // The friends report of the game's end is awaited: it is journalled when its answer is made.
    central_.set_fault(std::string(kFriendsPresencePath),
                       {.hold = [this] { shell_.journal().add("friends report"); }});
    shell_.main().visible = false;
    shell_.main().minimized = true;
    launch::start_console_session(commands::console_windows(shell_), "alpha", "Alpha", true, true, false);

    const std::string long_line(20'000, 'x');
    start_stand_in({.stdout_lines = {"linha um\r", "ruim \xC3\x28 fim", long_line},
                    .stderr_lines = {"[WARN] aviso"},
                    .exit_code = 0});
    ASSERT_TRUE(test::eventually([&] { return stopped_payload().has_value(); }));
    EXPECT_EQ(*stopped_payload(), (platform::Json{{"packId", "alpha"}, {"exitCode", 0}}));
    EXPECT_TRUE(test::eventually([] { return !game::is_instance_registered("alpha"); }));

    // The game's lines, whole: CRLF ends a line, a bad byte is U+FFFD, the long line is one line;
    // the launcher's line comes after all of them.
    const auto lines = console_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "launcher|Processo do jogo encerrado.");
    for (const std::string& expected : std::vector<std::string>{"stdout|linha um", "stdout|ruim \xEF\xBF\xBD( fim",
                                       "stdout|" + long_line, "stderr|[WARN] aviso"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected.substr(0, 40);

    const auto journal = shell_.journal().entries();
    const std::size_t shown = position_of(journal, "main.show");
    const std::size_t focused = position_of(journal, "main.focus");
    const std::size_t friends = position_of(journal, "friends report");
    const std::size_t last_line = position_of(journal, "Processo do jogo encerrado.");
    const std::size_t closed = position_of(journal, "console-alpha.close");
    const std::size_t stopped = position_of(journal, "emit instance_stopped");
    EXPECT_LT(shown, focused);
    EXPECT_LT(focused, friends);
    EXPECT_LT(friends, last_line);
    EXPECT_LT(last_line, closed);
    EXPECT_LT(closed, stopped);
    EXPECT_LT(stopped, journal.size());
    EXPECT_FALSE(shell_.main().minimized);

    // Friends were told the game is over, Discord is back to idle, and the console is forgotten.
    const auto reports = central_.requests_to(kFriendsPresencePath);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(json::parse(reports[0].body).value_or(json::Value()), (json::Value{{"clear_activity", true}}));
    // The idle state may come before the game's when the presence starts slowly: wait for the last.
    EXPECT_TRUE(test::eventually([&] {
        const auto states = discord_.activity_states();
        return states.size() >= 2 && states.back() == "No launcher";
    }));
    EXPECT_EQ(discord_.activity_states().back(), "No launcher");
    EXPECT_FALSE(launch::console_window_ready("alpha"));
}

TEST_F(GameRuntimeFlow, ACrashKeepsTheBacklogAndOpensTheConsole) {
    launch::start_console_session(commands::console_windows(shell_), "alpha", "Alpha", false, true, true);
    std::vector<std::string> many;
    for (int i = 1; i <= 5001; ++i)
        many.push_back("linha " + std::to_string(i));
    start_stand_in({.stdout_lines = many, .exit_code = 3});
    // The registry is asked rather than the shell's record, whose copies would slow the readers.
    ASSERT_TRUE(test::eventually([] { return !game::is_instance_registered("alpha"); }));
    EXPECT_EQ(*stopped_payload(), (platform::Json{{"packId", "alpha"}, {"exitCode", 3}}));

    // The backlog keeps the newest 5000 lines: the game's from line 3 on, then the crash line.
    auto backlog = launch::console_window_ready("alpha");
    ASSERT_TRUE(backlog) << backlog.error().render();
    const auto& kept = backlog->at("lines");
    ASSERT_EQ(kept.size(), 5000u);
    EXPECT_EQ(kept.front(), (json::Value{{"stream", "stdout"}, {"line", "linha 3"}}));
    EXPECT_EQ(kept[4998], (json::Value{{"stream", "stdout"}, {"line", "linha 5001"}}));
    EXPECT_EQ(kept.back(),
              (json::Value{{"stream", "launcher"}, {"line", "CRASH: o jogo encerrou com código de saída 3."}}));
    ASSERT_FALSE(shell_.created.empty());
    EXPECT_EQ(shell_.created.back().label, "console-alpha");
}

}  // namespace
}  // namespace vtx
