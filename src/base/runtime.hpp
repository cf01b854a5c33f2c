// The process-wide asynchronous runtime: a small pool of threads running coroutines and timers,
// and a separate pool for blocking work (hashing, directory walks, process starts).
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vtx::runtime {

namespace asio = boost::asio;

// Executor of the task runtime (created with its threads on first use).
[[nodiscard]] asio::any_io_executor executor();
// The io_context behind executor(), for objects that need one (sockets, timers).
[[nodiscard]] asio::io_context& io();
// The pool for blocking work.
[[nodiscard]] asio::thread_pool& blocking_pool();

// The processors this process may run on (its CPU affinity mask, which a container, a cgroup or a
// `taskset` narrows), at least 1. The pools are sized from it.
[[nodiscard]] unsigned usable_cores();
// The threads of the blocking pool: one per usable core (at most 8) for the jobs that compute, and
// four more for those that mostly wait on the disk or on another process.
[[nodiscard]] unsigned blocking_pool_size();

// Runs a coroutine as a detached task; nothing waits for it.
template <class Awaitable>
void spawn(Awaitable&& task) {
    asio::co_spawn(executor(), std::forward<Awaitable>(task), asio::detached);
}

namespace detail {
// Counts the blocking jobs that are running, so that shutdown() can wait for them.
void blocking_job_started();
void blocking_job_ended();

// What a blocking job hands back to its coroutine: its value, or the exception it threw.
template <class R>
struct BlockingOutcome {
    std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
    std::exception_ptr error;
};
}  // namespace detail

// Jobs posted to one strand of the blocking pool run one at a time, in the order they were posted
// (the pieces of one file written in order, say), while other strands' jobs run beside them.
using BlockingStrand = asio::strand<asio::thread_pool::executor_type>;
[[nodiscard]] BlockingStrand blocking_strand();

// Runs `fn` on `where` (the blocking pool or one of its strands) and resumes the awaiting coroutine
// on its own executor with the result (an exception `fn` throws is rethrown in the coroutine). The
// task threads stay free meanwhile. g++ 12 destroys an aggregate or capturing lambda built inside a
// co_await expression twice: name the lambda first and move it in
// (`auto work = [s] {...}; co_await blocking(std::move(work));`).
template <class Executor, class Fn>
asio::awaitable<std::invoke_result_t<Fn>> blocking_on(Executor where, Fn fn) {
    using R = std::invoke_result_t<Fn>;
    using Outcome = detail::BlockingOutcome<R>;
    auto initiate = [where](auto handler, Fn job) {
        // Keeps the coroutine's executor alive until the result is handed back to it.
        auto home = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(where, [handler = std::move(handler), job = std::move(job), home = std::move(home)]() mutable {
            Outcome outcome;
            detail::blocking_job_started();
            try {
                if constexpr (std::is_void_v<R>) {
                    job();
                    outcome.value.emplace();
                } else {
                    outcome.value.emplace(job());
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            detail::blocking_job_ended();
            auto target = home.get_executor();
            home.reset();
            asio::post(target, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                std::move(handler)(std::move(outcome));
            });
        });
    };
    Outcome outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
        initiate, asio::use_awaitable, std::move(fn));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

// The same on any thread of the blocking pool.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn>> blocking(Fn fn) {
    return blocking_on(blocking_pool().get_executor(), std::move(fn));
}

// Posts `fn` to `where` without waiting for it; it must not throw.
template <class Executor, class Fn>
void post_blocking(Executor where, Fn fn) {
    asio::post(where, [job = std::move(fn)]() mutable {
        detail::blocking_job_started();
        job();
        detail::blocking_job_ended();
    });
}

// Sleeps the awaiting coroutine.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d);

// Periods that are long in production (keep-alives, passes, stalls) are multiplied by this factor,
// which only tests change (VTX_TEST_TIME_SCALE, a number between 0 and 1).
[[nodiscard]] std::chrono::milliseconds scaled(std::chrono::milliseconds production);

// Whether the test time scale shortens a period. A limit on another process or a peer that really
// has to answer (a java started to print its version) keeps its production length, as does a period
// that only the tests which need it shorten.
enum class Scaling { Scaled, Fixed };

// A period of one module, declared once by it (in its header when tests set it) and read through
// period(). A test's override is found by the declaration's address, so a copy is not the period.
struct Period {
    std::string_view name;
    std::chrono::milliseconds production;
    Scaling scaling = Scaling::Scaled;
};

// The length of `p` now: the newest test override of it in force, else its production length, scaled
// unless it is Fixed. Safe on any thread; without an override in force it takes no lock.
[[nodiscard]] std::chrono::milliseconds period(const Period& p);

namespace testing {
// Gives `p` another length while it lives; the length it had comes back when it goes. Overrides of
// the same period nest (the newest is in force). Modules read some periods once, when a listener or
// an exchange starts: those keep the length they read.
class PeriodOverride {
  public:
    PeriodOverride(const Period& p, std::chrono::milliseconds length);
    ~PeriodOverride();
    PeriodOverride(const PeriodOverride&) = delete;
    PeriodOverride& operator=(const PeriodOverride&) = delete;
};
}  // namespace testing

// Stops the runtime at the end of the program: the task threads end (a suspended coroutine is
// never resumed again) and the blocking pool takes no new job. Jobs already running get
// `job_wait` to finish; a job still running after that is left to end on its own, and its
// coroutine is not resumed. Later calls change nothing.
void shutdown(std::chrono::milliseconds job_wait = std::chrono::seconds(1));

}  // namespace vtx::runtime
