#include "launch/pack_operation_permit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "platform/file_lock.hpp"
#include "support/temp_home.hpp"

namespace vtx::launch {
namespace {

TEST(PackOperationPermit, OneHolderAtATimeAndGivenBackOnEveryPath) {
    test::TempHome home;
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

// The data folder's lock file is the share other launchers see: while another open of it holds
// the lock the permit is busy, and the permit's own hold is seen there until it is given back.
TEST(PackOperationPermit, HeldThroughTheDataFoldersLockFile) {
    test::TempHome home;
    const std::filesystem::path file = home.data() / kPackOperationLockFile;
    {
        auto held = try_pack_operation_permit();
        ASSERT_TRUE(held);
        auto other = platform::try_lock_file(file);
        ASSERT_TRUE(other) << other.error().render();
        EXPECT_FALSE(*other);
    }
    {
        auto other = platform::try_lock_file(file);
        ASSERT_TRUE(other && *other);
        EXPECT_FALSE(try_pack_operation_permit());
    }
    EXPECT_TRUE(try_pack_operation_permit());

    // A data folder that cannot hold the file leaves the permit to this process alone.
    std::filesystem::remove_all(home.data());
    std::ofstream(home.data()) << "not a folder";
    auto alone = try_pack_operation_permit();
    ASSERT_TRUE(alone);
    EXPECT_FALSE(try_pack_operation_permit());
}

}  // namespace
}  // namespace vtx::launch
