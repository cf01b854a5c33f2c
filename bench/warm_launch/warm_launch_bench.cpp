// One run of the warm-launch comparison, in the tests' loopback world (fake central signed in, pack
// host, game vendor, Java runtime API, agent publisher, the stand-in game). A first play installs
// everything (the managed Java 8, the assets, the libraries, the agent) and its game ends; then:
//   - launch_instance through the dispatcher, timed to the stand-in's first output line;
//   - the same command line, read back from the stand-in's report, started by
//     `sh -c 'exec "$@"'` in the same game folder and timed to the same line.
// The pack's Java is the stub Java 8 of the runtime API (a script that answers -version itself and
// runs the machine's JVM otherwise), so no real Java probe takes part. Production periods apply.
// Prints: warm_launch: vantorix X s, sh + java Y s, ratio R
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "config/settings.hpp"
#include "game/instance_runtime.hpp"
#include "support/eventually.hpp"
#include "support/launch_world.hpp"
#include "support/scratch_dir.hpp"
#include "support/stand_in.hpp"

extern char** environ;

namespace vtx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kFirstLine = "[Client thread/INFO]: warm launch";
constexpr std::chrono::seconds kBound{60};

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The command line the stand-in was started with: Java, its JVM options, the class path, the main
// class and the game's arguments.
std::vector<std::string> command_line_of(const std::string& java, const nlohmann::json& report) {
    std::vector<std::string> argv{java};
    for (const auto& arg : report["jvmArgs"])
        argv.push_back(arg.get<std::string>());
    argv.push_back("-cp");
    argv.push_back(report["classPath"].get<std::string>());
    argv.push_back(test::kStandInMainClass);
    for (const auto& arg : report["args"])
        argv.push_back(arg.get<std::string>());
    return argv;
}

// Starts `argv` with sh -c 'exec "$@"' in `dir` and answers the seconds to its first output line,
// which it copies to `line`; the program is then read to its end and waited for.
std::optional<double> time_shell_start(const std::vector<std::string>& argv, const fs::path& dir, std::string& line) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<std::string> words{"/bin/sh", "-c", "exec \"$@\"", "sh"};
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::optional<double> seconds;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (!seconds) {
            if (const auto end = text.find('\n'); end != std::string::npos) {
                seconds = seconds_between(start, Clock::now());
                line = text.substr(0, end);
            }
        }
    }
    ::close(out[0]);
    int status = 0;
    (void)::waitpid(pid, &status, 0);
    return seconds;
}

class WarmLaunch : public test::LaunchWorld {
  public:
    // The production periods: the figure is the launch a player gets.
    static void SetUpTestSuite() { CommandTest::SetUpTestSuite(); }

  protected:
    // Where the next event will be; lines after it belong to a launch started from here.
    [[nodiscard]] std::size_t event_mark() { return shell_.events().size(); }

    // The first line the game wrote on its standard output after `mark`, once it is there.
    [[nodiscard]] std::optional<std::string> game_line_after(std::size_t mark) {
        const auto events = shell_.events();
        for (std::size_t i = mark; i < events.size(); ++i) {
            if (events[i].event == "console_line" && events[i].payload["stream"] == "stdout")
                return events[i].payload["line"].get<std::string>();
        }
        return std::nullopt;
    }

    // The Java the launcher named in the console for the launch after `mark`.
    [[nodiscard]] std::string java_after(std::size_t mark) {
        const std::string prefix = "Java: ";
        const auto events = shell_.events();
        for (std::size_t i = mark; i < events.size(); ++i) {
            if (events[i].event != "console_line" || events[i].payload["stream"] != "launcher")
                continue;
            const std::string line = events[i].payload["line"].get<std::string>();
            if (line.starts_with(prefix))
                return line.substr(prefix.size(), line.rfind(" (bundled=") - prefix.size());
        }
        return {};
    }

    [[nodiscard]] bool game_ended() {
        return test::eventually([] { return !game::is_instance_running(kPack); }, kBound);
    }
};

TEST_F(WarmLaunch, AgainstTheSameCommandLineFromAShell) {
    ASSERT_TRUE(ready_) << "no JDK on this machine for the stand-in game and the agent";
    test::write_stand_in_script(game_dir(), {.stdout_lines = {kFirstLine}});
    // The pack's Java is the managed runtime (the stub Java 8 the first play installs there), so
    // no search probes the machine's Javas.
    config::PackSettings pack;
    pack.override_java_location = true;
    pack.java_path = (home_.data() / "runtime/jre8/bin/java").string();
    ASSERT_TRUE(pack.save(kPack));

    // The first play installs what the pack needs; its game ends by itself.
    const auto first = launch();
    ASSERT_TRUE(first.ok) << first.value.dump();
    ASSERT_TRUE(game_ended());

    // The warm launch.
    std::error_code ec;
    fs::remove(game_dir() / "stand-in-report.json", ec);
    const std::size_t mark = event_mark();
    host_.clear_counts();
    auto responder = std::make_shared<test::PromiseResponder>();
    auto answer = responder->future();
    const auto start = Clock::now();
    ASSERT_TRUE(commands::invoke_handler(
        shell_, state(), platform::CommandCall{"launch_instance", Json{{"packId", kPack}}, responder, "main"}));
    std::optional<std::string> line;
    ASSERT_TRUE(test::eventually([&] { return (line = game_line_after(mark)).has_value(); }, kBound,
                                 std::chrono::milliseconds(1)));
    const double ours = seconds_between(start, Clock::now());
    ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready);
    const auto reply = answer.get();
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(*line, kFirstLine);
    const auto report = test::wait_for_stand_in_report(game_dir());
    ASSERT_TRUE(report);
    const std::string java = java_after(mark);
    ASSERT_FALSE(java.empty()) << "the launch named no Java";
    ASSERT_TRUE(game_ended());
    EXPECT_EQ(host_.total_requests(), 1) << "a current pack asks for its index only";

    // The same command line from a shell, in the same folder.
    std::string shell_line;
    const auto theirs = time_shell_start(command_line_of(java, *report), game_dir(), shell_line);
    ASSERT_TRUE(theirs) << "the shell's game wrote no line";
    EXPECT_EQ(shell_line, kFirstLine);

    std::printf("warm_launch: vantorix %.3f s, sh + java %.3f s, ratio %.2f\n", ours, *theirs, ours / *theirs);
    std::fflush(stdout);
}

// Only failures reach the standard error stream: the figures line is what the harness reads.
class FailurePrinter : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.failed())
            std::fprintf(stderr, "warm_launch: %s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                         result.line_number(), result.message());
    }
};

}  // namespace
}  // namespace vtx

int main(int argc, char** argv) {
    // The launcher's records go to a log file of the run's own, not among the figures.
    vtx::test::ScratchDir logs;
    vtx::log::init_logging(logs.path());
    ::testing::InitGoogleTest(&argc, argv);
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new vtx::FailurePrinter);
    return RUN_ALL_TESTS();
}
