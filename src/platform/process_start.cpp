/*
 * Prepares and launches child programs by two routes that give the child the same streams,
 * directory and signal state. A Command holds the strings and the null-terminated arrays exec
 * reads, and spawn hands them to posix_spawn with an ordered list of file actions. A caller that
 * forks by hand instead runs set_up_child in the child, then exec, and sends a failure through
 * report_and_exit. The parent picks that failure up with read_start_error, which depends on the
 * pipe from make_pipe closing at exec.
 */
#include "platform/process_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <utility>

#include "base/env.hpp"
#include "platform/process.hpp"

namespace vtx::platform::start {

// pipe2 sets close-on-exec as the pipe is created, so a fork and exec in another thread cannot
// slip in between and inherit an end.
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

Result<Command> Command::find(const std::vector<std::string>& args, const std::vector<std::string>* env) {
    if (args.empty() || args.front().empty())
        return fail_os(ENOENT);
    auto program = find_program(args.front());
    if (!program)
        return fail_os(ENOENT);
    Command cmd;
    // Only the file to run is the resolved path; the program still sees args[0] as the caller
    // wrote it.
    cmd.program_ = program->string();
    cmd.args_ = args;
    if (env != nullptr)
        cmd.env_ = *env;
    cmd.build();
    return cmd;
}

Command::Command(std::string program,
                 std::vector<std::string> args,
                 std::optional<std::vector<std::string>> env)
    : program_(std::move(program)), args_(std::move(args)), env_(std::move(env)) {
    build();
}

// Runs once per object, since it appends. The arrays point into the strings of args_ and env_, so
// neither may change afterwards. Moving a Command keeps the pointers good because a moved vector
// hands over its buffer. Two arguments give three entries, the last null.
void Command::build() {
    argv_.reserve(args_.size() + 1);
    for (auto& a : args_)
        argv_.push_back(a.data());
    argv_.push_back(nullptr);
    // The inherited environment is taken now, through the one reader of the environment.
    if (!env_)
        env_ = env::snapshot();
    envp_.reserve(env_->size() + 1);
    for (auto& e : *env_)
        envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

char* const* Command::envp() const {
    return envp_.data();
}

namespace {

// Remembers the init result because a constructor cannot return it; destroy runs only after a
// successful init, and copying is barred so that it runs once.
class SpawnFileActions {
  public:
    SpawnFileActions() { rc_ = ::posix_spawn_file_actions_init(&fa_); }
    ~SpawnFileActions() {
        if (rc_ == 0)
            ::posix_spawn_file_actions_destroy(&fa_);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    [[nodiscard]] int init_result() const { return rc_; }
    posix_spawn_file_actions_t* get() { return &fa_; }

  private:
    posix_spawn_file_actions_t fa_{};
    int rc_ = 0;
};

class SpawnAttr {
  public:
    SpawnAttr() { rc_ = ::posix_spawnattr_init(&attr_); }
    ~SpawnAttr() {
        if (rc_ == 0)
            ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    [[nodiscard]] int init_result() const { return rc_; }
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_{};
    int rc_ = 0;
};

}  // namespace

Result<pid_t> spawn(const Command& command, const Stdio& stdio, const char* cwd) {
    SpawnFileActions actions;
    SpawnAttr attr;
    if (actions.init_result() != 0)
        return fail_os(actions.init_result());
    if (attr.init_result() != 0)
        return fail_os(attr.init_result());
    auto* fa = actions.get();
    // The actions run in the child in this order, so stdio.out must not be 0 and stdio.err neither
    // 0 nor 1: an earlier dup2 would already have replaced them. Closing from 3 up comes after the
    // copies, as it closes their sources.
    int rc = ::posix_spawn_file_actions_adddup2(fa, stdio.in, 0);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(fa, stdio.out, 1);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(fa, stdio.err, 2);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(fa, 3);
    if (rc == 0 && cwd != nullptr)
        rc = ::posix_spawn_file_actions_addchdir_np(fa, cwd);

    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(
            attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigmask(attr.get(), &none);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(attr.get(), &all);
    // Group 0 means the child's own pid becomes its group id.
    if (rc == 0)
        rc = ::posix_spawnattr_setpgroup(attr.get(), 0);
    // These calls return the error number rather than setting errno, so rc carries the first
    // failure here and skips the later steps.
    if (rc != 0)
        return fail_os(rc);

    pid_t pid = -1;
    rc = ::posix_spawn(&pid, command.program().c_str(), fa, attr.get(), command.argv(), command.envp());
    if (rc != 0)
        return fail_os(rc);
    return pid;
}

// Runs between fork and exec, where a lock held by another thread of the parent stays locked
// forever, so nothing here may allocate.
int set_up_child(const Stdio& stdio, const char* cwd) noexcept {
    ::dup2(stdio.in, 0);
    ::dup2(stdio.out, 1);
    ::dup2(stdio.err, 2);
    // Descriptors another thread opened without close-on-exec must not leak into the program; the
    // report pipe stays open until exec.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (cwd != nullptr && ::chdir(cwd) != 0)
        return errno;
    // Our handlers and ignored signals must not reach the program.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // The calls for SIGKILL and SIGSTOP fail, which is harmless as their action cannot change.
    // Unblocking follows the reset, so a signal held back until then meets the default action, not
    // our handler.
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    return 0;
}

void report_and_exit(int report, int error) noexcept {
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// The parent must close its own write end first, or the read never reaches the end of the pipe. A
// child that sends ENOENT yields 2; a successful exec closes the pipe with no bytes sent, which
// yields nothing, as does a failed or partial read.
std::optional<int> read_start_error(int fd) {
    int child_errno = 0;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&child_errno);
    while (got < sizeof child_errno) {
        const ssize_t n = ::read(fd, bytes + got, sizeof child_errno - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got == sizeof child_errno)
        return child_errno;
    return std::nullopt;
}

}  // namespace vtx::platform::start
