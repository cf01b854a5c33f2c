// Game processes: each starts in a process group of its own, and every group is held by one
// process-wide job. Closing the job ends every process of every group, including the ones the games
// started themselves, and every process noted as one of a game's descendants, which may have left
// the group (a helper in a session of its own). The job is also closed by the launcher's death,
// however it dies (a crash, SIGKILL): a small guardian process holds the groups and ends them when
// the job's handle, a pipe only the launcher writes to, reaches its end.
//
// A game adopts what its descendants leave orphaned (it is a child subreaper), so that while it runs
// its whole tree is below it; while it runs the launcher also notes that tree a few times a second,
// so that what the game leaves behind when it ends is still known.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace vtx::platform {

struct GroupSpawnOptions {
    std::optional<std::filesystem::path> cwd;
    // The program's whole environment as "NAME=value" texts; ours when not given.
    std::optional<std::vector<std::string>> env;
    // Standard output and error on pipes for the caller to read; on /dev/null otherwise.
    bool pipe_output = true;
};

struct StartedProcess {
    // The process id, which is also the id of its process group.
    pid_t pid = -1;
    // The read ends of its standard output and error; empty without piped output.
    UniqueFd stdout_pipe;
    UniqueFd stderr_pipe;
};

struct ProcessExit {
    // The exit status when the program ended by itself; empty when a signal ended it.
    std::optional<int> exit_code;
    // The signal that ended it, 0 otherwise.
    int signal = 0;
    friend bool operator==(const ProcessExit&, const ProcessExit&) = default;
};

// Starts argv[0] (a path, or a name looked up in PATH; never through a shell) as the leader of a new
// process group that joins the job before the program runs, with standard input reading nothing.
// The program adopts its orphaned descendants, and its tree is noted from now on.
// The caller owns the child: it must reap it (wait_for_exit) once it is done with it. Fails with the
// system's text ("No such file or directory (os error 2)") when the program cannot be started,
// also when `cwd` cannot be entered.
[[nodiscard]] Result<StartedProcess> spawn_in_group(const std::vector<std::string>& argv,
                                                    const GroupSpawnOptions& options = {});

// Sends SIGKILL to every process of the group `pgid`. Fails with the system's text, also when no
// process of the group is left ("No such process (os error 3)").
[[nodiscard]] Result<void> kill_group(pid_t pgid);

// How the child `pid` ended, without reaping it, so that it can still be waited for; nothing while it
// runs. Fails when `pid` is not an unreaped child of this process.
[[nodiscard]] Result<std::optional<ProcessExit>> peek_exit(pid_t pid);

// Waits up to `limit` for the child `pid` to end, without reaping it: whether it has ended.
[[nodiscard]] bool wait_until_ended(pid_t pid, std::chrono::milliseconds limit);

// Waits for the child `pid` to end and reaps it.
[[nodiscard]] Result<ProcessExit> wait_for_exit(pid_t pid);

// Ends every process of the tree of the group leader `pid` (started with spawn_in_group) but the
// leader itself: its descendants, its group (while the leader is unreaped), and what was noted of its
// tree and still runs, wherever it went, with the descendants of those. They are frozen before the
// kill, so none starts a process that escapes it; the leader stays frozen (SIGSTOP) for the caller
// to end. Waits up to `limit` for them to end: whether all did. Never fails.
[[nodiscard]] bool end_descendants(pid_t pid, std::chrono::milliseconds limit);

// The processes noted so far as the tree of the group leader `pid` (the leader left out), in no
// particular order.
[[nodiscard]] std::vector<pid_t> recorded_descendants(pid_t pid);

// Closes the job: ends every process noted in a game's tree and every process of every group started
// since the job was opened, waits for the guardian to finish and reaps the group leaders nobody else
// has reaped. Nothing happens when no job is open, so a second call is harmless; the next
// spawn_in_group opens a new job. Never fails.
void close_job();

}  // namespace vtx::platform
