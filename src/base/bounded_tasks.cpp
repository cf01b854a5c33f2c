#include "base/bounded_tasks.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/runtime.hpp"

namespace vtx::tasks {
namespace {

namespace asio = boost::asio;

struct RunState {
    RunState(std::size_t count, std::size_t workers, BoundedJob job, BoundedRun run)
        : count(count), job(std::move(job)), run(std::move(run)), ended(runtime::executor(), workers) {}

    const std::size_t count;
    BoundedJob job;
    BoundedRun run;
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::optional<Error> first_failure;  // with a cancel flag only
    // One message per worker that has run out of jobs; the buffer holds all of them, so a worker
    // never waits to say so.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> ended;

    [[nodiscard]] bool stopped() const { return run.cancel && run.cancel->load(); }

    // The rest is cancelled before the failure is told, so that no job starts after a caller heard
    // of it but those a worker had already taken.
    void failed(std::size_t index, Error error) {
        if (run.cancel) {
            std::lock_guard guard(failure_lock);
            if (!first_failure)
                first_failure = error;
            run.cancel->store(true);
        }
        if (run.on_failure)
            run.on_failure(index, error);
    }
};

// Takes the next job until there is none (or the run stopped). A free function holding its state
// by value, so that no coroutine frame refers to a lambda object that may be gone.
asio::awaitable<void> bounded_worker(std::shared_ptr<RunState> state) {
    while (!state->stopped()) {
        const std::size_t index = state->next.fetch_add(1);
        if (index >= state->count)
            break;
        std::optional<Error> failure;
        try {
            if (auto done = co_await state->job(index); !done)
                failure = std::move(done.error());
        } catch (const std::exception& e) {
            std::string what = e.what();
            failure = Error(what.empty() ? std::string("exceção sem descrição") : std::move(what));
        } catch (...) {
            failure = Error("exceção desconhecida");
        }
        if (failure)
            state->failed(index, std::move(*failure));
    }
    (void)state->ended.try_send(boost::system::error_code{});
}

}  // namespace

asio::awaitable<Result<void>> run_bounded(std::size_t count, BoundedJob job, BoundedRun run) {
    const std::size_t workers = std::min(count, std::max<std::size_t>(run.limit, 1));
    if (workers == 0)
        co_return Result<void>{};
    auto state = std::make_shared<RunState>(count, workers, std::move(job), std::move(run));
    for (std::size_t i = 0; i < workers; ++i)
        asio::co_spawn(runtime::executor(), bounded_worker(state), asio::detached);
    for (std::size_t i = 0; i < workers; ++i)
        co_await state->ended.async_receive(asio::use_awaitable);
    std::lock_guard guard(state->failure_lock);
    if (state->first_failure)
        co_return std::unexpected(std::move(*state->first_failure));
    co_return Result<void>{};
}

}  // namespace vtx::tasks
