#include "central/door.hpp"

#include <gtest/gtest.h>

namespace vtx::central {
namespace {

// A client that cannot be built is an error value for start-up to report, never the end of the
// process from inside the library.
TEST(CentralClientBuild, FailureIsAnErrorValue) {
    auto bad = build_central_client(user_agent(), std::chrono::seconds(-1));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().render(), "Falha ao criar o cliente HTTP da Central: negative HTTP time-out");
}

}  // namespace
}  // namespace vtx::central
