/*
 * Finds programs in search paths and runs them in two ways. The captured run collects both output
 * pipes in one poll loop, then waits for the exit under the same deadline, kills the group on
 * expiry and reaps the child last. The detached start forks twice, reaps only the short-lived
 * middle process and learns through a pipe whether the program could be started.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/env.hpp"
#include "base/unique_fd.hpp"
#include "platform/process_start.hpp"

namespace vtx::platform {
namespace fs = std::filesystem;

namespace {

// Reaps `pid`, retrying when a signal interrupts the wait. Answers the wait status, or nothing when the
// child is not ours to reap (someone set SIGCHLD to be ignored).
std::optional<int> reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    return status;
}

// The second signal reaches the child even if no group carries its id. Call this before reap(),
// since a reaped id may be given to another process.
void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

int remaining_ms(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    if (!deadline)
        return -1;
    // Rounding up keeps a last fraction from becoming 0 and making the loop spin: 0.3 ms left
    // gives 1. The cap keeps the value within int, so with 90 s left poll returns after 60 s and
    // the caller has to ask expired().
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
}

bool expired(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    return deadline && std::chrono::steady_clock::now() >= *deadline;
}

}  // namespace

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_in_search_path(std::string_view name, std::string_view search_path) {
    if (name.empty())
        return std::nullopt;
    std::size_t start = 0;
    // For "/a::/b" the rounds take "/a" (0 to 2), an empty entry at 3, then "/b" (4 to 6); start
    // becomes 7, past the size of 6, and the loop ends.
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos)
            end = search_path.size();
        std::string_view dir = search_path.substr(start, end - start);
        if (!dir.empty()) {
            fs::path candidate = fs::path(dir) / fs::path(name);
            if (is_executable_file(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<fs::path> find_program(std::string_view name) {
    if (name.find('/') != std::string_view::npos)
        return fs::path(name);
    if (const auto path = env::get("PATH"))
        return find_in_search_path(name, *path);
    // The first confstr call only asks for the size; 0 leaves an empty path, in which nothing is
    // found.
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (!fallback.empty()) {
        ::confstr(_CS_PATH, fallback.data(), fallback.size());
        fallback.pop_back();  // the terminating zero confstr counts
    }
    return find_in_search_path(name, fallback);
}

Result<ProcessResult> run_process(const std::vector<std::string>& args, const RunOptions& options) {
    auto cmd = start::Command::find(args);
    if (!cmd)
        return std::unexpected(cmd.error());
    auto out = start::make_pipe();
    if (!out)
        return std::unexpected(out.error());
    auto err = start::make_pipe();
    if (!err)
        return std::unexpected(err.error());
    auto null_in = start::open_dev_null(O_RDONLY);
    if (!null_in)
        return std::unexpected(null_in.error());

    // Its own group lets a time limit end everything the program started.
    const start::Stdio stdio{null_in->get(), out->write.get(), err->write.get()};
    auto spawned = start::spawn(*cmd, stdio, options.cwd ? options.cwd->c_str() : nullptr);
    if (!spawned)
        return std::unexpected(spawned.error());
    const pid_t pid = *spawned;
    // While the parent still held a write end, read would never return 0 and the loop below could
    // not see the end of a stream.
    out->write.reset();
    err->write.reset();
    null_in->reset();

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options.time_limit)
        deadline = std::chrono::steady_clock::now() + *options.time_limit;

    ProcessResult result;
    // poll skips entries with a negative descriptor, which is how a finished stream drops out
    // while the other is still read.
    std::array<pollfd, 2> fds{pollfd{out->read.get(), POLLIN, 0}, pollfd{err->read.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.stdout_text, &result.stderr_text};
    std::array<char, 65536> buffer;
    // Both pipes are drained together: a program blocked on a full stderr pipe would never get to
    // finish its stdout.
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && !result.timed_out) {
        int n = ::poll(fds.data(), fds.size(), remaining_ms(deadline));
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0) {
            // A result of 0 may only mean the 60 s cap, and a negative one an interrupted wait, so
            // the clock decides.
            result.timed_out = expired(deadline);
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // end of stream; the descriptor is closed with its pipe
            }
        }
    }

    // Both streams are closed, which normally means the program has ended; within the time limit, wait
    // for its exit without blocking past the deadline.
    if (!result.timed_out && deadline) {
        // A pidfd becomes readable when the process ends, so poll can wait for the exit with a
        // timeout, which waitpid cannot.
        UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        while (!result.timed_out) {
            if (pidfd.get() >= 0) {
                pollfd p{pidfd.get(), POLLIN, 0};
                int n = ::poll(&p, 1, remaining_ms(deadline));
                if (n > 0)
                    break;
                if (n < 0 && errno != EINTR)
                    break;
            } else {
                // Without a pidfd the exit is checked every 5 ms. WNOWAIT leaves the status for
                // reap() to collect; si_pid stays 0 while the child runs.
                siginfo_t info{};
                if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                    info.si_pid != 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            result.timed_out = expired(deadline);
        }
    }
    if (result.timed_out)
        kill_group(pid);

    // An exit with 3 gives exit_code 3; death by SIGKILL gives signal 9 and no exit_code. If
    // reap() answers nothing, both keep their defaults.
    if (auto status = reap(pid)) {
        if (WIFEXITED(*status)) {
            result.exit_code = WEXITSTATUS(*status);
        } else if (WIFSIGNALED(*status)) {
            result.signal = WTERMSIG(*status);
        }
    }
    return result;
}

Result<void> start_detached(const std::vector<std::string>& args, const std::optional<fs::path>& cwd) {
    auto cmd = start::Command::find(args);
    if (!cmd)
        return std::unexpected(cmd.error());
    // Refused here already so the failure is the same as a missing program, not a late surprise.
    if (!is_executable_file(cmd->program())) {
        std::error_code ec;
        // A directory or a file without execute permission gives EACCES; a path that is missing or
        // cannot be examined gives ENOENT.
        return fail_os(fs::exists(cmd->program(), ec) ? EACCES : ENOENT);
    }
    auto status_pipe = start::make_pipe();
    if (!status_pipe)
        return std::unexpected(status_pipe.error());
    auto null_dev = start::open_dev_null(O_RDWR);
    if (!null_dev)
        return std::unexpected(null_dev.error());
    const char* dir = cwd ? cwd->c_str() : nullptr;
    const char* program = cmd->program().c_str();
    char* const* argv = cmd->argv();
    char* const* envp = cmd->envp();
    const int report = status_pipe->write.get();
    const start::Stdio stdio{null_dev->get(), null_dev->get(), null_dev->get()};

    // Between fork and exec only async-signal-safe calls are made: everything else was prepared above.
    // The middle process exits at once, so the program is adopted by init and never becomes our
    // zombie; the program reports a failed chdir or exec through the close-on-exec pipe.
    pid_t middle = ::fork();
    if (middle < 0)
        return fail_os(errno);
    if (middle == 0) {
        ::setsid();
        // Forking after setsid puts the program in the new session without making it the session's
        // leader.
        pid_t child = ::fork();
        if (child < 0)
            start::report_and_exit(report, errno);
        if (child != 0)
            ::_exit(0);
        if (int e = start::set_up_child(stdio, dir); e != 0)
            start::report_and_exit(report, e);
        ::execve(program, argv, envp);
        start::report_and_exit(report, errno);
    }
    // The parent's write end has to go before the read below, or end of stream could not arrive
    // after a successful exec.
    status_pipe->write.reset();
    reap(middle);

    // A successful exec closes the pipe with nothing written, so an errno here means the start
    // failed.
    if (auto child_errno = start::read_start_error(status_pipe->read.get()))
        return fail_os(*child_errno);
    return {};
}

}  // namespace vtx::platform
