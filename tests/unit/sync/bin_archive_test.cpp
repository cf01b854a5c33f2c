// The base archive into `bin`: every compression method, Windows names, directory entries, the
// names and entry types that are refused (and leave `bin` as it was), leftovers and replacement.
#include "sync/bin_archive.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "support/scratch_dir.hpp"
#include "unit/sync/zip_fixture.hpp"

namespace vtx::sync {
namespace {

using test::zips::ZipItem;
using test::zips::ZipMethod;

// Lists what lies under root as sorted relative paths with forward slashes, directories marked by
// a trailing slash. Files and directories thus compare as one plain list on each platform. A root
// that cannot be opened gives an empty list instead of throwing, so an empty result does not prove
// that the directory exists.
std::vector<std::string> tree_of(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), root).generic_string() + (it->is_directory() ? "/" : ""));
    // The iterator's order is unspecified, so the comparisons rely on this sort.
    std::ranges::sort(out);
    return out;
}

// Gives a visible marker for a file that can't be read, so a comparison fails with a clear text
// instead of the test throwing.
std::string read(const fs::path& p) {
    return atomic_file::read_file(p).value_or("<unreadable>");
}

// Builds n repeatable lowercase letters. The i / 13 term shifts the sequence as it goes: position
// 0 gives 'a', but position 26 gives (182 + 2) % 26 = 2, so 'c', where the plain step of 7 would
// start over.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

class BinArchive : public ::testing::Test {
  protected:
    // Must stay first: members are initialised in declaration order and both paths below are built
    // from it.
    test::ScratchDir dir_;
    fs::path game_ = dir_ / ".minecraft";
    fs::path zip_ = dir_ / "bin.zip";
};

TEST_F(BinArchive, UnpacksEveryCompressionMethodAndWindowsNames) {
    const std::string big = pattern(200000);
    // Besides the six methods, the list holds a backslash name, a bare directory entry, whose mode
    // 040755 is a directory with rwxr-xr-x, and a name starting with "./".
    test::zips::write_zip(zip_, {{"store.txt", "plain", ZipMethod::store},
                                 {"deflate.bin", big, ZipMethod::deflate},
                                 {"bzip2.bin", big, ZipMethod::bzip2},
                                 {"lzma.bin", big, ZipMethod::lzma},
                                 {"zstd.bin", big, ZipMethod::zstd},
                                 {"xz.bin", big, ZipMethod::xz},
                                 {"natives\\lwjgl.dll", "dll", ZipMethod::deflate},
                                 {"config/", "", ZipMethod::store, 040755},
                                 {"./version.json", "{}", ZipMethod::store}});
    ASSERT_TRUE(extract_bin_archive(game_, zip_));
    // "config/" is missing from the result because a directory entry creates nothing by itself,
    // while "natives/" exists because a file needed it. The leading "./" is gone from
    // version.json.
    EXPECT_EQ(tree_of(game_ / "bin"), (std::vector<std::string>{"bzip2.bin", "deflate.bin", "lzma.bin",
                                                                "natives/", "natives/lwjgl.dll", "store.txt",
                                                                "version.json", "xz.bin", "zstd.bin"}));
    for (const char* name : {"deflate.bin", "bzip2.bin", "lzma.bin", "zstd.bin", "xz.bin"})
        EXPECT_EQ(read(game_ / "bin" / name), big) << name;
    EXPECT_EQ(read(game_ / "bin/natives/lwjgl.dll"), "dll");
    EXPECT_FALSE(fs::exists(game_ / ".bin-tmp"));
}

TEST_F(BinArchive, RefusedNamesLeaveBinAsItWas) {
    ASSERT_TRUE(atomic_file::create_dirs(game_ / "bin"));
    // The witness: each refusal below must leave exactly this file in bin.
    ASSERT_TRUE(atomic_file::write_atomic(game_ / "bin/old.txt", "old"));
    for (const char* name : {"../x", "a//b", "/abs", "C:/x", "..\\evil", "a\\..\\..\\b"}) {
        // The good entry comes first, so a refusal that arrives after it must still keep it out of
        // bin.
        test::zips::write_zip(zip_, {{"fine.txt", "ok"}, {name, "bad"}});
        auto done = extract_bin_archive(game_, zip_);
        ASSERT_FALSE(done) << name;
        std::string shown = name;
        // The message shows the name with forward slashes, so "..\\evil" is reported as "../evil".
        std::ranges::replace(shown, '\\', '/');
        EXPECT_EQ(done.error().render(), "bin zip: caminho inválido: " + shown);
        EXPECT_EQ(tree_of(game_ / "bin"), std::vector<std::string>{"old.txt"});
        EXPECT_FALSE(fs::exists(dir_ / "x"));
        EXPECT_FALSE(fs::exists(dir_ / "evil"));
    }
}

TEST_F(BinArchive, RefusesLinksAndSpecialEntries) {
    // Unix modes whose type bits mark a symbolic link, a character device and a block device, in
    // that order.
    for (std::uint32_t mode : {0120777u, 0020644u, 0060644u}) {
        test::zips::write_zip(zip_, {{"fine.txt", "ok"}, {"link", "/etc/passwd", ZipMethod::store, mode}});
        auto done = extract_bin_archive(game_, zip_);
        ASSERT_FALSE(done) << std::oct << mode;
        EXPECT_NE(done.error().render().find("link"), std::string::npos) << done.error().render();
        EXPECT_FALSE(fs::exists(game_ / "bin"));
        std::error_code ec;
        // Looks at the entry itself, not at what it points to, so even a link with no target would
        // be found.
        EXPECT_FALSE(fs::is_symlink(game_ / ".bin-tmp/link", ec));
    }
}

TEST_F(BinArchive, ReplacesBinWholeAndClearsLeftovers) {
    // Leaves an old bin with a nested file and a stale working directory, so that merging with
    // either would show up in the listing.
    ASSERT_TRUE(atomic_file::create_dirs(game_ / "bin/old"));
    ASSERT_TRUE(atomic_file::write_atomic(game_ / "bin/old/extra.txt", "x"));
    ASSERT_TRUE(atomic_file::create_dirs(game_ / ".bin-tmp"));
    ASSERT_TRUE(atomic_file::write_atomic(game_ / ".bin-tmp/leftover", "x"));
    test::zips::write_zip(zip_, {{"minecraft.jar", "jar", ZipMethod::deflate}});
    ASSERT_TRUE(extract_bin_archive(game_, zip_));
    EXPECT_EQ(tree_of(game_ / "bin"), std::vector<std::string>{"minecraft.jar"});
    EXPECT_FALSE(fs::exists(game_ / ".bin-tmp"));

    // An archive with only a directory entry is accepted and still replaces bin, so the jar from
    // the first archive disappears.
    test::zips::write_zip(zip_, {{"only/", "", ZipMethod::store, 040755}});
    ASSERT_TRUE(extract_bin_archive(game_, zip_));
    EXPECT_TRUE(tree_of(game_ / "bin").empty());
}

TEST_F(BinArchive, RefusesArchivesThatUnpackPastTheirLimitsBeforeTheyFillTheDisk) {
    constexpr std::uint64_t MiB = 1 << 20;
    // Small limits keep the data small: 3 MiB for the archive and 2 MiB for one entry.
    const BinArchiveLimits small{.total = 3 * MiB, .per_entry = 2 * MiB};
    struct Case {
        std::vector<ZipItem> items;
        BinArchiveLimits limits;
        std::string text;
    };
    // Each row breaks one limit, and the message names the entry that broke it. The second is one
    // byte over 2 MiB. In the third, two entries of 1.5 MiB fill the total of 3 MiB exactly, and
    // the single byte of c.bin exceeds it.
    const std::vector<Case> cases = {
        // A few kilobytes of deflated zeros that would unpack to 16 MiB.
        {{{"fine.txt", "ok"}, {"bomb.bin", std::string(16 * MiB, '\0'), ZipMethod::deflate}},
         {},
         "bin zip: conteúdo maior que 200 vezes o zip recusado: bomb.bin"},
        {{{"big.bin", pattern(2 * MiB + 1)}}, small, "bin zip: entrada maior que 2 MiB recusada: big.bin"},
        // Exactly the total passes; the byte after it does not.
        {{{"a.bin", pattern(MiB + MiB / 2)}, {"b.bin", pattern(MiB + MiB / 2)}, {"c.bin", "x"}},
         small,
         "bin zip: conteúdo maior que 3 MiB recusado: c.bin"},
    };
    // Set up once for the whole loop, which works only because each refusal leaves bin untouched.
    ASSERT_TRUE(atomic_file::create_dirs(game_ / "bin"));
    ASSERT_TRUE(atomic_file::write_atomic(game_ / "bin/old.txt", "old"));
    for (const Case& c : cases) {
        test::zips::write_zip(zip_, c.items);
        auto done = extract_bin_archive(game_, zip_, c.limits);
        ASSERT_FALSE(done) << c.text;
        EXPECT_EQ(done.error().render(), c.text);
        EXPECT_EQ(tree_of(game_ / "bin"), std::vector<std::string>{"old.txt"});
        // A refusal partway through must also remove the working directory with what was unpacked
        // so far.
        EXPECT_FALSE(fs::exists(game_ / ".bin-tmp")) << c.text;
    }
}

TEST_F(BinArchive, ReportsUnreadableArchives) {
    ASSERT_TRUE(atomic_file::write_atomic(zip_, "this is not a zip file at all"));
    auto not_zip = extract_bin_archive(game_, zip_);
    ASSERT_FALSE(not_zip);
    // Only the start is fixed, the step and the archive's path; the reason after the colon is left
    // open.
    EXPECT_TRUE(not_zip.error().render().starts_with("zip open " + zip_.string() + ": "))
        << not_zip.error().render();

    // A missing file fails with a different prefix than a file that is there but is no archive.
    auto missing = extract_bin_archive(game_, dir_ / "none.zip");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().render().starts_with("abrir ")) << missing.error().render();
}

}  // namespace
}  // namespace vtx::sync
