// The command dispatcher: one table of every command the pages may call, with its kind (main thread
// or task) and the typed readers of its arguments, and the handlers that subsystems attach to it.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "platform/shell.hpp"

namespace vtx::commands {

using Json = nlohmann::ordered_json;

struct AppState;

enum class Kind { Main, Task };

// One argument of a row: its key, whether the page may leave it out, and its reader. The reader
// turns the page's value into the type the handler receives (a `std::optional` for an optional
// argument, empty when the key is absent or null); `value` is null only for an absent optional.
struct ArgSpec {
    std::string_view key;
    bool optional = false;
    Result<std::any> (*read)(const Json* value) = nullptr;
    const std::type_info* type = nullptr;
};

// A required argument of type T, read with the JSON record rules.
template <class T>
ArgSpec arg(std::string_view key) {
    auto read = [](const Json* value) -> Result<std::any> {
        auto r = json::from_value<T>(*value);
        if (!r)
            return fail(r.error());
        return std::any(std::move(*r));
    };
    return ArgSpec{key, false, read, &typeid(T)};
}

// An optional argument of type T: the handler receives a `std::optional<T>`.
template <class T>
ArgSpec opt(std::string_view key) {
    auto read = [](const Json* value) -> Result<std::any> {
        if (value == nullptr)
            return std::any(std::optional<T>());
        auto r = json::from_value<T>(*value);
        if (!r)
            return fail(r.error());
        return std::any(std::optional<T>(std::move(*r)));
    };
    return ArgSpec{key, true, read, &typeid(std::optional<T>)};
}

struct CommandSpec {
    std::string_view name;
    Kind kind;
    std::vector<ArgSpec> args;
};

// The whole table, in its documented order.
[[nodiscard]] std::span<const CommandSpec> command_table();
// The row of a name (exact byte match), or nullptr.
[[nodiscard]] const CommandSpec* find_command(std::string_view name) noexcept;

// The values of a call after reading, in the row's order, each of the type its reader names.
using ArgValues = std::vector<std::any>;

// Reads the arguments of `spec` from a call in table order; the first failure is the rejection text.
[[nodiscard]] Result<ArgValues> read_args(const CommandSpec& spec, const platform::CommandCall& call);

// What a command answers: a JSON value, or the rejection value (a text for nearly every command).
using Answer = std::expected<Json, Json>;

inline Answer reject_text(std::string text) {
    return std::unexpected<Json>(Json(std::move(text)));
}
inline Answer reject(const Error& error) {
    return reject_text(error.render());
}
// A rejection with a value of its own: only the rewards commands, whose page reads an error object.
inline Answer reject_value(Json value) {
    return std::unexpected<Json>(std::move(value));
}

struct Invocation {
    const CommandSpec& spec;
    platform::Shell& shell;
    const AppState& state;
    std::string window_label;
};

// A handler as the dispatcher keeps it: the values are those read_args answered for its row.
using MainHandler = std::function<Answer(Invocation&, ArgValues&)>;
using TaskHandler = std::function<boost::asio::awaitable<Answer>(Invocation&, ArgValues&)>;

namespace detail {

// The parameters a handler body takes after its Invocation. They are taken by value: a task body
// is a coroutine that starts after the dispatcher's values are gone.
template <class F>
struct BodyTraits : BodyTraits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct BodyTraits<R (C::*)(Invocation&, A...) const> {
    static_assert((!std::is_reference_v<A> && ...), "a command body takes its arguments by value");
    using Params = std::tuple<A...>;
    static std::vector<const std::type_info*> types() { return {&typeid(A)...}; }
};
template <class C, class R, class... A>
struct BodyTraits<R (C::*)(Invocation&, A...)> : BodyTraits<R (C::*)(Invocation&, A...) const> {};

template <class Params, class F, std::size_t... I>
decltype(auto) call_with(F& body, Invocation& inv, ArgValues& values, std::index_sequence<I...>) {
    return body(inv, std::any_cast<std::tuple_element_t<I, Params>>(std::move(values[I]))...);
}

// Calls `body` with the read values moved out as the types it takes.
template <class F>
decltype(auto) call_body(F& body, Invocation& inv, ArgValues& values) {
    using Params = typename BodyTraits<F>::Params;
    return call_with<Params>(body, inv, values, std::make_index_sequence<std::tuple_size_v<Params>>());
}

// The row of `name` when it has `kind` and its readers give exactly `types`; else a programming
// error (std::logic_error), raised at registration.
const CommandSpec& row_for(std::string_view name, Kind kind, const std::vector<const std::type_info*>& types);

enum class Finish { Here, BlockingPool };
void attach_main(const CommandSpec& spec, MainHandler handler, Finish finish);
void attach_task(const CommandSpec& spec, TaskHandler handler);

template <class F>
void attach_main_body(std::string_view name, F body, Finish finish) {
    const CommandSpec& spec = row_for(name, Kind::Main, BodyTraits<F>::types());
    auto handler = [body = std::move(body)](Invocation& inv, ArgValues& values) mutable -> Answer {
        return call_body(body, inv, values);
    };
    attach_main(spec, std::move(handler), finish);
}

}  // namespace detail

// Attaches a body to a command of the table. The body takes the Invocation, then one value per
// argument of the row, of the types its readers give: `[](Invocation&, std::string path,
// std::optional<bool> center) -> Answer`. A name not in the table, a row of the other kind or a body
// whose parameters differ from the row is a programming error (std::logic_error).
template <class F>
void on_main(std::string_view name, F body) {
    detail::attach_main_body(name, std::move(body), detail::Finish::Here);
}

// A main-thread command whose body touches the disk or the keyring: its arguments are read on the
// main thread as for every main command, and the body runs and answers on the blocking pool.
template <class F>
void on_main_blocking(std::string_view name, F body) {
    detail::attach_main_body(name, std::move(body), detail::Finish::BlockingPool);
}

// A task command: the body is a coroutine (`-> boost::asio::awaitable<Answer>`).
template <class F>
void on_task(std::string_view name, F body) {
    const CommandSpec& spec = detail::row_for(name, Kind::Task, detail::BodyTraits<F>::types());
    auto handler = [body = std::move(body)](Invocation& inv, ArgValues& values) mutable {
        return detail::call_body(body, inv, values);
    };
    detail::attach_task(spec, std::move(handler));
}

// Waits, at most `wait`, until no main-thread command is still running on the blocking pool;
// false when one still is.
bool wait_main_blocking_work(std::chrono::milliseconds wait);

// The dispatcher that start-up registers with the shell: false only for an unknown name.
[[nodiscard]] bool invoke_handler(platform::Shell& shell, const AppState& state, platform::CommandCall call);

// The end of the program's task commands: a task call from now on is rejected, every running task
// is asked to stop (an operation that can be cancelled ends with an error) and the running ones get
// `wait` to end. A task still running after that is left to the runtime's own shutdown.
void stop_tasks(std::chrono::milliseconds wait = std::chrono::milliseconds(250));

// Attaches every subsystem's handlers (idempotent).
void register_all_commands();

}  // namespace vtx::commands
