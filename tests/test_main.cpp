// The test program's entry point. Every test runs with the periods that are long in production
// shortened (see support/time_scale.hpp), and so do the programs the tests start: the runtime reads
// the factor once, at its first scaled period, so it is set before any test can get there.
#include <gtest/gtest.h>

#include "support/time_scale.hpp"

int main(int argc, char** argv) {
    vtx::test::shorten_periods();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
