#include "base/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sched.h>

#include <gtest/gtest.h>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace vtx::runtime {
namespace {

using namespace std::chrono_literals;

// Holds blocking jobs until the test opens it; opened at the latest when it goes, so that a failed
// test never leaves the pool blocked for the next one.
class Gate {
  public:
    ~Gate() { open(); }
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool wait_for_waiting(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return waiting_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

struct Placement {
    bool job_on_pool = false;
    bool job_on_tasks = true;
    bool resumed_on_own_strand = false;
    int value = 0;
};

TEST(RuntimeBlocking, JobRunsOnThePoolAndTheCoroutineResumesOnItsOwnExecutor) {
    auto strand = asio::make_strand(io());
    auto task = [strand]() -> asio::awaitable<Placement> {
        Placement p;
        auto job = [&p] {
            p.job_on_pool = blocking_pool().get_executor().running_in_this_thread();
            p.job_on_tasks = io().get_executor().running_in_this_thread();
            return std::make_unique<int>(42);  // a result that can only be moved
        };
        std::unique_ptr<int> result = co_await blocking(std::move(job));
        p.value = *result;
        p.resumed_on_own_strand = strand.running_in_this_thread();
        co_return p;
    };
    auto done = asio::co_spawn(strand, task, asio::use_future);
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    Placement p = done.get();
    EXPECT_TRUE(p.job_on_pool);
    EXPECT_FALSE(p.job_on_tasks);
    EXPECT_TRUE(p.resumed_on_own_strand);
    EXPECT_EQ(p.value, 42);
}

TEST(RuntimeBlocking, ExceptionOfTheJobReachesTheCoroutine) {
    auto task = []() -> asio::awaitable<std::string> {
        auto job = []() -> void { throw std::runtime_error("disk gone"); };
        try {
            co_await blocking(std::move(job));
        } catch (const std::runtime_error& e) {
            co_return e.what();
        }
        co_return "no exception";
    };
    auto done = asio::co_spawn(executor(), task, asio::use_future);
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(done.get(), "disk gone");
}

// As many held jobs as the pool has threads (and at least as many as the task threads): a task
// that needs no blocking work still runs at once.
TEST(RuntimeBlocking, HeldJobsLeaveTheTaskThreadsFree) {
    const int kHeld = static_cast<int>(blocking_pool_size());
    Gate gate;
    std::vector<std::future<int>> held;
    for (int i = 0; i < kHeld; ++i) {
        auto task = [&gate, i]() -> asio::awaitable<int> {
            auto job = [&gate, i] {
                gate.wait();
                return i;
            };
            co_return co_await blocking(std::move(job));
        };
        held.push_back(asio::co_spawn(executor(), task, asio::use_future));
    }
    ASSERT_TRUE(gate.wait_for_waiting(kHeld));

    auto quick = []() -> asio::awaitable<int> { co_return 7; };
    auto answer = asio::co_spawn(executor(), quick, asio::use_future);
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answer.get(), 7);
    for (auto& f : held)
        EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);  // still held: an order, not a time

    gate.open();
    for (int i = 0; i < kHeld; ++i) {
        ASSERT_EQ(held[i].wait_for(20s), std::future_status::ready);
        EXPECT_EQ(held[i].get(), i);
    }
}

// The pools follow the processors the process may use, not the machine's count.
TEST(RuntimeBlocking, UsableCoresFollowTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(usable_cores(), 1u);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(all), &all), 0);
    EXPECT_GE(blocking_pool_size(), 6u);
}

// ---- periods -------------------------------------------------------------------------------------

using testing::PeriodOverride;

constexpr Period kPause{"pause", 180s};
constexpr Period kLimit{"limit", 15s, Scaling::Fixed};

TEST(RuntimePeriod, WithoutAnOverrideOnlyAScaledPeriodFollowsTheTestScale) {
    EXPECT_EQ(period(kPause), scaled(180s));
    EXPECT_EQ(period(kLimit), 15s);
}

TEST(RuntimePeriod, OverridesNestAndEachGivesBackTheLengthBeforeIt) {
    {
        const PeriodOverride outer(kPause, 10ms);
        EXPECT_EQ(period(kPause), 10ms);
        EXPECT_EQ(period(kLimit), 15s);  // another period keeps its own
        {
            const PeriodOverride inner(kPause, 1ms);
            const PeriodOverride fixed(kLimit, 300ms);  // a fixed period is overridden all the same
            EXPECT_EQ(period(kPause), 1ms);
            EXPECT_EQ(period(kLimit), 300ms);
        }
        EXPECT_EQ(period(kPause), 10ms);
        EXPECT_EQ(period(kLimit), 15s);
        const Period copy = kPause;  // a period is its declaration: a copy is not overridden
        EXPECT_EQ(period(copy), scaled(180s));
    }
    EXPECT_EQ(period(kPause), scaled(180s));

    // Ended out of order, the override still alive stays in force.
    auto outer = std::make_unique<PeriodOverride>(kPause, 10ms);
    const PeriodOverride inner(kPause, 1ms);
    outer.reset();
    EXPECT_EQ(period(kPause), 1ms);
}

TEST(RuntimePeriod, OverridesComeAndGoWhileOtherThreadsReadTheirs) {
    static constexpr Period kOwn[] = {{"a", 1s}, {"b", 2s}, {"c", 3s}, {"d", 4s}};
    std::vector<std::thread> threads;
    std::vector<int> wrong(std::size(kOwn), 0);
    for (std::size_t t = 0; t < std::size(kOwn); ++t) {
        threads.emplace_back([t, &wrong] {
            const Period& own = kOwn[t];
            for (int i = 1; i <= 2000; ++i) {
                {
                    const PeriodOverride set(own, std::chrono::milliseconds(i));
                    wrong[t] += period(own) != std::chrono::milliseconds(i);
                }
                wrong[t] += period(own) != scaled(own.production);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(std::size(kOwn), 0));
}

}  // namespace
}  // namespace vtx::runtime
