#include "game/bounded_tasks.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/runtime.hpp"

namespace vtx::game {
namespace {

namespace asio = boost::asio;

struct Shared {
    Shared(std::size_t count, std::size_t workers, BoundedJob job, JobFault on_fault)
        : count(count),
          job(std::move(job)),
          on_fault(std::move(on_fault)),
          ended(runtime::executor(), workers) {}

    const std::size_t count;
    BoundedJob job;
    JobFault on_fault;
    std::atomic<std::size_t> next{0};
    // One message per worker that has run out of jobs; the buffer holds all of them, so a worker
    // never waits to say so.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> ended;
};

// Takes the next job until there is none. A free function holding its state by value, so that no
// coroutine frame refers to a lambda object that may be gone.
asio::awaitable<void> worker(std::shared_ptr<Shared> shared) {
    for (;;) {
        const std::size_t index = shared->next.fetch_add(1);
        if (index >= shared->count)
            break;
        std::string fault;
        try {
            co_await shared->job(index);
        } catch (const std::exception& e) {
            fault = e.what();
            if (fault.empty())
                fault = "exceção sem descrição";
        } catch (...) {
            fault = "exceção desconhecida";
        }
        if (!fault.empty() && shared->on_fault)
            shared->on_fault(index, fault);
    }
    (void)shared->ended.try_send(boost::system::error_code{});
}

}  // namespace

asio::awaitable<void> run_bounded(std::size_t count, std::size_t limit, BoundedJob job, JobFault on_fault) {
    const std::size_t workers = std::min(count, std::max<std::size_t>(limit, 1));
    if (workers == 0)
        co_return;
    auto shared = std::make_shared<Shared>(count, workers, std::move(job), std::move(on_fault));
    for (std::size_t i = 0; i < workers; ++i)
        asio::co_spawn(runtime::executor(), worker(shared), asio::detached);
    for (std::size_t i = 0; i < workers; ++i)
        co_await shared->ended.async_receive(asio::use_awaitable);
}

}  // namespace vtx::game
