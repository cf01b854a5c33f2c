/*
 * Starts one process-wide runtime on first use: task threads share an io_context for coroutines
 * and timers, and a separate pool takes blocking jobs. The header's templates bracket each
 * blocking job with blocking_job_started() and blocking_job_ended(), which keep the count that
 * shutdown() waits on. Period lengths are resolved apart from this, from a locked table of test
 * overrides first and from the production length otherwise.
 */
#include "base/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include <boost/asio/steady_timer.hpp>

#include "base/env.hpp"

namespace vtx::runtime {
namespace {

unsigned task_threads() {
    return std::clamp(usable_cores(), 2u, 8u);
}

struct Runtime {
    asio::io_context io{};
    // Keeps io.run() from returning while no work is pending; without it the task threads could
    // end before the first task.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    asio::thread_pool blocking{blocking_pool_size()};
    std::vector<std::thread> threads;

    std::mutex mutex;
    std::condition_variable jobs_ended;
    int running_jobs = 0;
    bool stopped = false;

    Runtime() {
        const unsigned n = task_threads();
        for (unsigned i = 0; i < n; ++i)
            threads.emplace_back([this] { io.run(); });
    }

    void stop(std::chrono::milliseconds job_wait) {
        {
            // Held only to claim the stop: the joins below run without it, since a job needs this
            // mutex in blocking_job_ended(). A second caller returns at once, without waiting for
            // the first.
            std::lock_guard lock(mutex);
            if (stopped)
                return;
            stopped = true;
        }
        guard.reset();
        io.stop();
        for (auto& t : threads) {
            if (t.get_id() == std::this_thread::get_id())
                t.detach();  // called from a task: this thread ends when its handler returns
            else if (t.joinable())
                t.join();
        }
        threads.clear();

        blocking.stop();
        std::unique_lock lock(mutex);
        // On a timeout the join is skipped, so a job that outlasts job_wait cannot hold this call
        // up; the pool object stays valid for it because the instance is never destroyed.
        if (jobs_ended.wait_for(lock, job_wait, [this] { return running_jobs == 0; })) {
            lock.unlock();
            blocking.join();
        }
    }
};

Runtime& instance() {
    // Never destroyed: detached tasks may still run while static destructors do.
    static Runtime* rt = new Runtime();
    return *rt;
}

}  // namespace

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        if (const int n = CPU_COUNT(&set); n > 0)
            return static_cast<unsigned>(n);
    }
    // Reached when the affinity call fails, as it does when the kernel's mask is larger than
    // cpu_set_t; hardware_concurrency() may return 0, hence the floor of 1.
    return std::max(std::thread::hardware_concurrency(), 1u);
}

// Blocking jobs mostly wait (on the disk, a child process, a probe), so the pool never has fewer
// than 8 threads, even on a small machine.
unsigned blocking_pool_size() {
    // One core gives 2 + 4 = 6, raised to 8; six cores give 10; sixteen give 8 + 4 = 12.
    return std::max(std::clamp(usable_cores(), 2u, 8u) + 4, 8u);
}

namespace detail {
void blocking_job_started() {
    Runtime& rt = instance();
    std::lock_guard lock(rt.mutex);
    ++rt.running_jobs;
}
void blocking_job_ended() {
    Runtime& rt = instance();
    std::lock_guard lock(rt.mutex);
    if (--rt.running_jobs == 0)
        rt.jobs_ended.notify_all();
}
}  // namespace detail

asio::any_io_executor executor() {
    return instance().io.get_executor();
}
asio::io_context& io() {
    return instance().io;
}
asio::thread_pool& blocking_pool() {
    return instance().blocking;
}

BlockingStrand blocking_strand() {
    return asio::make_strand(instance().blocking.get_executor());
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

std::chrono::milliseconds scaled(std::chrono::milliseconds production) {
    static const double factor = [] {
        const auto value = env::get("VTX_TEST_TIME_SCALE");
        if (!value)
            return 1.0;
        const char* v = value->c_str();
        char* end = nullptr;
        double f = std::strtod(v, &end);
        // Text without a number leaves end == v and gives 1.0, as do 0, 2 and NaN; "0.5x" gives
        // 0.5, since trailing text is ignored.
        return (end != v && f > 0.0 && f <= 1.0) ? f : 1.0;
    }();
    return std::chrono::milliseconds(
        static_cast<long long>(static_cast<double>(production.count()) * factor));
}

namespace {

// The overrides in force, oldest first.
struct PeriodOverrides {
    struct Entry {
        const Period* period;
        std::chrono::milliseconds length;
        const testing::PeriodOverride* owner;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    // The size of `entries`, read without the lock: production never has an override.
    std::atomic<std::size_t> count{0};
};

PeriodOverrides& period_overrides() {
    static PeriodOverrides* overrides = new PeriodOverrides();
    return *overrides;
}

}  // namespace

std::chrono::milliseconds period(const Period& p) {
    PeriodOverrides& overrides = period_overrides();
    if (overrides.count.load(std::memory_order_acquire) != 0) {
        std::lock_guard lock(overrides.mutex);
        // Newest first: with 50 ms and then 10 ms set for one period, 10 ms is answered. An
        // override is returned as given, without the time scale.
        for (auto it = overrides.entries.rbegin(); it != overrides.entries.rend(); ++it) {
            if (it->period == &p)
                return it->length;
        }
    }
    return p.scaling == Scaling::Fixed ? p.production : scaled(p.production);
}

namespace testing {

PeriodOverride::PeriodOverride(const Period& p, std::chrono::milliseconds length) {
    PeriodOverrides& overrides = period_overrides();
    std::lock_guard lock(overrides.mutex);
    overrides.entries.push_back({&p, length, this});
    overrides.count.store(overrides.entries.size(), std::memory_order_release);
}

PeriodOverride::~PeriodOverride() {
    PeriodOverrides& overrides = period_overrides();
    std::lock_guard lock(overrides.mutex);
    // Matched by owner rather than popped from the back, so overrides may end in any order.
    std::erase_if(overrides.entries, [this](const PeriodOverrides::Entry& e) { return e.owner == this; });
    overrides.count.store(overrides.entries.size(), std::memory_order_release);
}

}  // namespace testing

void shutdown(std::chrono::milliseconds job_wait) {
    instance().stop(job_wait);
}

}  // namespace vtx::runtime
