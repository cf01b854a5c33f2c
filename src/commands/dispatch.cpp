/*
 * Runs the calls the pages make: invoke_handler finds the command's row, reads the arguments
 * against it and passes them to the handler attached under that name. Main commands run at once or
 * on the blocking pool, task commands as coroutines on a strand each, and both answer through the
 * call's responder. Handlers, running tasks and pool jobs sit in three process-wide records, each
 * with its own mutex. A command called before its handler is attached is rejected as unavailable.
 * At the end, stop_tasks closes the task side and wait_main_blocking_work waits for the pool.
 */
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

#include "base/runtime.hpp"

namespace vtx::commands {
namespace {

namespace asio = boost::asio;

struct MainEntry {
    MainHandler handler;
    detail::Finish finish = detail::Finish::Here;
};

// The keys are views of the names in the command rows, so the rows must outlive these maps.
struct Handlers {
    std::mutex mutex;
    std::map<std::string_view, MainEntry> main;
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

// One mutex guards both closed and running, so no task can be added between the closing and the
// walk that signals the running ones.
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

// The main-thread commands whose bodies are still running on the blocking pool.
struct MainJobs {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
};

MainJobs& main_jobs() {
    static MainJobs* j = new MainJobs();
    return *j;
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

// Values are pushed in row order, so values[i] belongs to spec.args[i]; call_with relies on that
// when it casts by index. Keys the row does not name are ignored.
Result<ArgValues> read_args(const CommandSpec& spec, const platform::CommandCall& call) {
    ArgValues values;
    values.reserve(spec.args.size());
    // Null when the call carried bytes. A command without arguments still accepts such a call,
    // because the refusal sits inside the loop.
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
        // JSON that is not an object counts as one without keys: a required argument fails as
        // missing, an optional one is read as absent.
        if (object->is_object()) {
            auto it = object->find(arg.key);
            if (it != object->end())
                value = &*it;
        }
        if (value == nullptr && !arg.optional)
            return refuse(fmt::format("command {} missing required key {}", spec.name, arg.key));
        // Null means absent only for an optional argument; for a required one it goes on to the
        // reader, which accepts or refuses it.
        if (arg.optional && value != nullptr && value->is_null())
            value = nullptr;
        auto read = arg.read(value);
        if (!read)
            return refuse(read.error().render());
        values.push_back(std::move(*read));
    }
    return values;
}

namespace detail {

// Types are compared by position and exactly: a row with opt<bool> needs std::optional<bool> in
// the body, not bool. This check at registration is what keeps the any_cast in call_with from
// failing during a call.
const CommandSpec& row_for(std::string_view name,
                           Kind kind,
                           const std::vector<const std::type_info*>& types) {
    const CommandSpec* spec = find_command(name);
    if (spec == nullptr || spec->kind != kind)
        throw std::logic_error(
            fmt::format("not a {} command: {}", kind == Kind::Main ? "main" : "task", name));
    bool same = types.size() == spec->args.size();
    for (std::size_t i = 0; same && i < types.size(); ++i)
        same = *types[i] == *spec->args[i].type;
    if (!same)
        throw std::logic_error(fmt::format("the body of {} does not take the arguments of its row", name));
    return *spec;
}

// Attaching a name again replaces its handler, so registering twice still leaves one entry.
void attach_main(const CommandSpec& spec, MainHandler handler, Finish finish) {
    std::lock_guard lock(handlers().mutex);
    handlers().main[spec.name] = MainEntry{std::move(handler), finish};
}

void attach_task(const CommandSpec& spec, TaskHandler handler) {
    std::lock_guard lock(handlers().mutex);
    handlers().task[spec.name] = std::move(handler);
}

}  // namespace detail

// The condition is tested before any waiting, so an idle pool gives true at once, even with a wait
// of zero.
bool wait_main_blocking_work(std::chrono::milliseconds wait) {
    std::unique_lock lock(main_jobs().mutex);
    return main_jobs().ended.wait_for(lock, wait, [] { return main_jobs().running == 0; });
}

bool invoke_handler(platform::Shell& shell, const AppState& state, platform::CommandCall call) {
    const CommandSpec* spec = find_command(call.name);
    if (spec == nullptr)
        return false;

    if (spec->kind == Kind::Main) {
        MainEntry entry;
        {
            // The entry is copied out so that the lock is released before the handler runs; a slow
            // body would otherwise hold up every other lookup.
            std::lock_guard lock(handlers().mutex);
            if (auto it = handlers().main.find(spec->name); it != handlers().main.end())
                entry = it->second;
        }
        auto args = read_args(*spec, call);
        if (!args) {
            call.responder->reject(Json(args.error().render()));
            return true;
        }
        if (!entry.handler) {
            call.responder->reject(Json(unavailable(spec->name)));
            return true;
        }
        // The job owns its responder, handler and values, since a pool job runs after this
        // function has returned. The shell and state are only referenced and must outlive it.
        auto run = [spec, responder = call.responder, handler = std::move(entry.handler),
                    inv = Invocation{*spec, shell, state, std::move(call.window_label)},
                    values = std::move(*args)]() mutable {
            try {
                answer(*responder, handler(inv, values));
            } catch (const std::exception& e) {
                responder->reject(Json(fmt::format("Erro interno em {}: {}", spec->name, e.what())));
            }
        };
        if (entry.finish == detail::Finish::Here) {
            run();
            return true;
        }
        {
            // Counted before the post, so a wait that starts right afterwards also sees a job no
            // pool thread has picked up yet.
            std::lock_guard lock(main_jobs().mutex);
            ++main_jobs().running;
        }
        asio::post(runtime::blocking_pool(), [run = std::move(run)]() mutable {
            runtime::detail::blocking_job_started();
            run();
            runtime::detail::blocking_job_ended();
            // The count drops only after run has answered, so a wait that returns true has no
            // answer from the pool still to come.
            std::lock_guard lock(main_jobs().mutex);
            --main_jobs().running;
            main_jobs().ended.notify_all();
        });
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
        // Entered before the spawn, so the completion handler finds its entry to erase however
        // soon the task ends.
        tasks().running.emplace(id, RunningTask{strand, signal});
    }
    // Holds the signal until the task is over, so that its slot never outlives it.
    auto ended = [id, signal](std::exception_ptr) {
        std::lock_guard lock(tasks().mutex);
        tasks().running.erase(id);
        // Only the end of the program waits for the running tasks.
        if (tasks().closed)
            tasks().ended.notify_all();
    };

    // Task commands read their arguments inside the task, so even an argument error arrives after
    // the dispatcher has returned.
    asio::co_spawn(
        strand,
        [spec, &shell, &state, call = std::move(call)]() mutable -> asio::awaitable<void> {
            // Taken outside the try, so the catch below can still answer with it.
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
                Invocation inv{*spec, shell, state, std::move(call.window_label)};
                // The handler, inv and args stay in this coroutine's frame until the await ends;
                // the body's own coroutine refers to the first two while it is suspended.
                answer(*responder, co_await handler(inv, *args));
            } catch (const std::exception& e) {
                responder->reject(Json(fmt::format("Erro interno em {}: {}", spec->name, e.what())));
            }
        },
        asio::bind_cancellation_slot(signal->slot(), std::move(ended)));
    // True means only that the command is known; the task may still be rejected later.
    return true;
}

void stop_tasks(std::chrono::milliseconds wait) {
    std::unique_lock lock(tasks().mutex);
    tasks().closed = true;
    for (const auto& [id, task] : tasks().running) {
        // Raised on the task's strand: the task connects and clears its handlers there.
        asio::post(task.strand, [signal = task.signal] { signal->emit(asio::cancellation_type::terminal); });
    }
    // The wait releases the mutex, which the ending tasks need to erase themselves. With nothing
    // running it returns at once, so the wait is an upper limit.
    tasks().ended.wait_for(lock, wait, [] { return tasks().running.empty(); });
}

}  // namespace vtx::commands
