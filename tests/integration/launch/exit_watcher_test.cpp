/*
 * Starts real shell processes, registers them as running instances and lets the exit watcher
 * report their end to a fake shell, whose recorded events and main window the tests then check.
 * The order is start, register, start the watcher, then poll, because the watcher works on a
 * thread of its own. The registry outlives a single test, so tear-down empties it.
 */
#include "launch/exit_watcher.hpp"

#include <signal.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/launch_windows.hpp"
#include "game/instance_runtime.hpp"
#include "game/process_guard.hpp"
#include "platform/process_group.hpp"
#include "support/eventually.hpp"
#include "support/fake_shell.hpp"
#include "support/process_group_helpers.hpp"
#include "support/scratch_dir.hpp"
#include "support/time_scale.hpp"

namespace vtx::launch {
namespace {

// Answers -1 after a failed start. The failure is recorded without stopping the test, so the
// caller still runs on with that value.
pid_t start_watched_game(const std::string& script) {
    auto p = platform::spawn_in_group({"sh", "-c", script}, {.pipe_output = false});
    EXPECT_TRUE(p) << p.error().render();
    return p ? p->pid : -1;
}

class ExitWatcher : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::shorten_periods(); }
    void TearDown() override {
        // A test that stops early on an ASSERT can leave a game sleeping for 300 seconds, and this
        // ends it.
        game::kill_all_instances();
        game::close_process_job();
    }

    // Copies the matching events in the order the shell lists them, so index 1 is the second game
    // reported in a test.
    std::vector<test::Emitted> stopped_events() {
        std::vector<test::Emitted> out;
        for (auto& e : shell_.events()) {
            if (e.event == "instance_stopped")
                out.push_back(e);
        }
        return out;
    }

    // Registers the game, starts its watcher and answers the one "instance_stopped" it sends.
    platform::Json watch_until_stopped(const std::string& pack_id,
                                       pid_t pid,
                                       bool quit_after_game_stop = false) {
        // The watcher is given the pack id but no pid, so the game has to be in the registry
        // before the watcher starts.
        EXPECT_TRUE(game::register_running_instance(pack_id, pid, quit_after_game_stop));
        spawn_exit_watcher(commands::launch_windows(shell_), pack_id);
        EXPECT_TRUE(test::eventually([&] { return !stopped_events().empty(); }));
        // The event and the removal from the registry are awaited separately, so neither has to
        // come first.
        EXPECT_TRUE(test::eventually([&] { return !game::is_instance_registered(pack_id); }));
        auto events = stopped_events();
        // Counts every stop the shell has seen, so this helper fits only the first game reported
        // in a test.
        EXPECT_EQ(events.size(), 1U);
        return events.empty() ? platform::Json() : events.front().payload;
    }

    test::FakeShell shell_;
};

TEST_F(ExitWatcher, AGameThatEndsBringsTheLauncherBackAndIsReported) {
    // Both flags start out wrong, so the checks below can pass only if the watcher changed them.
    shell_.main().visible = false;
    shell_.main().minimized = true;
    const pid_t pid = start_watched_game("exit 0");
    EXPECT_EQ(watch_until_stopped("alpha", pid), (platform::Json{{"packId", "alpha"}, {"exitCode", 0}}));
    EXPECT_TRUE(shell_.main().visible);
    EXPECT_FALSE(shell_.main().minimized);
    EXPECT_TRUE(shell_.main().focused);
    EXPECT_FALSE(shell_.exit_code());
    // The registry reaped the game when it dropped the entry.
    EXPECT_TRUE(test::eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST_F(ExitWatcher, CrashCodesAndSignalDeaths) {
    const pid_t crashed = start_watched_game("exit 3");
    EXPECT_EQ(watch_until_stopped("alpha", crashed), (platform::Json{{"packId", "alpha"}, {"exitCode", 3}}));

    // With exec the shell becomes sleep itself, so the signal hits the registered pid and not a
    // child of it.
    const pid_t killed = start_watched_game("exec sleep 300");
    ASSERT_TRUE(game::register_running_instance("beta", killed));
    spawn_exit_watcher(commands::launch_windows(shell_), "beta");
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    // Two, because the event for "alpha" is still in the same shell.
    ASSERT_TRUE(test::eventually([&] { return stopped_events().size() == 2; }));
    // A process ended by a signal has no exit code, and the payload says so with null instead of a
    // number.
    EXPECT_EQ(stopped_events()[1].payload, (platform::Json{{"packId", "beta"}, {"exitCode", nullptr}}));
    EXPECT_TRUE(test::eventually([] { return !game::is_instance_registered("beta"); }));
}

TEST_F(ExitWatcher, QuitAfterGameStopAsksForOneExitWhoseCleanUpTakesTheRegistry) {
    // Atomic because the watcher's thread adds to it while the test's thread reads it.
    std::atomic<int> exits = 0;
    // The host's exit path runs its clean-up at once, on the watcher's thread, and that clean-up
    // ends every game through the registry the watcher just looked at.
    shell_.on_exit = [&exits](int) {
        ++exits;
        game::kill_all_instances();
    };
    shell_.main().visible = false;
    // This game gets no watcher, so only the clean-up in on_exit can end it.
    const pid_t other = start_watched_game("exec sleep 300");
    ASSERT_TRUE(game::register_running_instance("beta", other));
    const pid_t pid = start_watched_game("exit 0");
    EXPECT_EQ(watch_until_stopped("alpha", pid, true),
              (platform::Json{{"packId", "alpha"}, {"exitCode", 0}}));
    EXPECT_EQ(exits.load(), 1);
    EXPECT_EQ(shell_.exit_code(), 0);
    // With an exit asked for, the window stays hidden instead of coming back as in the first test.
    EXPECT_FALSE(shell_.main().visible);
    EXPECT_TRUE(test::wait_until_gone(other));
    EXPECT_FALSE(game::is_instance_registered("beta"));
}

// A game that ends by itself takes what it started with it before it is reported: a helper in its
// group, and one in a session of its own that the launcher had noted while the game ran.
TEST_F(ExitWatcher, AnEndedGameTakesWhatItStartedWithIt) {
    test::ScratchDir dir;
    // The game loops until this file exists, which keeps it alive while both helpers start and the
    // detached one is noted.
    const std::string go = (dir / "go").string();
    const pid_t pid = start_watched_game(test::leave_grandchild(
        dir / "grouped", test::leave_detached_grandchild(
                             dir / "detached", false, "while [ ! -e '" + go + "' ]; do sleep 0.01; done")));
    auto grouped = test::wait_for_pid_file(dir / "grouped");
    auto detached = test::wait_for_pid_file(dir / "detached");
    ASSERT_TRUE(grouped && detached);
    // Must hold before the "go" file is written: a helper in its own session is outside the game's
    // group, so the group alone would not lead to it.
    EXPECT_TRUE(test::eventually_noted(pid, *detached));
    ASSERT_TRUE(game::register_running_instance("alpha", pid));
    spawn_exit_watcher(commands::launch_windows(shell_), "alpha");
    { std::ofstream(dir / "go") << ""; }

    ASSERT_TRUE(test::eventually([&] { return !stopped_events().empty(); }));
    // Checked at once, without polling, since both helpers must already be gone when the event
    // arrives.
    EXPECT_TRUE(test::process_gone(*grouped));
    EXPECT_TRUE(test::process_gone(*detached));
    EXPECT_EQ(stopped_events().front().payload, (platform::Json{{"packId", "alpha"}, {"exitCode", 0}}));
    // Ends a helper that survived a failed check, so it does not outlive the test.
    test::end_if_left(grouped);
    test::end_if_left(detached);
}

TEST_F(ExitWatcher, AGameTakenOutOfTheRegistryIsNotReportedByItsWatcher) {
    const pid_t pid = start_watched_game("exec sleep 300");
    ASSERT_TRUE(game::register_running_instance("alpha", pid));
    spawn_exit_watcher(commands::launch_windows(shell_), "alpha");
    // Ends the game through the registry, unlike the plain SIGKILL above, and so no event is due
    // for it.
    ASSERT_EQ(game::kill_instance("alpha"), true);
    // A new game of the same pack is another process: the old watcher leaves it alone.
    const pid_t next = start_watched_game("exit 0");
    ASSERT_TRUE(game::register_running_instance("alpha", next));
    spawn_exit_watcher(commands::launch_windows(shell_), "alpha");
    ASSERT_TRUE(test::eventually([&] { return !stopped_events().empty(); }));
    EXPECT_TRUE(test::eventually([] { return !game::is_instance_registered("alpha"); }));
    // One event for two games: the second one's.
    EXPECT_EQ(stopped_events().size(), 1U);
}

}  // namespace
}  // namespace vtx::launch
