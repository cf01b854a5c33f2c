#include "game/process_guard.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "game/instance_runtime.hpp"
#include "platform/process_group.hpp"
#include "support/eventually.hpp"
#include "support/process_group_helpers.hpp"
#include "support/scratch_dir.hpp"

namespace vtx {
namespace {

using namespace std::chrono_literals;

// Reaped children of ours answer ESRCH; anything else is still there (or a zombie nobody reaped).
bool reaped(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

pid_t start(const std::vector<std::string>& argv) {
    auto p = platform::spawn_in_group(argv, {.pipe_output = false});
    EXPECT_TRUE(p) << p.error().render();
    return p ? p->pid : -1;
}

// The launcher's shutdown clean-up, run after every test so that nothing stays behind.
class ProcessGuard : public ::testing::Test {
  protected:
    void TearDown() override {
        game::kill_all_instances();
        game::close_process_job();
    }
};

TEST_F(ProcessGuard, ClosingTheJobEndsGamesAndWhatTheyStarted) {
    test::ScratchDir dir;
    // A game with a helper process, a plain game, and a game that has ended (and was reaped, as its
    // exit watcher would) while its helper lives on in the group.
    pid_t with_helper = start({"sh", "-c", test::leave_grandchild(dir / "a", "exec sleep 300")});
    pid_t plain = start({"sleep", "300"});
    pid_t ended = start({"sh", "-c", test::leave_grandchild(dir / "b", "exit 0")});
    ASSERT_GT(with_helper, 1);
    ASSERT_GT(plain, 1);
    ASSERT_GT(ended, 1);
    auto helper_a = test::wait_for_pid_file(dir / "a");
    auto helper_b = test::wait_for_pid_file(dir / "b");
    ASSERT_TRUE(helper_a && helper_b);
    ASSERT_TRUE(platform::wait_for_exit(ended));
    ASSERT_FALSE(test::process_gone(*helper_b));

    game::close_process_job();
    EXPECT_TRUE(reaped(with_helper));
    EXPECT_TRUE(reaped(plain));
    EXPECT_TRUE(test::wait_until_gone(*helper_a));
    EXPECT_TRUE(test::wait_until_gone(*helper_b));

    // Repeated, it finds nothing; a later game opens a new job, which closes the same way.
    game::close_process_job();
    pid_t later = start({"sleep", "300"});
    ASSERT_GT(later, 1);
    game::close_process_job();
    EXPECT_TRUE(reaped(later));
    game::close_process_job();
}

TEST_F(ProcessGuard, RegistryListsLiveGamesAndRefusesASecondOne) {
    pid_t alpha = start({"sleep", "300"});
    pid_t beta = start({"sleep", "300"});
    ASSERT_TRUE(game::register_running_instance("beta", beta));
    ASSERT_TRUE(game::register_running_instance("alpha", alpha, true));
    EXPECT_EQ(game::list_running_instances(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_TRUE(game::is_instance_running("alpha"));
    EXPECT_FALSE(game::is_instance_running("gamma"));

    // A second game of a running pack is ended and reaped; the first one stays.
    pid_t again = start({"sleep", "300"});
    auto refused = game::register_running_instance("alpha", again);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(), "Este modpack ja esta em execucao.");
    EXPECT_TRUE(reaped(again));
    EXPECT_TRUE(game::is_instance_running("alpha"));

    game::kill_all_instances();
    EXPECT_TRUE(reaped(alpha));
    EXPECT_TRUE(reaped(beta));
    EXPECT_TRUE(game::list_running_instances().empty());
    EXPECT_FALSE(game::is_instance_running("alpha"));
    game::kill_all_instances();
}

TEST_F(ProcessGuard, EndedGamesAreNotRunningAndMakeRoom) {
    pid_t quick = start({"sh", "-c", "exit 0"});
    ASSERT_TRUE(game::register_running_instance("alpha", quick));
    EXPECT_TRUE(test::eventually([] { return !game::is_instance_running("alpha"); }));
    EXPECT_TRUE(game::list_running_instances().empty());

    // Registering again drops (and reaps) the ended entry.
    pid_t next = start({"sleep", "300"});
    ASSERT_TRUE(game::register_running_instance("alpha", next));
    EXPECT_TRUE(reaped(quick));

    // Taken out of the registry, the game is the caller's to end.
    auto entry = game::unregister_running_instance("alpha");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (game::RunningInstance{.pid = next}));
    EXPECT_FALSE(game::unregister_running_instance("alpha"));
    EXPECT_FALSE(game::is_instance_running("alpha"));
    ASSERT_TRUE(platform::kill_group(next));
    ASSERT_TRUE(platform::wait_for_exit(next));
}

// The shutdown order: registered games first, then the job with everything left in it.
TEST_F(ProcessGuard, ShutdownEndsRegisteredGameAndItsHelper) {
    test::ScratchDir dir;
    pid_t game = start({"sh", "-c", test::leave_grandchild(dir / "gc", "exec sleep 300")});
    ASSERT_GT(game, 1);
    auto helper = test::wait_for_pid_file(dir / "gc");
    ASSERT_TRUE(helper);
    ASSERT_TRUE(game::register_running_instance("alpha", game));

    game::kill_all_instances();
    game::close_process_job();
    EXPECT_TRUE(reaped(game));
    EXPECT_TRUE(test::wait_until_gone(*helper));
    EXPECT_TRUE(game::list_running_instances().empty());
}

// The shutdown reaches what left the groups: the helper of a registered game, which lost its parent
// and its group, and the one an ended game that nobody waits for any more left in a session of its own.
TEST_F(ProcessGuard, ShutdownEndsWhatLeftTheGroups) {
    test::ScratchDir dir;
    const std::string go = (dir / "go").string();
    pid_t game = start({"sh", "-c", test::leave_detached_grandchild(dir / "a", true, "exec sleep 300")});
    pid_t ended = start({"sh", "-c",
                         test::leave_detached_grandchild(
                             dir / "b", false, "while [ ! -e '" + go + "' ]; do sleep 0.01; done")});
    ASSERT_GT(game, 1);
    ASSERT_GT(ended, 1);
    auto helper_a = test::wait_for_pid_file(dir / "a");
    auto helper_b = test::wait_for_pid_file(dir / "b");
    ASSERT_TRUE(helper_a && helper_b);
    EXPECT_TRUE(test::eventually_noted(ended, *helper_b));
    { std::ofstream(dir / "go") << ""; }
    ASSERT_TRUE(platform::wait_for_exit(ended));
    ASSERT_TRUE(game::register_running_instance("alpha", game));

    game::kill_all_instances();
    EXPECT_TRUE(reaped(game));
    EXPECT_TRUE(test::process_gone(*helper_a));
    game::close_process_job();
    EXPECT_TRUE(test::process_gone(*helper_b));
    test::end_if_left(helper_a);
    test::end_if_left(helper_b);
}

}  // namespace
}  // namespace vtx
