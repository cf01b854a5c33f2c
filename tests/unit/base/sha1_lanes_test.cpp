// The vector SHA-1 against libcrypto's: files of every length around SHA-1's padding and the
// lanes' pieces, more files than lanes, and a lane whose read fails beside ones that go on.
#include "base/sha1_lanes.hpp"

#include <fcntl.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "support/scratch_dir.hpp"

namespace vtx::digest {
namespace {

UniqueFd open_file(const std::filesystem::path& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Adds files while a lane is free and steps until all have come out, as the re-check does.
std::map<std::size_t, Result<std::string>> hash_all(Sha1FileLanes& lanes, const std::vector<std::filesystem::path>& files) {
    std::map<std::size_t, Result<std::string>> out;
    std::vector<Sha1FileLanes::Finished> finished;
    std::size_t next = 0;
    while (next < files.size() || lanes.active() > 0) {
        while (next < files.size() && lanes.has_free_lane()) {
            UniqueFd fd = open_file(files[next]);
            EXPECT_TRUE(fd) << files[next];
            lanes.add(std::move(fd), next++);
        }
        lanes.step(finished);
        for (auto& done : finished)
            out.emplace(done.id, std::move(done.hex));
        finished.clear();
    }
    return out;
}

std::string content_of(std::size_t length, std::size_t seed) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
    return bytes;
}

TEST(Sha1Lanes, EveryFileMatchesTheLibraryAtThePaddingAndPieceEdges) {
    if (!sha1_lanes_supported())
        GTEST_SKIP() << "no AVX-512 on this processor";
    test::ScratchDir dir;
    // Around a block (55/56 bytes still fit the length in the same block) and around the 256-byte
    // piece used below, twice over; then more files than lanes of mixed sizes.
    std::vector<std::size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 191, 192, 255, 256, 257,
                                        319, 320, 511, 512, 513, 777, 4096, 10'000};
    for (std::size_t i = 0; i < 30; ++i)
        lengths.push_back(i * 97 % 1500);
    for (const std::size_t piece : {std::size_t{256}, std::size_t{128 * 1024}}) {
        SCOPED_TRACE(piece);
        std::vector<std::filesystem::path> files;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const std::string bytes = content_of(lengths[i], i);
            files.push_back(dir / fmt::format("f{}", i));
            ASSERT_TRUE(atomic_file::write_atomic(files.back(), bytes));
            expected.push_back(sha1_hex(bytes));
        }
        // One file larger than the default piece, so it takes several steps there too.
        const std::string big = content_of(300'000, 99);
        files.push_back(dir / "big");
        ASSERT_TRUE(atomic_file::write_atomic(files.back(), big));
        expected.push_back(sha1_hex(big));

        Sha1FileLanes lanes(piece);
        auto hashed = hash_all(lanes, files);
        ASSERT_EQ(hashed.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            ASSERT_TRUE(hashed.at(i)) << files[i];
            EXPECT_EQ(*hashed.at(i), expected[i]) << files[i].filename() << " of " << (i < lengths.size() ? lengths[i] : big.size());
        }
    }
}

TEST(Sha1Lanes, AFailedReadEndsOnlyItsOwnLane) {
    if (!sha1_lanes_supported())
        GTEST_SKIP() << "no AVX-512 on this processor";
    test::ScratchDir dir;
    ASSERT_TRUE(atomic_file::write_atomic(dir / "a", "abc"));
    ASSERT_TRUE(atomic_file::write_atomic(dir / "b", content_of(5000, 1)));
    std::filesystem::create_directory(dir / "folder");
    Sha1FileLanes lanes;
    // A folder opens but cannot be read.
    auto hashed = hash_all(lanes, {dir / "a", dir / "folder", dir / "b"});
    ASSERT_EQ(hashed.size(), 3u);
    EXPECT_EQ(hashed.at(0).value_or(""), "a9993e364706816aba3e25717850c26c9cd0d89d");
    ASSERT_FALSE(hashed.at(1));
    EXPECT_EQ(hashed.at(1).error().render(), "Is a directory (os error 21)");
    EXPECT_EQ(hashed.at(2).value_or(""), sha1_hex(content_of(5000, 1)));
    EXPECT_EQ(lanes.active(), 0u);
}

}  // namespace
}  // namespace vtx::digest
