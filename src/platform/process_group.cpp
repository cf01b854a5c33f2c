#include "platform/process_group.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include "platform/process.hpp"
#include "platform/process_start.hpp"

namespace vtx::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long closing the job waits for the guardian and for each killed leader; SIGKILL normally ends
// a process at once, this only keeps a process stuck in the kernel from hanging the launcher's exit.
constexpr std::chrono::milliseconds kCloseWait{5000};

// The guardian, run by /bin/sh with the job's pipe as its standard input. Every line it reads is the
// process id of a new group leader, which it notes together with the leader's start time. At the
// end of its input (the launcher closed the job or died) it kills every noted group that can still
// be ours: its leader is the process it noted, or the leader is gone while members may remain (the
// kernel does not hand out an id that a group still uses). A group whose id now names another
// process has ended long ago and is left alone. The shell's builtins do all of it, without a fork.
constexpr const char* kGuardianScript = R"sh(
start_of() {
    st=
    { read -r line < "/proc/$1/stat"; } 2>/dev/null || return 1
    line=${line##*) }
    set -f
    set -- $line
    set +f
    [ $# -ge 20 ] || return 1
    shift 19
    st=$1
}
groups=
while read -r pid; do
    case $pid in ''|*[!0-9]*) continue ;; esac
    start_of "$pid" && groups="$groups $pid:$st"
done
for g in $groups; do
    pid=${g%%:*}
    if start_of "$pid"; then
        [ "$st" = "${g#*:}" ] || continue
    fi
    kill -9 -"$pid" 2>/dev/null
done
)sh";

ProcessExit exit_from(const siginfo_t& info) {
    ProcessExit exit;
    if (info.si_code == CLD_EXITED) {
        exit.exit_code = info.si_status;
    } else {
        exit.signal = info.si_status;
    }
    return exit;
}

// A descriptor for the process `pid`, which keeps naming that process after it has been reaped. Called
// through syscall(): this C library's header declares its wrapper without C linkage.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

// Waits up to `limit` for the process behind `pidfd` to end.
void wait_readable(int pidfd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{pidfd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (n >= 0 || errno != EINTR || left <= 0)
            return;
    }
}

// Whether the process behind `pidfd` is still an unreaped child of ours (running or ended). Only
// then is its id, and the id of its group, certain not to have been given to another process.
bool is_unreaped(int pidfd) {
    siginfo_t info{};
    return ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// --- Run in the forked child before exec: async-signal-safe calls only.

struct ChildSetup {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* cwd;  // null: stay in ours
    int job;          // the job's pipe: the child joins before the program runs
    int report;       // close-on-exec pipe for the errno of a failed start
    start::Stdio stdio;
};

[[noreturn]] void run_child(const ChildSetup& s) {
    ::setpgid(0, 0);
    // Joining happens here rather than in the parent after the start, so that a launcher dying at
    // any moment cannot leave a running game outside the job. Every signal is still blocked, so a
    // guardian gone away gives EPIPE here instead of killing us silently.
    char line[16];
    char* end = line + sizeof line;
    char* p = end;
    *--p = '\n';
    for (unsigned long v = static_cast<unsigned long>(::getpid()); v != 0 || p == end - 1; v /= 10)
        *--p = static_cast<char>('0' + v % 10);
    const auto len = static_cast<size_t>(end - p);
    if (::write(s.job, p, len) != static_cast<ssize_t>(len))
        start::report_and_exit(s.report, errno != 0 ? errno : EPIPE);

    if (int e = start::set_up_child(s.stdio, s.cwd); e != 0)
        start::report_and_exit(s.report, e);
    ::execve(s.program, s.argv, s.envp);
    start::report_and_exit(s.report, errno);
}

// Blocks every signal in this thread for its lifetime, so that no handler of ours runs in a child
// between fork and exec.
class SignalsBlocked {
  public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  private:
    sigset_t saved_{};
};

struct Leader {
    pid_t pid;
    UniqueFd pidfd;
};

// The process-wide job. Its handle is the write end of the guardian's input: closing it, or the
// system closing it when the launcher dies, makes the guardian end the groups.
class Job {
  public:
    Result<StartedProcess> spawn(const std::vector<std::string>& args, const GroupSpawnOptions& options);
    void close();

  private:
    void drop_inherited_state();
    Result<void> ensure_open();
    void forget_leader(pid_t pid);

    std::mutex mutex_;
    pid_t owner_ = 0;  // the process that opened the job; a forked copy of this state is not its own
    UniqueFd guardian_pidfd_;
    UniqueFd handle_;
    std::vector<Leader> leaders_;
};

Job& job() {
    // Never destroyed: at exit the system closes the handle, which ends the groups all the same.
    static Job* instance = new Job;
    return *instance;
}

void Job::drop_inherited_state() {
    if (owner_ == ::getpid())
        return;
    // A copy of a forked parent's job: its guardian and leaders are the parent's. Closing our copy of
    // the handle keeps us from holding the parent's job open.
    handle_.reset();
    guardian_pidfd_.reset();
    leaders_.clear();
    owner_ = ::getpid();
}

Result<void> Job::ensure_open() {
    drop_inherited_state();
    if (handle_) {
        pollfd p{guardian_pidfd_.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) == 0)
            return {};
        // The guardian was killed: nothing would end the groups when the launcher dies. Open a new
        // job; the leaders stay ours for an explicit close.
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(guardian_pidfd_.get()), &info, WEXITED | WNOHANG);
        handle_.reset();
        guardian_pidfd_.reset();
    }

    auto pipe = start::make_pipe();
    if (!pipe)
        return std::unexpected(pipe.error());
    auto null_dev = start::open_dev_null(O_RDWR);
    if (!null_dev)
        return std::unexpected(null_dev.error());

    // The root as its working folder: ours would stay in use (an unmountable drive) for as long as the
    // guardian runs. Its group of its own keeps a signal meant for the launcher's group (a terminal's
    // Ctrl-C) from ending the guardian before it could end the games.
    const start::Command guardian("/bin/sh", {"sh", "-c", kGuardianScript}, std::vector<std::string>{});
    auto spawned = start::spawn(guardian, {pipe->read.get(), null_dev->get(), null_dev->get()}, "/");
    if (!spawned)
        return std::unexpected(spawned.error());
    const pid_t pid = *spawned;

    UniqueFd pidfd(open_pidfd(pid));
    if (!pidfd) {
        int err = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return fail_os(err);
    }
    guardian_pidfd_ = std::move(pidfd);
    handle_ = std::move(pipe->write);
    return {};
}

void Job::forget_leader(pid_t pid) {
    std::erase_if(leaders_, [pid](const Leader& l) { return l.pid == pid; });
}

Result<StartedProcess> Job::spawn(const std::vector<std::string>& args, const GroupSpawnOptions& options) {
    auto cmd = start::Command::find(args, options.env ? &*options.env : nullptr);
    if (!cmd)
        return std::unexpected(cmd.error());
    const std::string cwd = options.cwd ? options.cwd->string() : std::string();

    auto null_dev = start::open_dev_null(O_RDWR);
    if (!null_dev)
        return std::unexpected(null_dev.error());
    auto report = start::make_pipe();
    if (!report)
        return std::unexpected(report.error());
    start::Pipe out;
    start::Pipe err;
    if (options.pipe_output) {
        auto o = start::make_pipe();
        if (!o)
            return std::unexpected(o.error());
        auto e = start::make_pipe();
        if (!e)
            return std::unexpected(e.error());
        out = std::move(*o);
        err = std::move(*e);
    }

    pid_t pid = -1;
    {
        std::lock_guard lock(mutex_);
        if (auto opened = ensure_open(); !opened)
            return std::unexpected(opened.error());
        // Leaders reaped elsewhere need no closing any more.
        std::erase_if(leaders_, [](const Leader& l) { return !is_unreaped(l.pidfd.get()); });

        const ChildSetup setup{
            .program = cmd->program().c_str(),
            .argv = cmd->argv(),
            .envp = cmd->envp(),
            .cwd = options.cwd ? cwd.c_str() : nullptr,
            .job = handle_.get(),
            .report = report->write.get(),
            .stdio = {null_dev->get(), options.pipe_output ? out.write.get() : null_dev->get(),
                      options.pipe_output ? err.write.get() : null_dev->get()},
        };
        int fork_errno = 0;
        {
            SignalsBlocked blocked;
            pid = ::fork();
            if (pid == 0)
                run_child(setup);
            fork_errno = errno;
        }
        if (pid < 0)
            return fail_os(fork_errno);
        // The child does the same; whichever runs first, the group exists before anyone signals it.
        ::setpgid(pid, pid);
        UniqueFd pidfd(open_pidfd(pid));
        if (pidfd)
            leaders_.push_back(Leader{pid, std::move(pidfd)});
    }
    report->write.reset();
    out.write.reset();
    err.write.reset();
    null_dev->reset();

    if (auto child_errno = start::read_start_error(report->read.get())) {
        {
            std::lock_guard lock(mutex_);
            forget_leader(pid);
        }
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail_os(*child_errno);
    }
    return StartedProcess{pid, std::move(out.read), std::move(err.read)};
}

void Job::close() {
    std::lock_guard lock(mutex_);
    drop_inherited_state();
    if (!handle_ && leaders_.empty())
        return;
    // Groups whose leader is still our child are certainly ours: end them here at once. The guardian
    // then ends the rest, groups whose leader has already been reaped.
    for (const auto& l : leaders_) {
        if (is_unreaped(l.pidfd.get()))
            ::kill(-l.pid, SIGKILL);
    }
    handle_.reset();
    if (guardian_pidfd_) {
        wait_readable(guardian_pidfd_.get(), kCloseWait);
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(guardian_pidfd_.get()), &info, WEXITED | WNOHANG);
    }
    guardian_pidfd_.reset();
    const auto deadline = Clock::now() + kCloseWait;
    for (const auto& l : leaders_) {
        if (!is_unreaped(l.pidfd.get()))
            continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        wait_readable(l.pidfd.get(), std::max(left, std::chrono::milliseconds(0)));
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(l.pidfd.get()), &info, WEXITED | WNOHANG);
    }
    leaders_.clear();
}

}  // namespace

Result<StartedProcess> spawn_in_group(const std::vector<std::string>& argv,
                                      const GroupSpawnOptions& options) {
    return job().spawn(argv, options);
}

Result<void> kill_group(pid_t pgid) {
    if (pgid <= 1)
        return fail_os(EINVAL);
    if (::kill(-pgid, SIGKILL) != 0)
        return fail_os(errno);
    return {};
}

Result<std::optional<ProcessExit>> peek_exit(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return fail_os(errno);
    if (info.si_pid == 0)
        return std::optional<ProcessExit>();
    return exit_from(info);
}

bool wait_until_ended(pid_t pid, std::chrono::milliseconds limit) {
    UniqueFd pidfd(open_pidfd(pid));
    if (pidfd)
        wait_readable(pidfd.get(), limit);
    auto state = peek_exit(pid);
    return state && state->has_value();
}

Result<ProcessExit> wait_for_exit(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0) {
        if (errno != EINTR)
            return fail_os(errno);
    }
    return exit_from(info);
}

void close_job() {
    job().close();
}

}  // namespace vtx::platform
