#include "platform/process_group.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/process.hpp"
#include "platform/process_start.hpp"

namespace vtx::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long closing the job waits for the guardian and for each killed leader; SIGKILL normally ends
// a process at once, this only keeps a process stuck in the kernel from hanging the launcher's exit.
constexpr std::chrono::milliseconds kCloseWait{5000};
// How often the processes of the running games are looked at, so that those that leave the game's
// reach when it ends (a helper in a session of its own) are known by then. A look reads the whole
// process table only when a process was started since the last one.
constexpr std::chrono::milliseconds kNotePeriod{200};
// How long ending a game's processes may spend freezing them before it kills what it holds; only a
// process that keeps starting others, or one stuck in the kernel, takes that long.
constexpr std::chrono::milliseconds kFreezeBound{1000};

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

// The same for the child `pid`.
bool is_unreaped_child(pid_t pid) {
    siginfo_t info{};
    return pid > 1 && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Whether the process behind `pidfd` has ended (it may still wait for its parent).
bool has_ended(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

void send_signal(int pidfd, int sig) {
    (void)::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0U);
}

std::chrono::milliseconds left_until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// --- The processes of a game's tree, wherever they went.

// One process as the system's process table shows it.
struct ProcessInfo {
    pid_t ppid = 0;
    pid_t pgrp = 0;
    char state = '?';
    // When it started (in clock ticks since boot): tells it from a later process given the same id.
    unsigned long long start = 0;
};

using ProcessTable = std::unordered_map<pid_t, ProcessInfo>;

// A process known by its id and its start.
struct Noted {
    pid_t pid = 0;
    unsigned long long start = 0;
};

template <class T>
bool parse_number(std::string_view text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// What /proc/<pid>/stat says of the process; nothing when it is gone or the line cannot be read.
std::optional<ProcessInfo> read_process(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::array<char, 1024> buffer;
    ssize_t n = 0;
    do {
        n = ::read(fd.get(), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return std::nullopt;
    std::string_view line(buffer.data(), static_cast<std::size_t>(n));
    // The program's name comes in parentheses and may hold anything, ")" included: the fields
    // start after the last ")". From there: the state, the parent, the group, and 17 fields later
    // the start.
    const auto name_end = line.rfind(')');
    if (name_end == std::string_view::npos)
        return std::nullopt;
    line.remove_prefix(name_end + 1);
    std::array<std::string_view, 20> fields;
    std::size_t count = 0;
    while (count < fields.size()) {
        const auto begin = line.find_first_not_of(' ');
        if (begin == std::string_view::npos)
            break;
        line.remove_prefix(begin);
        const auto end = std::min(line.find(' '), line.size());
        fields[count++] = line.substr(0, end);
        line.remove_prefix(end);
    }
    ProcessInfo info;
    if (count < fields.size() || fields[0].size() != 1 || !parse_number(fields[1], info.ppid) ||
        !parse_number(fields[2], info.pgrp) || !parse_number(fields[19], info.start)) {
        return std::nullopt;
    }
    info.state = fields[0][0];
    return info;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Every process the system shows us, by id.
ProcessTable read_process_table() {
    ProcessTable table;
    std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc"));
    if (!dir)
        return table;
    while (const dirent* entry = ::readdir(dir.get())) {
        pid_t pid = 0;
        if (!parse_number(std::string_view(entry->d_name), pid) || pid <= 0)
            continue;
        if (auto info = read_process(pid))
            table.emplace(pid, *info);
    }
    return table;
}

// The id of the process (or thread) started last in the system, which changes whenever one starts.
std::optional<pid_t> last_started_pid() {
    UniqueFd fd(::open("/proc/loadavg", O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::array<char, 128> buffer;
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n <= 0)
        return std::nullopt;
    std::string_view line(buffer.data(), static_cast<std::size_t>(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    pid_t pid = 0;
    const auto space = line.rfind(' ');
    if (space == std::string_view::npos || !parse_number(line.substr(space + 1), pid))
        return std::nullopt;
    return pid;
}

// The processes of the tree of the group leader `leader` in `table` that have not ended, the leader
// left out: the processes in `roots` that are still the ones noted, and, while the leader is
// unreaped (so that its id and its group's are certainly still its own), its group; and the
// descendants of all of them, the leader's own included. A game adopts what its descendants leave
// orphaned (it starts as a child subreaper), so while it runs its whole tree is there, whatever left
// its group or session.
std::vector<Noted> tree_of(pid_t leader,
                           bool leader_unreaped,
                           const std::vector<Noted>& roots,
                           const ProcessTable& table) {
    std::unordered_multimap<pid_t, pid_t> children;
    for (const auto& [pid, info] : table)
        children.emplace(info.ppid, pid);
    const pid_t self = ::getpid();
    std::unordered_set<pid_t> seen;
    std::vector<pid_t> queue;
    auto add = [&](pid_t pid) {
        if (pid > 1 && pid != self && seen.insert(pid).second)
            queue.push_back(pid);
    };
    if (leader_unreaped) {
        add(leader);
        for (const auto& [pid, info] : table) {
            if (info.pgrp == leader)
                add(pid);
        }
    }
    for (const Noted& root : roots) {
        const auto it = table.find(root.pid);
        if (it != table.end() && it->second.start == root.start)
            add(root.pid);
    }
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const auto [first, last] = children.equal_range(queue[i]);
        for (auto it = first; it != last; ++it)
            add(it->second);
    }
    std::vector<Noted> tree;
    for (pid_t pid : queue) {
        if (leader_unreaped && pid == leader)
            continue;
        const auto it = table.find(pid);
        if (it != table.end() && it->second.state != 'Z' && it->second.state != 'X')
            tree.push_back(Noted{pid, it->second.start});
    }
    return tree;
}

// Ends the processes of the leader's tree (see tree_of) but the leader, waiting for them up to
// `deadline`: what did not end by then. They are frozen first, so that none starts a process the
// kill would miss: the leader's group at once, the rest one by one as the table shows them, until
// two looks in a row find nothing new and nothing that still runs (the second one catches a process
// whose start was under way in another thread of a process already seen as stopped). The leader
// stays frozen for its owner to end.
// Signals go through descriptors of the processes themselves, never to an id that may have been
// given to another process meanwhile.
std::vector<Noted> end_tree(pid_t leader,
                            bool leader_unreaped,
                            std::vector<Noted> roots,
                            Clock::time_point deadline) {
    struct Held {
        unsigned long long start;
        UniqueFd pidfd;
    };
    std::unordered_map<pid_t, Held> held;
    if (leader_unreaped)
        ::kill(-leader, SIGSTOP);
    const auto freeze_end = std::min(deadline, Clock::now() + kFreezeBound);
    for (int settled_looks = 0; settled_looks < 2;) {
        const ProcessTable table = read_process_table();
        bool settled = true;
        for (const Noted& p : tree_of(leader, leader_unreaped, roots, table)) {
            auto it = held.find(p.pid);
            if (it == held.end() || it->second.start != p.start) {
                UniqueFd pidfd(open_pidfd(p.pid));
                const auto now = pidfd ? read_process(p.pid) : std::nullopt;
                if (!now || now->start != p.start)
                    continue;  // gone already; its id may be another process's by now
                it = held.insert_or_assign(p.pid, Held{p.start, std::move(pidfd)}).first;
                // A root of its own from now on: it stays in reach should its parent end.
                roots.push_back(p);
                settled = false;
            }
            const char state = table.at(p.pid).state;
            if (state != 'T' && state != 't') {
                send_signal(it->second.pidfd.get(), SIGSTOP);
                settled = false;
            }
        }
        settled_looks = settled ? settled_looks + 1 : 0;
        if (Clock::now() >= freeze_end)
            break;
        if (!settled)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const auto& [pid, h] : held)
        send_signal(h.pidfd.get(), SIGKILL);
    std::vector<Noted> left;
    for (const auto& [pid, h] : held) {
        wait_readable(h.pidfd.get(), left_until(deadline));
        if (!has_ended(h.pidfd.get()))
            left.push_back(Noted{pid, h.start});
    }
    return left;
}

// Notes, while the games run, the processes of their trees, so that the ones that have left a game's
// group are still known once the game has ended and no longer holds them. One per process: a
// forked copy of the launcher makes its own (the parent's state, its lock included, is not its own).
class Tracker {
  public:
    static Tracker& instance();

    // Notes the tree of the new group leader `leader` (`pidfd` a descriptor of it) from now on.
    void add(pid_t leader, UniqueFd pidfd);
    [[nodiscard]] std::vector<pid_t> noted(pid_t leader);
    // end_tree for the leader's tree with what was noted of it: whether everything ended.
    [[nodiscard]] bool end(pid_t leader, std::chrono::milliseconds limit);
    // end_tree for every tree noted, which are then forgotten.
    void end_all(std::chrono::milliseconds limit);

  private:
    struct Game {
        pid_t leader;
        UniqueFd pidfd;
        std::vector<Noted> noted;
    };

    explicit Tracker(pid_t owner) : owner_(owner) {}
    void run();
    Game* find(pid_t leader);

    const pid_t owner_;
    // Held only for short steps that wait for nothing and take no other lock.
    std::mutex mutex_;
    bool running_ = false;
    bool fresh_ = false;  // a game came since the last look
    std::vector<Game> games_;
};

Tracker& Tracker::instance() {
    // Never destroyed: the thread that notes may still run at exit.
    static std::atomic<Tracker*> current{nullptr};
    const pid_t self = ::getpid();
    Tracker* found = current.load(std::memory_order_acquire);
    while (found == nullptr || found->owner_ != self) {
        auto* made = new Tracker(self);
        if (current.compare_exchange_strong(found, made, std::memory_order_acq_rel))
            return *made;
        delete made;
    }
    return *found;
}

Tracker::Game* Tracker::find(pid_t leader) {
    Game* any = nullptr;
    for (auto& g : games_) {
        if (g.leader != leader)
            continue;
        if (is_unreaped(g.pidfd.get()))
            return &g;
        any = &g;
    }
    return any;
}

void Tracker::add(pid_t leader, UniqueFd pidfd) {
    std::lock_guard lock(mutex_);
    games_.push_back(Game{leader, std::move(pidfd), {}});
    fresh_ = true;
    if (running_)
        return;
    try {
        std::thread([this] { run(); }).detach();
        running_ = true;
    } catch (const std::system_error&) {
        // No thread to spare: the next game tries again.
    }
}

void Tracker::run() {
    std::optional<pid_t> last_seen;
    for (;;) {
        bool look = false;
        {
            std::lock_guard lock(mutex_);
            // A game reaped by its owner is done with once nothing it left is noted any more.
            std::erase_if(games_,
                          [](const Game& g) { return g.noted.empty() && !is_unreaped(g.pidfd.get()); });
            if (games_.empty()) {
                running_ = false;
                return;
            }
            look = std::exchange(fresh_, false) || std::ranges::any_of(games_, [](const Game& g) {
                       return !g.noted.empty() && !is_unreaped(g.pidfd.get());
                   });
        }
        const auto last = last_started_pid();
        if (look || !last || last != last_seen) {
            last_seen = last;
            const ProcessTable table = read_process_table();
            std::lock_guard lock(mutex_);
            for (auto& g : games_)
                g.noted = tree_of(g.leader, is_unreaped(g.pidfd.get()), g.noted, table);
        }
        std::this_thread::sleep_for(kNotePeriod);
    }
}

std::vector<pid_t> Tracker::noted(pid_t leader) {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> pids;
    if (const Game* g = find(leader)) {
        for (const Noted& n : g->noted)
            pids.push_back(n.pid);
    }
    return pids;
}

bool Tracker::end(pid_t leader, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::vector<Noted> roots;
    bool leader_unreaped = false;
    {
        std::lock_guard lock(mutex_);
        if (const Game* g = find(leader)) {
            roots = g->noted;
            leader_unreaped = is_unreaped(g->pidfd.get());
        } else {
            leader_unreaped = is_unreaped_child(leader);
        }
    }
    auto left = end_tree(leader, leader_unreaped, std::move(roots), deadline);
    const bool all_ended = left.empty();
    std::lock_guard lock(mutex_);
    if (Game* g = find(leader))
        g->noted = std::move(left);
    return all_ended;
}

void Tracker::end_all(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::vector<Game> games;
    {
        std::lock_guard lock(mutex_);
        games = std::exchange(games_, {});
    }
    for (auto& g : games)
        (void)end_tree(g.leader, is_unreaped(g.pidfd.get()), std::move(g.noted), deadline);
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
    // The game adopts whatever its descendants leave orphaned, instead of the system's first process:
    // its whole tree stays below it for as long as it runs (the setting survives the exec).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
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
    // The tracker's own descriptor of the game: without one the game is not noted, and its stop
    // still reaches its whole tree while it runs.
    UniqueFd noted_pidfd;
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
        if (pidfd) {
            noted_pidfd = UniqueFd(::fcntl(pidfd.get(), F_DUPFD_CLOEXEC, 0));
            leaders_.push_back(Leader{pid, std::move(pidfd)});
        }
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
    if (noted_pidfd)
        Tracker::instance().add(pid, std::move(noted_pidfd));
    return StartedProcess{pid, std::move(out.read), std::move(err.read)};
}

void Job::close() {
    std::lock_guard lock(mutex_);
    drop_inherited_state();
    // What left the groups goes first, while the leaders that still run hold their trees.
    Tracker::instance().end_all(kCloseWait);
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

bool end_descendants(pid_t pid, std::chrono::milliseconds limit) {
    return Tracker::instance().end(pid, limit);
}

std::vector<pid_t> recorded_descendants(pid_t pid) {
    return Tracker::instance().noted(pid);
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
