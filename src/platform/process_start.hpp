// The start-up plumbing that every start of another program shares (process.cpp and
// process_group.cpp): pipes, /dev/null, the argument arrays, the posix_spawn set-up, and the same
// set-up done by hand in a forked child. Internal to platform/.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace vtx::platform::start {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// A pipe whose both ends are closed on exec.
[[nodiscard]] Result<Pipe> make_pipe();
[[nodiscard]] Result<UniqueFd> open_dev_null(int flags);

// The program to run and the arrays exec wants, kept alive by this object.
class Command {
  public:
    // argv[0] looked up as find_program does (ENOENT when it is not found); the program's
    // environment is `env` ("NAME=value" texts), or ours when not given.
    [[nodiscard]] static Result<Command> find(const std::vector<std::string>& args,
                                              const std::vector<std::string>* env = nullptr);
    // Exactly `program` with these arguments and this environment.
    Command(std::string program, std::vector<std::string> args, std::optional<std::vector<std::string>> env);

    Command(Command&&) = default;
    Command& operator=(Command&&) = default;

    [[nodiscard]] const std::string& program() const { return program_; }
    [[nodiscard]] char* const* argv() const { return argv_.data(); }
    [[nodiscard]] char* const* envp() const;

  private:
    Command() = default;
    void build();

    std::string program_;
    std::vector<std::string> args_;
    std::optional<std::vector<std::string>> env_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// What the program's standard streams become.
struct Stdio {
    int in = -1;
    int out = -1;
    int err = -1;
};

// posix_spawn with the set-up every start here wants: the three streams, no other descriptor (one
// another thread opened without close-on-exec included), `cwd` when given, no signal mask and
// default signal actions (an ignored SIGPIPE of ours must not reach it), and a process group of
// its own. Fails with the system's text.
[[nodiscard]] Result<pid_t> spawn(const Command& command, const Stdio& stdio, const char* cwd = nullptr);

// The same set-up in a child forked by hand, just before exec: async-signal-safe calls only. Answers
// 0, or the errno of a `cwd` that cannot be entered. The process group is the caller's business.
[[nodiscard]] int set_up_child(const Stdio& stdio, const char* cwd) noexcept;

// In a forked child: sends `error` through the close-on-exec pipe `report` and ends the child.
[[noreturn]] void report_and_exit(int report, int error) noexcept;

// The errno a child sent through report_and_exit, read from the pipe's other end once the child
// has exec'd or ended; nothing when the program started.
[[nodiscard]] std::optional<int> read_start_error(int fd);

}  // namespace vtx::platform::start
