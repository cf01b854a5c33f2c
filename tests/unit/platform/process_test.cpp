#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "platform/process_group.hpp"
#include "support/eventually.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace vtx::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_script(const fs::path& path, const std::string& body) {
    {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body;
    }
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Waits (bounded) until a file a detached program writes shows up.
bool wait_for_file(const fs::path& path) {
    return test::eventually([&] { return fs::exists(path); });
}

// Ended: no such process, or a zombie waiting for a parent (the orphan belongs to init, which in a
// container may never reap it).
bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
           stat[close + 2] == 'X';
}

TEST(Process, CapturesBothStreamsAndExitCode) {
    test::ScratchDir dir;
    // Large enough output on both streams that a reader draining only one of them would deadlock.
    write_script(dir / "talk",
                 "i=0; while [ $i -lt 2000 ]; do echo \"out line $i\"; echo \"err line $i\" >&2; i=$((i+1)); "
                 "done\nread x && echo got-input\necho \"args:$#:$1:$2\"\npwd >&2\nexit 7\n");
    auto r = run_process({(dir / "talk").string(), "a b", "$(id)"}, {.cwd = dir.path()});
    ASSERT_TRUE(r) << r.error().render();
    EXPECT_EQ(r->exit_code, 7);
    EXPECT_EQ(r->signal, 0);
    EXPECT_FALSE(r->timed_out);
    EXPECT_TRUE(r->stdout_text.starts_with("out line 0\n"));
    EXPECT_NE(r->stdout_text.find("out line 1999\n"), std::string::npos);
    EXPECT_EQ(r->stdout_text.find("got-input"), std::string::npos);  // standard input reads nothing
    // Arguments arrive verbatim: no shell splits or expands them.
    EXPECT_TRUE(r->stdout_text.ends_with("args:2:a b:$(id)\n"))
        << r->stdout_text.substr(r->stdout_text.size() - 80);
    EXPECT_NE(r->stderr_text.find("err line 1999\n"), std::string::npos);
    EXPECT_TRUE(r->stderr_text.ends_with(fs::canonical(dir.path()).string() + "\n"));
}

TEST(Process, ProgramsAreFoundInPath) {
    test::ScratchDir dir;
    write_script(dir / "vtx-hello", "echo hello\n");
    test::EnvVar path("PATH", "::" + (dir / "missing").string() + ":" + dir.path().string());
    EXPECT_EQ(find_program("vtx-hello"), dir / "vtx-hello");
    auto r = run_process({"vtx-hello"});
    ASSERT_TRUE(r) << r.error().render();
    EXPECT_EQ(r->stdout_text, "hello\n");
    EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, StartFailuresAnswerTheSystemText) {
    test::ScratchDir dir;
    { std::ofstream(dir / "plain") << "not a program\n"; }
    fs::permissions(dir / "plain", fs::perms::owner_read | fs::perms::owner_write);
    test::EnvVar path("PATH", dir.path().string());
    struct Case {
        std::vector<std::string> argv;
        std::string text;
    } cases[] = {
        {{(dir / "nope").string()}, "No such file or directory (os error 2)"},
        {{"vtx-no-such-program"}, "No such file or directory (os error 2)"},
        {{(dir / "plain").string()}, "Permission denied (os error 13)"},
        {{"plain"}, "No such file or directory (os error 2)"},  // not executable: not a match in PATH
        {{}, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto r = run_process(c.argv);
        ASSERT_FALSE(r) << (c.argv.empty() ? "" : c.argv[0]);
        EXPECT_EQ(r.error().render(), c.text);
        auto d = start_detached(c.argv);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().render(), c.text);
    }
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
    test::ScratchDir dir;
    // The background sleep keeps the output pipe open: only killing the group ends the wait.
    write_script(dir / "hang", "echo started\nsleep 600 &\necho $! > \"$1\"\nsleep 600\n");
    auto r = run_process({(dir / "hang").string(), (dir / "bg.pid").string()}, {.time_limit = 2s});
    ASSERT_TRUE(r) << r.error().render();
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->exit_code.has_value());
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_EQ(r->stdout_text, "started\n");

    pid_t background = 0;
    std::ifstream(dir / "bg.pid") >> background;
    ASSERT_GT(background, 0);
    EXPECT_TRUE(test::eventually([&] { return process_gone(background); }, 5s));
}

TEST(Process, ProgramEndingWithinTheLimitIsNotMarked) {
    auto r = run_process({"/bin/sh", "-c", "kill -TERM $$"}, {.time_limit = 60s});
    ASSERT_TRUE(r) << r.error().render();
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->signal, SIGTERM);
}

TEST(Process, StartDetachedLeavesNoChildBehind) {
    test::ScratchDir dir;
    write_script(dir / "mark", "{ pwd; echo $$; } > marker.tmp && mv marker.tmp marker\n");
    fs::create_directory(dir / "work");
    ASSERT_TRUE(start_detached({(dir / "mark").string()}, dir / "work"));
    ASSERT_TRUE(wait_for_file(dir / "work" / "marker"));
    std::ifstream marker(dir / "work" / "marker");
    std::string cwd;
    pid_t started = 0;
    std::getline(marker, cwd);
    marker >> started;
    EXPECT_EQ(cwd, fs::canonical(dir / "work").string());
    // The started program is not our child, so nothing is left for us to reap, running or not.
    // (Other children of the test process, such as a web view's helpers, do not count.)
    ASSERT_GT(started, 0);
    EXPECT_EQ(::waitpid(started, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    auto bad_dir = start_detached({(dir / "mark").string()}, dir / "missing");
    ASSERT_FALSE(bad_dir);
    EXPECT_EQ(bad_dir.error().render(), "No such file or directory (os error 2)");
}

// Every way of starting a program hands it the same clean slate: no descriptor of ours (not even one
// another thread opened without close-on-exec) and none of our ignored signals.
TEST(Process, EveryStartLeavesOurDescriptorsAndSignalsBehind) {
    test::ScratchDir dir;
    constexpr int kStray = 57;
    const int opened = ::open("/dev/null", O_RDONLY);  // no close-on-exec, on purpose
    ASSERT_GE(opened, 0);
    ASSERT_EQ(::dup2(opened, kStray), kStray);
    ::close(opened);
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &saved), 0);

    const std::string script = fmt::format(
        "exec > \"$1\"; [ -e /proc/$$/fd/{} ] && echo stray; grep '^SigIgn' /proc/$$/status", kStray);
    auto report = [&](const fs::path& out) -> std::string {
        if (!wait_for_file(out))
            return "no report";
        std::string text;
        (void)test::eventually(
            [&] {
                std::ifstream in(out);
                text.assign(std::istreambuf_iterator<char>(in), {});
                return text.find('\n') != std::string::npos;
            },
            5s);
        return text;
    };
    auto clean = [](const std::string& text) {
        if (text.find("stray") != std::string::npos || !text.starts_with("SigIgn:"))
            return false;
        const unsigned long long mask = std::stoull(text.substr(7), nullptr, 16);
        return ((mask >> (SIGUSR1 - 1)) & 1) == 0;
    };

    ASSERT_TRUE(run_process({"/bin/sh", "-c", script, "sh", (dir / "run").string()}));
    EXPECT_TRUE(clean(report(dir / "run"))) << report(dir / "run");

    ASSERT_TRUE(start_detached({"/bin/sh", "-c", script, "sh", (dir / "detached").string()}));
    EXPECT_TRUE(clean(report(dir / "detached"))) << report(dir / "detached");

    auto grouped = spawn_in_group({"/bin/sh", "-c", script, "sh", (dir / "group").string()});
    ASSERT_TRUE(grouped) << grouped.error().render();
    ASSERT_TRUE(wait_for_exit(grouped->pid));
    EXPECT_TRUE(clean(report(dir / "group"))) << report(dir / "group");

    close_job();
    ::sigaction(SIGUSR1, &saved, nullptr);
    ::close(kStray);
}

}  // namespace
}  // namespace vtx::platform
