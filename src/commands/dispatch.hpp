// The command dispatcher: one table of every command the pages may call, with its kind (main thread
// or task) and the typed readers of its arguments, and the handlers that subsystems attach to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "platform/shell.hpp"

namespace vtx::commands {

using Json = nlohmann::ordered_json;

struct AppState;

enum class Kind { Main, Task };

enum class ArgType {
    Text,
    Bool,
    I64,
    U16,
    U32,
    Number,
    I64List,
    Bytes,
    Settings,
    PackSettings,
    PlayerNickColorUpdate,
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
    bool optional = false;
};

struct CommandSpec {
    std::string_view name;
    Kind kind;
    std::vector<ArgSpec> args;
};

// The whole table, in its documented order.
[[nodiscard]] std::span<const CommandSpec> command_table();
// The row of a name (exact byte match), or nullptr.
[[nodiscard]] const CommandSpec* find_command(std::string_view name) noexcept;

// Arguments after reading: every value has passed its type's reader, so the accessors cannot fail.
class Args {
  public:
    Args() = default;
    explicit Args(std::vector<std::pair<std::string_view, Json>> values) : values_(std::move(values)) {}

    [[nodiscard]] const Json* raw(std::string_view key) const;
    [[nodiscard]] std::string text(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> opt_text(std::string_view key) const;
    [[nodiscard]] bool boolean(std::string_view key) const;
    [[nodiscard]] std::optional<bool> opt_bool(std::string_view key) const;
    [[nodiscard]] std::int64_t i64(std::string_view key) const;
    [[nodiscard]] std::optional<std::int64_t> opt_i64(std::string_view key) const;
    [[nodiscard]] double number(std::string_view key) const;
    [[nodiscard]] std::vector<std::uint8_t> bytes(std::string_view key) const;

  private:
    std::vector<std::pair<std::string_view, Json>> values_;
};

// Reads the arguments of `spec` from a call in table order; the first failure is the rejection text.
[[nodiscard]] Result<Args> read_args(const CommandSpec& spec, const platform::CommandCall& call);

// What a command answers: a JSON value, or the rejection value (a text for nearly every command).
using Answer = std::expected<Json, Json>;

inline Answer reject_text(std::string text) {
    return std::unexpected<Json>(Json(std::move(text)));
}
inline Answer reject(const Error& error) {
    return reject_text(error.render());
}

struct Invocation {
    const CommandSpec& spec;
    Args args;
    platform::Shell& shell;
    const AppState& state;
    std::string window_label;
};

using MainHandler = std::function<Answer(Invocation&)>;
using TaskHandler = std::function<boost::asio::awaitable<Answer>(Invocation&)>;

// Attaches a handler to a command of the table (names not in the table are a programming error).
void on_main(std::string_view name, MainHandler handler);
void on_task(std::string_view name, TaskHandler handler);

// The dispatcher that start-up registers with the shell: false only for an unknown name.
[[nodiscard]] bool invoke_handler(platform::Shell& shell, const AppState& state, platform::CommandCall call);

// The end of the program's task commands: a task call from now on is rejected, every running task
// is asked to stop (an operation that can be cancelled ends with an error) and the running ones get
// `wait` to end. A task still running after that is left to the runtime's own shutdown.
void stop_tasks(std::chrono::milliseconds wait = std::chrono::milliseconds(250));

// Attaches every subsystem's handlers (idempotent).
void register_all_commands();

}  // namespace vtx::commands
