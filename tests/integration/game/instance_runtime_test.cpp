/*
 * Runs real shell processes as games, registers them under instance names and checks what a stop,
 * a duplicate registration or a taken quit flag does to them. The pid returned by the spawn is the
 * key to all of it: it is registered, compared with what the registry returns, and probed after
 * the stop. The registry outlives a single test and the tests reuse the name "alpha", so teardown
 * has to empty it.
 */
#include "game/instance_runtime.hpp"

#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/process_guard.hpp"
#include "platform/process_group.hpp"
#include "support/eventually.hpp"
#include "support/process_group_helpers.hpp"
#include "support/scratch_dir.hpp"
#include "support/time_scale.hpp"

namespace vtx::game {
namespace {

pid_t start_registry_game(const std::string& script) {
    auto p = platform::spawn_in_group({"sh", "-c", script}, {.pipe_output = false});
    EXPECT_TRUE(p) << p.error().render();
    return p ? p->pid : -1;
}

// Signal 0 delivers nothing and just tests that the pid exists. An ended child that nobody waited
// for still exists, so ESRCH means its exit status was collected too.
bool is_reaped(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class RunningGames : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::shorten_periods(); }
    void TearDown() override {
        kill_all_instances();
        close_process_job();
    }
};

TEST_F(RunningGames, QuitFlagIsTakenOnceAndRestoredOnlyForTheSameGame) {
    const pid_t pid = start_registry_game("exec sleep 300");
    ASSERT_TRUE(register_running_instance("alpha", pid, true));
    EXPECT_EQ(take_instance_quit_flag("alpha"), (std::pair{pid, true}));
    // Taking clears the flag but keeps the entry, so the second take still finds the pid, now with
    // false. An unknown name gives an empty result instead.
    EXPECT_EQ(take_instance_quit_flag("alpha"), (std::pair{pid, false}));
    EXPECT_FALSE(take_instance_quit_flag("beta"));

    // The shifted pid plays a different game under the same name; the restore must not mark the
    // current one.
    restore_instance_quit_flag("alpha", pid + 100000, true);
    EXPECT_EQ(take_instance_quit_flag("alpha"), (std::pair{pid, false}));
    restore_instance_quit_flag("alpha", pid, true);
    EXPECT_EQ(take_instance_quit_flag("alpha"), (std::pair{pid, true}));
}

TEST_F(RunningGames, AnEndedGameStaysRegisteredButNotRunningUntilItIsTakenOut) {
    const pid_t pid = start_registry_game("exit 0");
    ASSERT_TRUE(register_running_instance("alpha", pid));
    ASSERT_TRUE(test::eventually([] { return !is_instance_running("alpha"); }));
    EXPECT_TRUE(is_instance_registered("alpha"));
    EXPECT_TRUE(list_running_instances().empty());
    // The process has ended but is not yet reaped, which must already count as an exit.
    EXPECT_TRUE(wait_for_exit(pid, 1));

    // Stopping a game that already ended answers true and reaps it; a second stop finds no entry.
    EXPECT_EQ(kill_instance("alpha"), true);
    EXPECT_TRUE(is_reaped(pid));
    EXPECT_EQ(kill_instance("alpha"), false);
    EXPECT_FALSE(is_instance_registered("alpha"));
}

TEST_F(RunningGames, StopEndsTheGameAndWhatItLeftInItsGroup) {
    test::ScratchDir dir;
    const pid_t pid = start_registry_game(test::leave_grandchild(dir / "helper", "exec sleep 300"));
    auto helper = test::wait_for_pid_file(dir / "helper");
    ASSERT_TRUE(helper);
    ASSERT_TRUE(register_running_instance("alpha", pid));
    EXPECT_FALSE(wait_for_exit(pid, 2));

    EXPECT_EQ(kill_instance("alpha"), true);
    EXPECT_TRUE(is_reaped(pid));
    // The script started the helper, so it is no child of this process and its disappearance has
    // to be waited for.
    EXPECT_TRUE(test::wait_until_gone(*helper));
    EXPECT_FALSE(is_instance_registered("alpha"));
}

// What left the game's group goes with the stop as well: a helper in a session of its own, and one
// whose parent had already gone.
TEST_F(RunningGames, StopEndsWhatLeftTheGroupToo) {
    test::ScratchDir dir;
    const pid_t pid = start_registry_game(test::leave_detached_grandchild(
        dir / "detached", false, test::leave_detached_grandchild(dir / "orphan", true, "exec sleep 300")));
    auto detached = test::wait_for_pid_file(dir / "detached");
    auto orphan = test::wait_for_pid_file(dir / "orphan");
    ASSERT_TRUE(detached && orphan);
    // Both helpers sit outside the game's group, so a signal to that group alone could not end
    // them.
    EXPECT_NE(::getpgid(*detached), pid);
    EXPECT_NE(::getpgid(*orphan), pid);
    ASSERT_TRUE(register_running_instance("alpha", pid));

    EXPECT_EQ(kill_instance("alpha"), true);
    EXPECT_TRUE(is_reaped(pid));
    EXPECT_TRUE(test::process_gone(*detached));
    EXPECT_TRUE(test::process_gone(*orphan));
    test::end_if_left(detached);
    test::end_if_left(orphan);
}

TEST_F(RunningGames, ADuplicateIsRefusedAndEndedWithItsGroup) {
    test::ScratchDir dir;
    const pid_t first = start_registry_game("exec sleep 300");
    ASSERT_TRUE(register_running_instance("alpha", first));
    const pid_t again = start_registry_game(test::leave_grandchild(dir / "helper", "exec sleep 300"));
    auto helper = test::wait_for_pid_file(dir / "helper");
    ASSERT_TRUE(helper);

    auto refused = register_running_instance("alpha", again);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(), "Este modpack ja esta em execucao.");
    // The refusal itself ends the newcomer, while the first game keeps the entry.
    EXPECT_TRUE(is_reaped(again));
    EXPECT_TRUE(test::wait_until_gone(*helper));
    EXPECT_EQ(registered_instance_pid("alpha"), first);
}

}  // namespace
}  // namespace vtx::game
