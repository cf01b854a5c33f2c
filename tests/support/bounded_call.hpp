// Runs a call that might hang (a read of a FIFO, say) on a thread of its own and waits for it
// within a bound, so that a fault shows as a failed test instead of a test run that never ends.
#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace vtx::test {

inline constexpr std::chrono::seconds kHangBound{10};

// The call's value, or nothing when it has not returned within `bound`. A call that hangs is left
// running on its detached thread: it owns copies of everything it uses.
template <class F>
std::optional<std::invoke_result_t<F>> call_within(F call, std::chrono::milliseconds bound = kHangBound) {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    std::thread([promise, call = std::move(call)]() mutable {
        try {
            promise->set_value(call());
        } catch (...) {
            promise->set_exception(std::current_exception());  // rethrown in the test by get()
        }
    }).detach();
    if (future.wait_for(bound) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

}  // namespace vtx::test
