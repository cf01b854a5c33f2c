// A sync killed part-way and run again: the files it had moved into place are whole (the rest are
// only temporary files), the record names no revision until every file it names is on disk, and
// the next run brings the pack in step. The sync runs in a process of its own (vtx_pack_sync_child)
// so that it can be killed while its first files are being flushed and the others still arrive.
#include <signal.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "integration/sync/sync_fixture.hpp"
#include "platform/process_group.hpp"
#include "support/eventually.hpp"
#include "support/time_scale.hpp"
#include "sync/instance_sync.hpp"

namespace vtx::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFastFiles = 24;
// First in the index's order, so that it is on its way before any other file lands.
constexpr const char* kSlowFile = "clientmods/a-slow.jar";

std::string filler(std::size_t size, int seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7 + i / 4096) & 0xff);
    return out;
}

class SyncKill : public test::SyncFixture {
  protected:
    static void SetUpTestSuite() { test::shorten_periods(); }

    void SetUp() override {
        SyncFixture::SetUp();
        revision_.name = "K";
        revision_.tracked = {"clientmods"};
        for (int i = 0; i < kFastFiles; ++i)
            revision_.files[fmt::format("clientmods/f{:02}.jar", i)] = filler(300000 + 977 * i, i);
        revision_.files[kSlowFile] = filler(200000, 99);
        publish(revision_);
    }

    // Published path ("clientmods/...") → where the sync puts it in the game folder.
    [[nodiscard]] static std::string placed(const std::string& published) {
        return "mods/" + published.substr(std::string("clientmods/").size());
    }

    // The files under their final names in the game's mods folder (temporary files left out).
    [[nodiscard]] std::map<std::string, std::string> landed() const {
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(game() / "mods", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.ends_with(".vtxtmp") && it->is_regular_file())
                out["mods/" + name] = atomic_file::read_file(it->path()).value_or("<unreadable>");
        }
        return out;
    }

    [[nodiscard]] bool slow_in_flight() const { return fs::exists(game() / (placed(kSlowFile) + ".vtxtmp")); }

    test::Revision revision_;
};

TEST_F(SyncKill, AKillWhileFilesAreFlushedAndOthersArriveLeavesWholeFilesAndNoRevision) {
    // Killed after the first file landed, halfway, and once every file but the slow one is in place.
    for (const std::size_t kill_after : {std::size_t{1}, std::size_t{kFastFiles / 2}, std::size_t{kFastFiles}}) {
        SCOPED_TRACE(fmt::format("killed after {} file(s)", kill_after));
        // The slow file keeps the sync running (and its other downloads and flushes beside it).
        host_.behave("p1/files/" + std::string(kSlowFile), {.drip_bytes = 1000, .drip_every = 50ms});
        auto child = platform::spawn_in_group({VTX_PACK_SYNC_CHILD, kPack, index_link()}, {.pipe_output = false});
        ASSERT_TRUE(child) << child.error().render();
        const bool reached = test::eventually([&] { return landed().size() >= kill_after && slow_in_flight(); },
                                              std::chrono::seconds(60));
        ASSERT_TRUE(platform::kill_group(child->pid));
        auto ended = platform::wait_for_exit(child->pid);
        ASSERT_TRUE(reached) << landed().size() << " file(s) landed";
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->signal, SIGKILL);

        const auto on_disk = landed();
        for (const auto& [path, content] : revision_.files) {
            const auto found = on_disk.find(placed(path));
            if (found != on_disk.end()) {
                EXPECT_TRUE(found->second == content)
                    << path << " is not whole: " << found->second.size() << " bytes";
            }
        }
        EXPECT_FALSE(on_disk.contains(placed(kSlowFile)));
        const packs::Instance killed = record();
        EXPECT_FALSE(killed.pack_revision) << *killed.pack_revision;
        for (const auto& [path, digest] : killed.pack_files)
            EXPECT_TRUE(fs::exists(game() / path)) << path;
    }

    // The next run, with the slow file served at full speed, completes the pack.
    host_.behave("p1/files/" + std::string(kSlowFile), {});
    auto again = test::run_task(sync_pack_instance(sink_, *client_, kPack, index_link()));
    ASSERT_TRUE(again) << again.error().render();
    const auto on_disk = landed();
    ASSERT_EQ(on_disk.size(), revision_.files.size());
    for (const auto& [path, content] : revision_.files)
        EXPECT_TRUE(on_disk.at(placed(path)) == content) << path;
    EXPECT_FALSE(slow_in_flight());
    EXPECT_EQ(record().pack_revision, "K");
}

}  // namespace
}  // namespace vtx::sync
