// The program's Discord wiring, each in a child process since it runs the real start-up and
// clean-up: the setup hook applies the cached settings and hands every fetched catalogue to the
// presence; closing the main window clears and closes Discord first, and the games end after.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "base/atomic_file.hpp"
#include "commands/types.hpp"
#include "game/instance_runtime.hpp"
#include "launch/discord_presence.hpp"
#include "packs/catalogue_handoff.hpp"
#include "platform/process_group.hpp"
#include "support/eventually.hpp"
#include "support/fake_discord.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/process_group_helpers.hpp"
#include "support/secret_service.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

// Ends the child without unwinding: _Exit runs no destructors and no atexit handlers, so the fakes
// and the temporary home of the caller are not torn down. That is also why stderr is flushed by
// hand first.
[[noreturn]] void end_child(bool ok, const char* why) {
    if (!ok)
        std::fprintf(stderr, "%s\n", why);
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}

[[noreturn]] void setup_then_catalogue() {
    test::TempHome home;
    test::NoSecretService no_keyring;
    test::FakeDiscord discord;
    // The cache has to be on disk before setup_app runs, since the first wait below expects its
    // settings to be in use.
    if (!atomic_file::create_dirs(home.data()) ||
        !atomic_file::write_atomic(home.data() / "discord_presence.json",
                                   R"({"enabled":true,"application_id":"123456789012345678"})"))
        end_child(false, "the cache could not be written");
    test::FakeShell shell;
    auto state = commands::AppState::create();
    if (!state)
        end_child(false, "no application state");
    app::setup_app(shell, *state);
    // Waiting for the first activity pins the order: the cached id is in use before the catalogue
    // brings another one.
    if (!test::eventually([&] { return discord.activity_states().size() == 1; }))
        end_child(false, "the cached settings were not applied");
    // The application id differs from the cached one, which is what makes a second connection
    // observable.
    packs::hand_over_catalogue_text(
        R"({"discord_presence":{"enabled":true,"application_id":"876543210987654321"}})");
    // The last frame must be on connection 2 and have opcode 1. A presence that ignored the new id
    // would stay on connection 1 and the wait would run out. The empty test guards back().
    const bool switched = test::eventually([&] {
        const auto frames = discord.frames();
        return !frames.empty() && frames.back().connection == 2 && frames.back().opcode == 1;
    });
    end_child(switched, "the catalogue's settings did not reach Discord");
}

[[noreturn]] void close_main_window_with_a_game_running() {
    test::TempHome home;
    test::NoSecretService no_keyring;
    test::FakeDiscord discord;
    if (!atomic_file::create_dirs(home.data()))
        end_child(false, "no data folder");
    launch::start_discord_presence(
        {.enabled = true, .application_id = "123456789012345678", .large_image = ""});
    // There must be an activity in place before the window closes, or the clear checked further
    // down would have nothing to follow.
    if (!test::eventually([&] { return discord.activity_states().size() == 1; }))
        end_child(false, "the presence did not start");

    // The sleep lasts far longer than the test, so if the process is gone at the end, the clean-up
    // ended it. Registering its pid is what makes the clean-up know of it.
    auto game = platform::spawn_in_group({"sleep", "300"}, {.pipe_output = false});
    if (!game || !game::register_running_instance("pack", game->pid))
        end_child(false, "the stand-in game did not start");
    const pid_t pid = game->pid;

    constexpr std::string_view targets[] = {launch::kDiscordTarget};
    // Capture starts after the presence is up, so lines from its start are not in the log searched
    // below.
    test::LogCapture log(targets);
    test::FakeShell shell;
    // The handler runs on this thread. The log is then looked at once, without polling: a clean-up
    // that returned before the clear was done could fail that check.
    app::on_window_event(shell, {.label = "main", .kind = platform::WindowEventKind::CloseRequested});
    // The worker had written the clear and the close before the clean-up went on to the games.
    if (!log.has("Discord Rich Presence: atividade limpa"))
        end_child(false, "the clean-up did not wait for the clear");
    // Polled, since the fake may record the end of the connection a moment after the handler has
    // returned.
    if (!test::eventually([&] { return discord.closed_connections() == 1; }))
        end_child(false, "the connection was not closed");
    // The whole list is compared, so a repeated activity or a missing clear fails as well as a
    // wrong order.
    if (discord.activity_states() != std::vector<std::string>{"No launcher", "null"} ||
        discord.frames().back().opcode != 2)
        end_child(false, "the activity was not cleared and closed");
    end_child(test::process_gone(pid) && shell.exit_code() == 0, "the game outlived the clean-up");
}

TEST(AppDiscordDeathTest, SetupAppliesTheCacheAndHandsCataloguesToThePresence) {
    // The threadsafe style starts the test binary afresh for the child instead of just forking, so
    // the start-up under test does not inherit a half-copied set of threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(setup_then_catalogue(), ::testing::ExitedWithCode(0), "");
}

TEST(AppDiscordDeathTest, ClosingTheMainWindowClearsDiscordThenEndsTheGames) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(close_main_window_with_a_game_running(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vtx
