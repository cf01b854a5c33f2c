// Waiting for a condition that another thread or process brings about: the one way tests poll.
#pragma once

#include <chrono>
#include <thread>

namespace vtx::test {

inline constexpr std::chrono::seconds kEventuallyBound{10};

// Looks at `condition` until it holds or `bound` has passed, with a short pause between looks.
// Answers whether it held; the last look comes after the bound, so a condition met just in time counts.
template <class Condition>
bool eventually(Condition&& condition,
                std::chrono::milliseconds bound = kEventuallyBound,
                std::chrono::milliseconds pause = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace vtx::test
