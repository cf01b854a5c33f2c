// A queue that any thread may push to and one coroutine pops from, waiting while it is empty: how
// the sync task hears of finished downloads, progress and hashing jobs without a thread of its own.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vtx::sync {

template <class T>
class TaskQueue {
  public:
    void push(T value) {
        std::unique_lock lock(mutex_);
        if (waiter_) {
            auto waiter = std::exchange(waiter_, nullptr);
            lock.unlock();
            waiter(std::move(value));
            return;
        }
        items_.push_back(std::move(value));
    }

    // One waiter at a time; it resumes on its own executor.
    boost::asio::awaitable<T> pop() {
        namespace asio = boost::asio;
        auto initiate = [this](auto handler) {
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            Waiter resume = [handler = std::move(handler), work = std::move(work)](T value) mutable {
                auto executor = work.get_executor();
                asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
                    std::move(handler)(std::move(value));
                });
            };
            std::unique_lock lock(mutex_);
            if (items_.empty()) {
                waiter_ = std::move(resume);
                return;
            }
            T value = std::move(items_.front());
            items_.pop_front();
            lock.unlock();
            resume(std::move(value));
        };
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(initiate,
                                                                                         asio::use_awaitable);
    }

  private:
    using Waiter = std::move_only_function<void(T)>;
    std::mutex mutex_;
    std::deque<T> items_;
    Waiter waiter_;
};

}  // namespace vtx::sync
