// A base archive that does not fit on the disk: the sync fails with the disk's own text, the half
// unpacked layer and the downloaded archive are gone again, `bin` and the record are as before, and
// the next revision that fits installs. The data folder is a small tmpfs of its own (mounting one
// needs root; the test skips itself without it).
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "integration/sync/sync_fixture.hpp"
#include "support/time_scale.hpp"
#include "sync/instance_sync.hpp"
#include "unit/sync/zip_fixture.hpp"

namespace vtx::sync {
namespace {

namespace fs = std::filesystem;
using test::zips::ZipMethod;

constexpr std::size_t MiB = 1 << 20;

// Bytes no compression shrinks, so that the archive is as large as what it unpacks to.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(random() & 0xff);
    return out;
}

class BinFullDisk : public test::SyncFixture {
  protected:
    static void SetUpTestSuite() { test::shorten_periods(); }

    void SetUp() override {
        fs::create_directories(home_.data());
        if (::mount("tmpfs", home_.data().c_str(), "tmpfs", 0, "size=8m") != 0)
            GTEST_SKIP() << "a tmpfs of 8 MiB for the data folder needs root: " << std::strerror(errno);
        mounted_ = true;
        SyncFixture::SetUp();
    }

    void TearDown() override {
        if (mounted_)
            ::umount2(home_.data().c_str(), MNT_DETACH);
    }

    [[nodiscard]] test::Revision revision(std::string name, std::string bin_jar) const {
        return {.name = std::move(name),
                .tracked = {"clientmods"},
                .files = {{"clientmods/a.jar", "mod"}},
                .bin_zip = test::zips::make_zip({{"version.json", R"({"minecraft":"1.7.10"})"},
                                                 {"minecraft.jar", std::move(bin_jar), ZipMethod::store}})};
    }

    [[nodiscard]] std::string bin_jar() const {
        return atomic_file::read_file(game() / "bin/minecraft.jar", 16 * MiB).value_or("<missing>");
    }

    bool mounted_ = false;
};

TEST_F(BinFullDisk, AnArchiveTooLargeForTheDiskLeavesNothingBehindAndTheNextOneInstalls) {
    const test::Revision a = revision("A", "old jar");
    publish(a);
    ASSERT_TRUE(test::run_task(sync_pack_instance(sink_, *client_, kPack, index_link())));

    // 5 MiB downloaded and then 5 MiB more unpacked: the second half does not fit in 8 MiB.
    const std::string too_big = noise(5 * MiB, 1);
    publish(revision("B", too_big));
    auto failed = test::run_task(sync_pack_instance(sink_, *client_, kPack, index_link()));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().render().starts_with("extrair minecraft.jar: ")) << failed.error().render();
    EXPECT_NE(failed.error().render().find(std::strerror(ENOSPC)), std::string::npos)
        << failed.error().render();
    EXPECT_FALSE(fs::exists(game() / ".bin-tmp"));
    EXPECT_TRUE(fs::is_empty(home_.data() / "cache"));
    EXPECT_EQ(bin_jar(), "old jar");
    EXPECT_EQ(record().bin_sha1, digest::sha1_hex(*a.bin_zip));
    // What the launcher saves next (the session at the next sign-in) has its room again.
    ASSERT_TRUE(atomic_file::create_dirs(home_.data() / "auth"));
    EXPECT_TRUE(atomic_file::write_atomic(home_.data() / "auth/session.json", std::string(MiB, '{')));

    const std::string fits = noise(2 * MiB, 2);
    publish(revision("C", fits));
    auto next = test::run_task(sync_pack_instance(sink_, *client_, kPack, index_link()));
    ASSERT_TRUE(next) << next.error().render();
    EXPECT_TRUE(bin_jar() == fits);
    EXPECT_EQ(record().pack_revision, "C");
}

}  // namespace
}  // namespace vtx::sync
