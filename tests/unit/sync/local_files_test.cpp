// The walk of the tracked folders (links never followed, names kept as the file system holds them,
// nothing but regular files read) and the removal of stale files with their empty folders.
#include "sync/file_sync.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/runtime.hpp"
#include "support/scratch_dir.hpp"

namespace vtx::sync {
namespace {

// Checks the walk of the tracked folders and the removal of stale files against real files laid
// out in a scratch folder. One walk is called directly and fills a map; the other is a coroutine
// run on the runtime's executor while the test thread waits on its future. Both must give the same
// map of relative path to SHA-1. The removal test chains the steps: walk, list what the
// destination map lacks, remove each path, then look at which folders are left.
void put_tracked(const fs::path& p, std::string_view content) {
    ASSERT_TRUE(atomic_file::create_dirs(p.parent_path()));
    ASSERT_TRUE(atomic_file::write_atomic(p, content));
}

// A failed walk is recorded as a test failure and turned into an empty map, so a caller that
// expects an empty map cannot pass on an error.
LocalFileMap hashed_in_parallel(const fs::path& game, const std::vector<std::string>& tracked) {
    auto future =
        boost::asio::co_spawn(runtime::executor(), hash_local_files(game, tracked), boost::asio::use_future);
    // Ends the whole test program, because get() on a future that never becomes ready would block
    // without limit.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the walk did not end within 60 s";
        std::abort();
    }
    auto hashed = future.get();
    EXPECT_TRUE(hashed) << hashed.error().render();
    return hashed.value_or(LocalFileMap{});
}

TEST(LocalFiles, WalksTrackedRegularFilesOnly) {
    test::ScratchDir dir;
    const fs::path game = dir / "game";
    const fs::path outside = dir / "outside";
    put_tracked(game / "mods/a.jar", "a");
    put_tracked(game / "mods/sub/b.jar", "b");
    // On a POSIX file system the backslash is an ordinary character, so this is one file directly
    // in mods, and its key must keep the backslash.
    put_tracked(game / "mods/back\\slash.jar", "c");
    put_tracked(game / "worlds/w.dat", "untracked");
    put_tracked(outside / "secret.jar", "secret");
    // Covers a folder link and a file link inside a tracked folder, and then a tracked root that
    // is itself a link; secret.jar may not turn up through any of them.
    fs::create_directory_symlink(outside, game / "mods/linked");
    fs::create_symlink(outside / "secret.jar", game / "mods/link.jar");
    fs::create_directory_symlink(outside, game / "config");
    // Opening a FIFO for reading normally blocks until a writer comes, so a walk that opened it
    // would hang. The .jar name leaves only the file type to rule it out.
    ASSERT_EQ(::mkfifo((game / "mods/pipe.jar").c_str(), 0644), 0);
    const std::vector<std::string> tracked = {"mods", "config"};

    LocalFileMap walked;
    hash_tracked_files(game, game, tracked, walked);
    const LocalFileMap expected = {{"mods/a.jar", digest::sha1_hex("a")},
                                   {"mods/back\\slash.jar", digest::sha1_hex("c")},
                                   {"mods/sub/b.jar", digest::sha1_hex("b")}};
    EXPECT_EQ(walked, expected);
    // The re-check's walk, spread over the hashing workers, finds the same files.
    EXPECT_EQ(hashed_in_parallel(game, tracked), expected);
    EXPECT_EQ(sha1_file_hex(game / "mods/a.jar").value_or(""), digest::sha1_hex("a"));
    auto missing = sha1_file_hex(game / "none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().render().starts_with("abrir ")) << missing.error().render();
}

// Folders nested and side by side, more than there are workers, some empty: every file is hashed
// once, whichever worker lists its folder; an empty tree and a missing game folder give nothing.
TEST(LocalFiles, TheParallelWalkHashesEveryFileOfADeepTree) {
    test::ScratchDir dir;
    const fs::path game = dir / "game";
    LocalFileMap expected;
    for (int i = 0; i < 40; ++i) {
        // The remainders by 7 and 3 spread 40 files over 21 leaf folders; i = 0 and i = 21 share
        // mods/0/0 but differ in name, f0 and f21.
        const std::string relative = fmt::format("mods/{}/{}/f{}.jar", i % 7, i % 3, i);
        const std::string content = fmt::format("content {}", i);
        put_tracked(game / relative, content);
        expected.emplace(relative, digest::sha1_hex(content));
    }
    fs::create_directories(game / "mods/empty/deeper");
    put_tracked(game / "saves/s.dat", "untracked");
    EXPECT_EQ(hashed_in_parallel(game, {"mods"}), expected);
    // The game folder exists here without the tracked one; neither this nor a missing game folder
    // counts as an error.
    EXPECT_EQ(hashed_in_parallel(game, {"config"}), LocalFileMap{});
    EXPECT_EQ(hashed_in_parallel(dir / "missing", {"mods"}), LocalFileMap{});
}

TEST(LocalFiles, StaleFilesGoWithTheFoldersTheyLeaveEmpty) {
    test::ScratchDir dir;
    const fs::path game = dir / "game";
    put_tracked(game / "mods/keep.jar", "k");
    put_tracked(game / "mods/extra/old.jar", "o");
    put_tracked(game / "mods/deep/er/old.jar", "o");
    // Tracked and absent from the destination map, yet not expected in the stale list:
    // is_player_owned_path counts files under config/ as the player's.
    put_tracked(game / "config/old.cfg", "c");
    put_tracked(game / "mods/back\\slash.jar", "stale");
    put_tracked(game / "mods/back/slash.jar", "not stale: a different file");
    const std::vector<std::string> tracked = {"mods", "config"};
    LocalFileMap local;
    hash_tracked_files(game, game, tracked, local);
    DestinationMap destinations = {{"mods/keep.jar", {"mods/keep.jar", "s", 1}},
                                   {"mods/back/slash.jar", {"mods/back/slash.jar", "s", 1}}};
    const auto stale = list_stale_files(local, tracked, destinations);
    EXPECT_EQ(stale, (std::vector<std::string>{"mods/back\\slash.jar", "mods/deep/er/old.jar",
                                               "mods/extra/old.jar"}));
    for (const std::string& path : stale)
        ASSERT_TRUE(remove_stale_file(game, path)) << path;
    EXPECT_TRUE(fs::exists(game / "mods/keep.jar"));
    EXPECT_TRUE(fs::exists(game / "mods/back/slash.jar"));
    EXPECT_FALSE(fs::exists(game / "mods/extra"));
    // One removal climbs two levels here, er and then deep, and stops at mods, which still holds
    // files.
    EXPECT_FALSE(fs::exists(game / "mods/deep"));
    EXPECT_TRUE(fs::exists(game / "config/old.cfg"));
    EXPECT_TRUE(remove_stale_file(game, "mods/gone.jar"));  // already gone: nothing to do

    // The last file of the game folder goes; the game folder stays.
    ASSERT_TRUE(remove_stale_file(game, "mods/keep.jar"));
    // Empties back and then mods, so this one call takes both folders away.
    ASSERT_TRUE(remove_stale_file(game, "mods/back/slash.jar"));
    fs::remove_all(game / "config");
    EXPECT_FALSE(fs::exists(game / "mods"));
    EXPECT_TRUE(fs::is_directory(game));
}

}  // namespace
}  // namespace vtx::sync
