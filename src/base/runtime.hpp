// The process-wide asynchronous runtime: a small pool of threads running coroutines and timers,
// and a separate pool for blocking work (hashing, directory walks, process starts).
#pragma once

#include <chrono>
#include <functional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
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

// Runs a coroutine as a detached task; nothing waits for it.
template <class Awaitable>
void spawn(Awaitable&& task) {
    asio::co_spawn(executor(), std::forward<Awaitable>(task), asio::detached);
}

// Runs `fn` on the blocking pool and resumes the awaiting coroutine with its result.
// g++ 12 destroys an aggregate or capturing lambda built inside a co_await expression twice: name
// the lambda first and move it in (`auto work = [s] {...}; co_await blocking(std::move(work));`).
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn>> blocking(Fn fn) {
    using R = std::invoke_result_t<Fn>;
    co_await asio::post(blocking_pool(), asio::use_awaitable);
    if constexpr (std::is_void_v<R>) {
        fn();
        co_await asio::post(executor(), asio::use_awaitable);
    } else {
        R value = fn();
        co_await asio::post(executor(), asio::use_awaitable);
        co_return value;
    }
}

// Sleeps the awaiting coroutine.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d);

// Periods that are long in production (keep-alives, passes, stalls) are multiplied by this factor,
// which only tests change (VTX_TEST_TIME_SCALE, a number between 0 and 1).
[[nodiscard]] std::chrono::milliseconds scaled(std::chrono::milliseconds production);

// Stops the runtime's threads (at process end).
void shutdown();

}  // namespace vtx::runtime
