#include "platform/process_group.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/process_group_helpers.hpp"
#include "support/scratch_dir.hpp"

namespace vtx::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_to_end(const UniqueFd& fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Every test leaves no job and no process behind, whatever it asserted.
class ProcessGroup : public ::testing::Test {
  protected:
    void TearDown() override { close_job(); }
};

TEST_F(ProcessGroup, PipesOutputWithArgumentsEnvironmentAndFolder) {
    test::ScratchDir dir;
    // `cat` ends at once only when standard input reads nothing.
    auto p = spawn_in_group(
        {"sh", "-c", "echo \"out:$1:$FOO:$HOME\"; echo err >&2; pwd; cat; echo done", "sh", "a b; $(id)"},
        {.cwd = dir.path(), .env = std::vector<std::string>{"FOO=bar"}});
    ASSERT_TRUE(p) << p.error().render();
    EXPECT_EQ(read_to_end(p->stdout_pipe),
              "out:a b; $(id):bar:\n" + fs::canonical(dir.path()).string() + "\ndone\n");
    EXPECT_EQ(read_to_end(p->stderr_pipe), "err\n");
    auto exit = wait_for_exit(p->pid);
    ASSERT_TRUE(exit) << exit.error().render();
    EXPECT_EQ(*exit, (ProcessExit{.exit_code = 0}));
}

TEST_F(ProcessGroup, StartFailuresGiveTheSystemText) {
    test::ScratchDir dir;
    { std::ofstream(dir / "plain") << "#!/bin/sh\n"; }
    struct Case {
        std::vector<std::string> argv;
        std::optional<fs::path> cwd;
        std::string error;
    } cases[] = {
        {{(dir / "missing").string()}, std::nullopt, "No such file or directory (os error 2)"},
        {{"vtx-no-such-program-anywhere"}, std::nullopt, "No such file or directory (os error 2)"},
        {{(dir / "plain").string()}, std::nullopt, "Permission denied (os error 13)"},
        {{"true"}, dir / "no-folder", "No such file or directory (os error 2)"},
        {{}, std::nullopt, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto p = spawn_in_group(c.argv, {.cwd = c.cwd});
        ASSERT_FALSE(p) << (c.argv.empty() ? "" : c.argv[0]);
        EXPECT_EQ(p.error().render(), c.error);
    }
}

TEST_F(ProcessGroup, LeadsItsOwnGroupWhichKillGroupEndsWhole) {
    test::ScratchDir dir;
    auto p = spawn_in_group({"sh", "-c", test::leave_grandchild(dir / "gc", "exec sleep 300")},
                            {.pipe_output = false});
    ASSERT_TRUE(p) << p.error().render();
    EXPECT_FALSE(p->stdout_pipe);
    auto grandchild = test::wait_for_pid_file(dir / "gc");
    ASSERT_TRUE(grandchild);
    EXPECT_EQ(::getpgid(p->pid), p->pid);
    EXPECT_EQ(::getpgid(*grandchild), p->pid);
    EXPECT_NE(::getpgid(p->pid), ::getpgid(0));

    ASSERT_TRUE(kill_group(p->pid));
    auto exit = wait_for_exit(p->pid);
    ASSERT_TRUE(exit) << exit.error().render();
    EXPECT_EQ(*exit, (ProcessExit{.signal = SIGKILL}));
    EXPECT_TRUE(test::wait_until_gone(*grandchild));
    EXPECT_EQ(kill_group(1).error().render(), "Invalid argument (os error 22)");
}

TEST_F(ProcessGroup, PeekTellsTheEndAndLeavesTheChildToWaitFor) {
    auto p = spawn_in_group({"sh", "-c", "exit 3"}, {.pipe_output = false});
    ASSERT_TRUE(p) << p.error().render();
    std::optional<ProcessExit> seen;
    std::optional<std::string> peek_error;
    (void)test::eventually([&] {
        auto peek = peek_exit(p->pid);
        if (!peek)
            peek_error = peek.error().render();
        else
            seen = *peek;
        return peek_error || seen;
    });
    ASSERT_FALSE(peek_error) << *peek_error;
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->exit_code, 3);
    auto exit = wait_for_exit(p->pid);
    ASSERT_TRUE(exit) << exit.error().render();
    EXPECT_EQ(exit->exit_code, 3);
    EXPECT_EQ(peek_exit(p->pid).error().render(), "No child processes (os error 10)");
}

// The launcher's death, however it happens, closes the job: a forked copy of this test starts a game
// that leaves a process of its own behind, then dies by SIGKILL with no chance to clean up.
TEST_F(ProcessGroup, GamesEndWhenTheLauncherDies) {
    test::ScratchDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t launcher = ::fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        ::close(fds[0]);
        auto p = spawn_in_group({"sh", "-c", test::leave_grandchild(dir / "gc", "exec sleep 300")},
                                {.pipe_output = false});
        if (!p)
            ::_exit(1);
        (void)!::write(fds[1], &p->pid, sizeof p->pid);
        if (!test::wait_for_pid_file(dir / "gc"))
            ::_exit(2);
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    ::close(fds[1]);
    pid_t game = -1;
    ssize_t got = ::read(fds[0], &game, sizeof game);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof game)) << "the forked launcher could not start the game";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    auto grandchild = test::wait_for_pid_file(dir / "gc");
    ASSERT_TRUE(grandchild);

    const bool game_gone = test::wait_until_gone(game);
    const bool grandchild_gone = test::wait_until_gone(*grandchild);
    if (game > 1 && (!game_gone || !grandchild_gone))
        ::kill(-game, SIGKILL);
    EXPECT_TRUE(game_gone);
    EXPECT_TRUE(grandchild_gone);
}

}  // namespace
}  // namespace vtx::platform
