#include "commands/dispatch.hpp"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "commands/types.hpp"
#include "config/settings.hpp"

namespace vtx::commands {
namespace {

namespace asio = boost::asio;

struct Handlers {
    std::mutex mutex;
    std::map<std::string_view, MainHandler> main;
    std::map<std::string_view, TaskHandler> task;
};

Handlers& handlers() {
    static Handlers* h = new Handlers();
    return *h;
}

constexpr std::string_view kClosing = "O launcher está sendo encerrado.";

using Strand = asio::strand<asio::io_context::executor_type>;

// A task command that runs: its strand and the signal that asks it to stop.
struct RunningTask {
    Strand strand;
    std::shared_ptr<asio::cancellation_signal> signal;
};

struct Tasks {
    std::mutex mutex;
    std::condition_variable ended;
    bool closed = false;
    std::uint64_t next = 0;
    std::map<std::uint64_t, RunningTask> running;
};

Tasks& tasks() {
    // Never destroyed: a task may end while static destructors run.
    static Tasks* t = new Tasks();
    return *t;
}

// Runs the type's reader over one value; on success answers the value as the reader saw it.
Result<Json> check_type(ArgType type, const Json& value) {
    auto keep = [&](auto&& read) -> Result<Json> {
        if (auto r = read(); !r)
            return fail(r.error());
        return value;
    };
    switch (type) {
        case ArgType::Text:
            return keep([&] { return json::from_value<std::string>(value); });
        case ArgType::Bool:
            return keep([&] { return json::from_value<bool>(value); });
        case ArgType::I64:
            return keep([&] { return json::from_value<std::int64_t>(value); });
        case ArgType::U16:
            return keep([&] { return json::from_value<std::uint16_t>(value); });
        case ArgType::U32:
            return keep([&] { return json::from_value<std::uint32_t>(value); });
        case ArgType::Number:
            return keep([&] { return json::from_value<double>(value); });
        case ArgType::I64List:
            return keep([&] { return json::from_value<std::vector<std::int64_t>>(value); });
        case ArgType::Bytes:
            return keep([&] { return json::from_value<std::vector<std::uint8_t>>(value); });
        case ArgType::Settings: {
            auto r = json::from_value<config::Settings>(value);
            if (!r)
                return fail(r.error());
            return json::to_value(*r);
        }
        case ArgType::PackSettings: {
            auto r = json::from_value<config::PackSettings>(value);
            if (!r)
                return fail(r.error());
            return json::to_value(*r);
        }
        case ArgType::PlayerNickColorUpdate: {
            auto r = json::from_value<PlayerNickColorUpdate>(value);
            if (!r)
                return fail(r.error());
            return json::to_value(*r);
        }
    }
    return fail("tipo de argumento desconhecido");
}

void answer(platform::Responder& responder, Answer result) {
    if (result) {
        responder.resolve(std::move(*result));
    } else {
        responder.reject(std::move(result.error()));
    }
}

std::string unavailable(std::string_view name) {
    return fmt::format("Comando indisponível: {}", name);
}

}  // namespace

const Json* Args::raw(std::string_view key) const {
    for (const auto& [k, v] : values_)
        if (k == key)
            return v.is_null() ? nullptr : &v;
    return nullptr;
}

std::string Args::text(std::string_view key) const {
    return raw(key)->get<std::string>();
}
std::optional<std::string> Args::opt_text(std::string_view key) const {
    const Json* v = raw(key);
    return v ? std::optional(v->get<std::string>()) : std::nullopt;
}
bool Args::boolean(std::string_view key) const {
    return raw(key)->get<bool>();
}
std::optional<bool> Args::opt_bool(std::string_view key) const {
    const Json* v = raw(key);
    return v ? std::optional(v->get<bool>()) : std::nullopt;
}
std::int64_t Args::i64(std::string_view key) const {
    return raw(key)->get<std::int64_t>();
}
std::optional<std::int64_t> Args::opt_i64(std::string_view key) const {
    const Json* v = raw(key);
    return v ? std::optional(v->get<std::int64_t>()) : std::nullopt;
}
double Args::number(std::string_view key) const {
    return raw(key)->get<double>();
}
std::vector<std::uint8_t> Args::bytes(std::string_view key) const {
    return raw(key)->get<std::vector<std::uint8_t>>();
}

Result<Args> read_args(const CommandSpec& spec, const platform::CommandCall& call) {
    std::vector<std::pair<std::string_view, Json>> values;
    values.reserve(spec.args.size());
    const Json* object = std::get_if<Json>(&call.args);
    for (const ArgSpec& arg : spec.args) {
        auto refuse = [&](std::string cause) {
            return failf("invalid args `{}` for command `{}`: {}", arg.key, spec.name, cause);
        };
        if (object == nullptr) {
            return refuse(
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            spec.name, arg.key));
        }
        const Json* value = nullptr;
        if (object->is_object()) {
            auto it = object->find(arg.key);
            if (it != object->end())
                value = &*it;
        }
        if (value == nullptr || (arg.optional && value->is_null())) {
            if (!arg.optional)
                return refuse(fmt::format("command {} missing required key {}", spec.name, arg.key));
            values.emplace_back(arg.key, Json(nullptr));
            continue;
        }
        auto checked = check_type(arg.type, *value);
        if (!checked)
            return refuse(checked.error().render());
        values.emplace_back(arg.key, std::move(*checked));
    }
    return Args(std::move(values));
}

void on_main(std::string_view name, MainHandler handler) {
    const CommandSpec* spec = find_command(name);
    if (spec == nullptr || spec->kind != Kind::Main)
        throw std::logic_error(fmt::format("not a main command: {}", name));
    std::lock_guard lock(handlers().mutex);
    handlers().main[spec->name] = std::move(handler);
}

void on_task(std::string_view name, TaskHandler handler) {
    const CommandSpec* spec = find_command(name);
    if (spec == nullptr || spec->kind != Kind::Task)
        throw std::logic_error(fmt::format("not a task command: {}", name));
    std::lock_guard lock(handlers().mutex);
    handlers().task[spec->name] = std::move(handler);
}

bool invoke_handler(platform::Shell& shell, const AppState& state, platform::CommandCall call) {
    const CommandSpec* spec = find_command(call.name);
    if (spec == nullptr)
        return false;

    if (spec->kind == Kind::Main) {
        MainHandler handler;
        {
            std::lock_guard lock(handlers().mutex);
            if (auto it = handlers().main.find(spec->name); it != handlers().main.end())
                handler = it->second;
        }
        auto args = read_args(*spec, call);
        if (!args) {
            call.responder->reject(Json(args.error().render()));
            return true;
        }
        if (!handler) {
            call.responder->reject(Json(unavailable(spec->name)));
            return true;
        }
        Invocation inv{*spec, std::move(*args), shell, state, call.window_label};
        try {
            answer(*call.responder, handler(inv));
        } catch (const std::exception& e) {
            call.responder->reject(Json(fmt::format("Erro interno em {}: {}", spec->name, e.what())));
        }
        return true;
    }

    // Each task runs on a strand of its own, where its stop signal is also raised.
    Strand strand = asio::make_strand(runtime::io());
    auto signal = std::make_shared<asio::cancellation_signal>();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(tasks().mutex);
        if (tasks().closed) {
            call.responder->reject(Json(std::string(kClosing)));
            return true;
        }
        id = tasks().next++;
        tasks().running.emplace(id, RunningTask{strand, signal});
    }
    // Holds the signal until the task is over, so that its slot never outlives it.
    auto ended = [id, signal](std::exception_ptr) {
        std::lock_guard lock(tasks().mutex);
        tasks().running.erase(id);
        tasks().ended.notify_all();
    };

    // Task commands read their arguments inside the task, so even an argument error arrives after
    // the dispatcher has returned.
    asio::co_spawn(
        strand,
        [spec, &shell, &state, call = std::move(call)]() mutable -> asio::awaitable<void> {
            auto responder = call.responder;
            try {
                auto args = read_args(*spec, call);
                if (!args) {
                    responder->reject(Json(args.error().render()));
                    co_return;
                }
                TaskHandler handler;
                {
                    std::lock_guard lock(handlers().mutex);
                    if (auto it = handlers().task.find(spec->name); it != handlers().task.end())
                        handler = it->second;
                }
                if (!handler) {
                    responder->reject(Json(unavailable(spec->name)));
                    co_return;
                }
                Invocation inv{*spec, std::move(*args), shell, state, std::move(call.window_label)};
                answer(*responder, co_await handler(inv));
            } catch (const std::exception& e) {
                responder->reject(Json(fmt::format("Erro interno em {}: {}", spec->name, e.what())));
            }
        },
        asio::bind_cancellation_slot(signal->slot(), std::move(ended)));
    return true;
}

void stop_tasks(std::chrono::milliseconds wait) {
    std::unique_lock lock(tasks().mutex);
    tasks().closed = true;
    for (const auto& [id, task] : tasks().running) {
        // Raised on the task's strand: the task connects and clears its handlers there.
        asio::post(task.strand, [signal = task.signal] { signal->emit(asio::cancellation_type::terminal); });
    }
    tasks().ended.wait_for(lock, wait, [] { return tasks().running.empty(); });
}

}  // namespace vtx::commands
