/*
 * Runs batches of small coroutine jobs through run_bounded and checks the limit on parallel jobs,
 * the reporting of failures and the stop after the first one. run_all starts a batch on the shared
 * runtime and blocks the test until it ends; meanwhile the jobs and the failure callback record
 * what happens in one shared Seen. The expectations are checked only after the batch is over.
 */
#include "base/bounded_tasks.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/runtime.hpp"

namespace vtx::tasks {
namespace {

namespace asio = boost::asio;

// The completion handler refers to the local promise, which is valid because this function waits
// for the result before returning.
Result<void> run_all(std::size_t count, BoundedJob job, BoundedRun run) {
    std::promise<Result<void>> promise;
    asio::co_spawn(runtime::executor(), run_bounded(count, std::move(job), std::move(run)),
                   [&promise](std::exception_ptr e, Result<void> value) {
                       // An exception that escapes run_bounded itself is passed on and thrown
                       // again by get().
                       if (e)
                           promise.set_exception(e);
                       else
                           promise.set_value(std::move(value));
                   });
    return promise.get_future().get();
}

// What the jobs of one run saw.
struct Seen {
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};
    std::mutex lock;
    std::vector<std::size_t> started;
    std::vector<std::pair<std::size_t, std::string>> failures;
    std::size_t started_when_told = 0;  // jobs started when the first failure was told

    void start(std::size_t index) {
        const int now = ++in_flight;
        // Raises the maximum without a lock. If another thread changes it first, the failed
        // exchange reloads most and the loop tries again, ending once most is at least now.
        for (int most = most_in_flight.load();
             now > most && !most_in_flight.compare_exchange_weak(most, now);) {
        }
        std::lock_guard guard(lock);
        started.push_back(index);
    }
};

// Job `fail_at` answers an error and job `throw_at` throws; every other one yields to the runtime
// a few times, so that jobs overlap.
asio::awaitable<Result<void>> sample_job(std::shared_ptr<Seen> seen,
                                         std::size_t index,
                                         std::size_t fail_at,
                                         std::size_t throw_at) {
    seen->start(index);
    if (index == fail_at) {
        // Every way out of the job lowers the count first, or later jobs would seem to exceed the
        // limit.
        --seen->in_flight;
        co_return failf("job {} failed", index);
    }
    for (int i = 0; i < 5; ++i)
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    --seen->in_flight;
    if (index == throw_at)
        throw std::runtime_error("thrown");
    co_return Result<void>{};
}

TEST(BoundedTasks, RunsEveryJobWithinTheLimitOrStopsAtTheFirstFailure) {
    // Greater than any job index, as the largest count is 40, so no job matches it.
    constexpr std::size_t kNone = 1000;
    struct Case {
        const char* name;
        std::size_t count, limit, fail_at, throw_at;
        bool stop_on_failure;
    };
    const Case cases[] = {
        {"all succeed", 40, 3, kNone, kNone, false},
        {"failures are told and the rest still run", 40, 4, 7, 9, false},
        {"the first failure cancels the rest", 40, 2, 2, kNone, true},
        {"a thrown job is a failure", 40, 2, kNone, 1, true},
        {"no jobs", 0, 3, kNone, kNone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = std::make_shared<Seen>();
        BoundedRun run{.limit = c.limit};
        // Without a cancel flag the pointer stays null and the batch runs to its end despite
        // failures.
        if (c.stop_on_failure)
            run.cancel = std::make_shared<std::atomic<bool>>(false);
        run.on_failure = [seen](std::size_t index, const Error& e) {
            std::lock_guard guard(seen->lock);
            // Only the first failure takes this count; the later check on started jobs is measured
            // from it.
            if (seen->failures.empty())
                seen->started_when_told = seen->started.size();
            seen->failures.emplace_back(index, e.render());
        };
        BoundedJob job = [seen, c](std::size_t index) {
            return sample_job(seen, index, c.fail_at, c.throw_at);
        };
        // run is copied here, but both copies share the cancel flag, so it can still be read
        // afterwards.
        auto done = run_all(c.count, std::move(job), run);

        EXPECT_LE(seen->most_in_flight.load(), static_cast<int>(c.limit));
        std::vector<std::pair<std::size_t, std::string>> told;
        if (c.fail_at != kNone)
            told.emplace_back(c.fail_at, fmt::format("job {} failed", c.fail_at));
        if (c.throw_at != kNone)
            told.emplace_back(c.throw_at, "thrown");
        // Failures may be told in any order, so they are sorted by index before comparing.
        std::sort(seen->failures.begin(), seen->failures.end());
        EXPECT_EQ(seen->failures, told);
        // Without a cancel flag the batch counts as a success even when jobs failed; on_failure is
        // the only place that tells of them.
        if (!c.stop_on_failure || told.empty()) {
            EXPECT_TRUE(done);
            EXPECT_EQ(seen->started.size(), c.count);
            continue;
        }
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().render(), told.front().second);
        EXPECT_TRUE(run.cancel->load());
        // Once the failure is told, only the jobs the other workers had already taken may start.
        EXPECT_LE(seen->started.size(), seen->started_when_told + c.limit - 1)
            << "jobs started after the failure";
        // Jobs start in the order of their indexes: those that did are the first ones.
        std::sort(seen->started.begin(), seen->started.end());
        for (std::size_t i = 0; i < seen->started.size(); ++i)
            EXPECT_EQ(seen->started[i], i);
    }
}

}  // namespace
}  // namespace vtx::tasks
