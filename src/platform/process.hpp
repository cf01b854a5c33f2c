// Starting other programs: run one to its end and capture what it prints, or start one and let it go.
// Programs get their arguments as a vector, never through a shell, so no text is ever interpreted.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace vtx::platform {

struct RunOptions {
    // When set, a program still running at the end of this time is killed together with every process
    // it started, and the answer is marked `timed_out`.
    std::optional<std::chrono::milliseconds> time_limit;
    std::optional<std::filesystem::path> cwd;
};

struct ProcessResult {
    // The exit status when the program ended by itself; empty when a signal ended it.
    std::optional<int> exit_code;
    // The signal that ended it, 0 otherwise.
    int signal = 0;
    bool timed_out = false;
    std::string stdout_text;
    std::string stderr_text;
};

// Runs argv[0] (a path, or a name looked up in PATH) with standard input reading nothing, captures
// both output streams whole and waits for the end. The program runs in a process group of its own.
// Fails with the system's text ("No such file or directory (os error 2)") when it cannot be started;
// how the program ends is not a failure. Without a time limit the wait lasts until both streams are
// closed, which a background process the program leaves behind (holding them) can delay.
[[nodiscard]] Result<ProcessResult> run_process(const std::vector<std::string>& argv,
                                                const RunOptions& options = {});

// Starts argv[0] in a session of its own with all three standard streams on /dev/null and does not
// wait for it; it is never left behind as a zombie. Fails with the system's text when the program
// cannot be started (also when `cwd` cannot be entered).
[[nodiscard]] Result<void> start_detached(const std::vector<std::string>& argv,
                                          const std::optional<std::filesystem::path>& cwd = std::nullopt);

// The first regular, executable file called `name` in the folders of `search_path` (":"-separated),
// in their order. Empty entries are skipped, so the working folder is never searched by accident.
[[nodiscard]] std::optional<std::filesystem::path> find_in_search_path(std::string_view name,
                                                                       std::string_view search_path);

// What run_process and start_detached run for argv[0]: a name containing "/" as it is, otherwise the
// match in PATH (the system's default search path when PATH is unset).
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name);

// Whether `path` names a regular file (after links) that this process may execute.
[[nodiscard]] bool is_executable_file(const std::filesystem::path& path);

}  // namespace vtx::platform
