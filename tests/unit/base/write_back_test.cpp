/*
 * Checks that a WriteBack accepts files from several threads and that settling it either succeeds
 * or names the file that could not be flushed. The tests hand each open descriptor to add(), then
 * run the settle coroutine on the runtime's executor and wait for its result.
 */
#include "base/write_back.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/atomic_file.hpp"
#include "base/runtime.hpp"
#include "support/scratch_dir.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The calling thread blocks on the future, and the time limit turns a hang into a failed result.
Result<void> settle(WriteBack& set) {
    auto done = boost::asio::co_spawn(runtime::executor(), set.settle(), boost::asio::use_future);
    if (done.wait_for(60s) != std::future_status::ready)
        return fail("settle did not end");
    return done.get();
}

// Returns the descriptor still open, since the set needs it for the flush. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
UniqueFd written(const fs::path& path, const std::string& content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    EXPECT_TRUE(fd) << path;
    EXPECT_EQ(::write(fd.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
    return fd;
}

TEST(WriteBack, SettlesFilesAddedFromManyThreads) {
    test::ScratchDir dir;
    WriteBack set(dir.path());
    ASSERT_TRUE(settle(set));  // nothing added yet
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // The index is captured by value because the loop goes on changing it. It also gives each
        // thread its own folder, so the 100 paths never collide.
        writers.emplace_back([&, w] {
            const fs::path folder = dir / fmt::format("w{}/deep", w);
            fs::create_directories(folder);
            for (int i = 0; i < 25; ++i) {
                const fs::path path = folder / fmt::format("f{}", i);
                set.add(written(path, fmt::format("{}-{}", w, i)), path);
            }
        });
    }
    // Joining first makes sure that every add has ended before the set is settled a second time.
    for (auto& t : writers)
        t.join();
    ASSERT_TRUE(settle(set));
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(atomic_file::read_file(dir / fmt::format("w{}/deep/f{}", w, i)), fmt::format("{}-{}", w, i));
}

TEST(WriteBack, AFileThatCannotBeFlushedFailsTheSetByItsName) {
    test::ScratchDir dir;
    WriteBack set(dir.path());
    for (int i = 0; i < 10; ++i) {
        const fs::path path = dir / fmt::format("f{}", i);
        set.add(written(path, "x"), path);
    }
    // The ten good files come first, so the test shows that one bad descriptor is enough to fail
    // the whole set.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd write_end(ends[1]);
    set.add(UniqueFd(ends[0]), dir / "not-a-file");  // a pipe cannot be flushed
    auto settled = settle(set);
    ASSERT_FALSE(settled);
    EXPECT_TRUE(settled.error().render().starts_with(fmt::format("flush {}: ", (dir / "not-a-file").string())))
        << settled.error().render();
}

}  // namespace
}  // namespace vtx
