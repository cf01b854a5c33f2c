// How tests shorten the periods that are long in production (pauses, stalls, passes) all at once:
// the runtime multiplies each such period by the factor in this variable. A test that needs one
// period at a length of its own, or one that the factor leaves as it is (a Fixed period), overrides
// it with runtime::testing::PeriodOverride.
#pragma once

#include <string_view>

#include "base/env.hpp"

namespace vtx::test {

inline constexpr std::string_view kTimeScaleVariable = "VTX_TEST_TIME_SCALE";

// Periods a hundredth as long, here and in the programs this process starts (the renewal's 1 s
// and 2 s pauses become 10 ms and 20 ms). The runtime reads the factor once, at its first scaled
// period: the test program's main calls this before any test runs, and a suite that may run in a
// program of its own calls it too; a factor set earlier stays as it is.
inline void shorten_periods() {
    env::set(kTimeScaleVariable, "0.01", false);
}

}  // namespace vtx::test
