// Checks on processes that tests start in process groups: bounded waits, never timed assertions.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/process_group.hpp"
#include "support/eventually.hpp"

namespace vtx::test {

// Ended: no such process, or a zombie waiting for a parent (an orphan belongs to init, which in a
// container may never reap it).
inline bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
           stat[close + 2] == 'X';
}

// Waits, a bounded number of times, until the process has ended.
inline bool wait_until_gone(pid_t pid) {
    return eventually([pid] { return process_gone(pid); });
}

// The process id a script wrote into `path` (written elsewhere and moved into place, so it is whole).
inline std::optional<pid_t> wait_for_pid_file(const std::filesystem::path& path) {
    std::optional<pid_t> found;
    (void)eventually([&] {
        std::ifstream in(path);
        long pid = 0;
        if (in >> pid && pid > 1)
            found = static_cast<pid_t>(pid);
        return found.has_value();
    });
    return found;
}

// A shell command for spawn_in_group's argv that leaves a `sleep` behind in the same group and
// records its process id in `pid_file`, then becomes (exec) or ends as `rest`.
inline std::string leave_grandchild(const std::filesystem::path& pid_file, const std::string& rest) {
    const std::string f = pid_file.string();
    return "sleep 300 & echo $! > '" + f + ".tmp' && mv '" + f + ".tmp' '" + f + "'; " + rest;
}

// A shell command for spawn_in_group's argv that leaves a `sleep` behind in a session of its own (so
// outside the group, as `setsid` puts it) and records its process id in `pid_file`, then runs `rest`.
// With `orphaned`, the shell in between ends at once, so the sleep has lost its parent as well.
inline std::string leave_detached_grandchild(const std::filesystem::path& pid_file,
                                             bool orphaned,
                                             const std::string& rest) {
    const std::string start =
        "setsid sh -c 'echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 300' '" +
        pid_file.string() + "' &";
    return (orphaned ? "(" + start + "); " : start + " ") + rest;
}

// Waits until the launcher's tracker has noted `descendant` among what the game `game` started.
inline bool eventually_noted(pid_t game, pid_t descendant) {
    return eventually([&] {
        const auto noted = platform::recorded_descendants(game);
        return std::ranges::find(noted, descendant) != noted.end();
    });
}

// Ends the process `pid` when it is still there, so that a failed test leaves nothing behind.
inline void end_if_left(std::optional<pid_t> pid) {
    if (pid && *pid > 1 && !process_gone(*pid))
        ::kill(*pid, SIGKILL);
}

}  // namespace vtx::test
