#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/unique_fd.hpp"

extern char** environ;

namespace vtx::platform {
namespace fs = std::filesystem;

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail_os(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<UniqueFd> open_dev_null(int flags) {
    int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0)
        return fail_os(errno);
    return UniqueFd(fd);
}

// The program to run and the argument array exec wants, both kept alive by this object.
struct Command {
    std::string program;
    std::vector<char*> argv;
};

Result<Command> prepare(const std::vector<std::string>& args) {
    if (args.empty() || args.front().empty())
        return fail_os(ENOENT);
    auto program = find_program(args.front());
    if (!program)
        return fail_os(ENOENT);
    Command cmd{program->string(), {}};
    cmd.argv.reserve(args.size() + 1);
    for (const auto& a : args)
        cmd.argv.push_back(const_cast<char*>(a.c_str()));
    cmd.argv.push_back(nullptr);
    return cmd;
}

class SpawnFileActions {
  public:
    SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
    ~SpawnFileActions() {
        if (ok_)
            ::posix_spawn_file_actions_destroy(&fa_);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &fa_; }

  private:
    posix_spawn_file_actions_t fa_{};
    bool ok_ = false;
};

class SpawnAttr {
  public:
    SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttr() {
        if (ok_)
            ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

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

void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

int remaining_ms(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    if (!deadline)
        return -1;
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
    if (const char* path = std::getenv("PATH"))
        return find_in_search_path(name, path);
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (!fallback.empty()) {
        ::confstr(_CS_PATH, fallback.data(), fallback.size());
        fallback.pop_back();  // the terminating zero confstr counts
    }
    return find_in_search_path(name, fallback);
}

Result<ProcessResult> run_process(const std::vector<std::string>& args, const RunOptions& options) {
    auto cmd = prepare(args);
    if (!cmd)
        return std::unexpected(cmd.error());
    auto out = make_pipe();
    if (!out)
        return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err)
        return std::unexpected(err.error());
    auto null_in = open_dev_null(O_RDONLY);
    if (!null_in)
        return std::unexpected(null_in.error());

    SpawnFileActions actions;
    SpawnAttr attr;
    if (!actions.ok() || !attr.ok())
        return fail_os(ENOMEM);
    auto* fa = actions.get();
    int rc = ::posix_spawn_file_actions_adddup2(fa, null_in->get(), 0);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(fa, out->write.get(), 1);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(fa, err->write.get(), 2);
    // Descriptors another thread opened without close-on-exec must not leak into the program.
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(fa, 3);
    if (rc == 0 && options.cwd)
        rc = ::posix_spawn_file_actions_addchdir_np(fa, options.cwd->c_str());
    if (rc != 0)
        return fail_os(rc);

    // A signal mask or an ignored signal (SIGPIPE) of ours must not reach the program; its own group
    // lets a time limit end everything it started.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    rc = ::posix_spawnattr_setflags(attr.get(),
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigmask(attr.get(), &none);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(attr.get(), &all);
    if (rc == 0)
        rc = ::posix_spawnattr_setpgroup(attr.get(), 0);
    if (rc != 0)
        return fail_os(rc);

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, cmd->program.c_str(), fa, attr.get(), cmd->argv.data(), environ);
    if (rc != 0)
        return fail_os(rc);
    out->write.reset();
    err->write.reset();
    null_in->reset();

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options.time_limit)
        deadline = std::chrono::steady_clock::now() + *options.time_limit;

    ProcessResult result;
    std::array<pollfd, 2> fds{pollfd{out->read.get(), POLLIN, 0}, pollfd{err->read.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.stdout_text, &result.stderr_text};
    std::array<char, 65536> buffer;
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && !result.timed_out) {
        int n = ::poll(fds.data(), fds.size(), remaining_ms(deadline));
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0) {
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
    auto cmd = prepare(args);
    if (!cmd)
        return std::unexpected(cmd.error());
    // Refused here already so the failure is the same as a missing program, not a late surprise.
    if (!is_executable_file(cmd->program)) {
        std::error_code ec;
        return fail_os(fs::exists(cmd->program, ec) ? EACCES : ENOENT);
    }
    auto status_pipe = make_pipe();
    if (!status_pipe)
        return std::unexpected(status_pipe.error());
    auto null_dev = open_dev_null(O_RDWR);
    if (!null_dev)
        return std::unexpected(null_dev.error());
    const char* dir = cwd ? cwd->c_str() : nullptr;
    const char* program = cmd->program.c_str();
    char* const* argv = cmd->argv.data();
    const int report = status_pipe->write.get();
    const int null_fd = null_dev->get();

    // Between fork and exec only async-signal-safe calls are made: everything else was prepared above.
    // The middle process exits at once, so the program is adopted by init and never becomes our
    // zombie; the program reports a failed chdir or exec through the close-on-exec pipe.
    pid_t middle = ::fork();
    if (middle < 0)
        return fail_os(errno);
    if (middle == 0) {
        ::setsid();
        pid_t child = ::fork();
        if (child != 0) {
            if (child < 0) {
                int e = errno;
                (void)!::write(report, &e, sizeof e);
            }
            ::_exit(0);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &dfl, nullptr);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        if (dir == nullptr || ::chdir(dir) == 0)
            ::execv(program, argv);
        int e = errno;
        (void)!::write(report, &e, sizeof e);
        ::_exit(127);
    }
    status_pipe->write.reset();
    reap(middle);

    int child_errno = 0;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&child_errno);
    while (got < sizeof child_errno) {
        ssize_t n = ::read(status_pipe->read.get(), bytes + got, sizeof child_errno - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got == sizeof child_errno)
        return fail_os(child_errno);
    return {};
}

}  // namespace vtx::platform
