#include "launch/pack_operation_permit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace vtx::launch {
namespace {

TEST(PackOperationPermit, OneHolderAtATimeAndGivenBackOnEveryPath) {
    {
        auto first = try_pack_operation_permit();
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(try_pack_operation_permit().has_value());
        // Moving the permit into the work that runs keeps it held; only the last owner gives it back.
        std::optional<PackOperationPermit> moved{std::move(*first)};
        first.reset();
        EXPECT_FALSE(try_pack_operation_permit().has_value());
    }
    EXPECT_TRUE(try_pack_operation_permit().has_value());
    EXPECT_TRUE(try_pack_operation_permit().has_value());
}

}  // namespace
}  // namespace vtx::launch
