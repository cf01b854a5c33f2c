/*
 * Checks that a file written with write_atomic is seen either in its old version or in its new
 * one, and that failures leave no trace. The tests write in a scratch folder, read back with
 * read_file, and several list the folder at the end, because a forgotten temporary file would show
 * up there. Locking, bounded reads and the clean-up of files left by dead processes are covered as
 * well. They use real threads, a forked process and a FIFO, so they need a POSIX system.
 */
#include "base/atomic_file.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/temp_file.hpp"
#include "support/bounded_call.hpp"
#include "support/scratch_dir.hpp"

namespace vtx::atomic_file {
namespace {

namespace fs = std::filesystem;

// Names starting with a dot are listed too, which is what makes leftover temporary files visible.
// Sorting makes the result comparable.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

mode_t mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0);
    // Keeps the permission bits together with setuid, setgid and sticky, and drops the file type.
    return info.st_mode & 07777;
}

TEST(AtomicFile, WritesReplacesAndLeavesNoTemporaryFile) {
    test::ScratchDir dir;
    const fs::path target = dir / "settings.json";
    ASSERT_TRUE(write_atomic(target, "first"));
    // A new file is readable and writable by its owner only.
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(read_file(target).value(), "first");

    ::chmod(target.c_str(), 0640);
    // The explicit length keeps the zero byte and what follows it; without it the string would end
    // after "a".
    const std::string binary("a\0b\xFF", 4);
    ASSERT_TRUE(write_atomic(target, binary));
    EXPECT_EQ(read_file(target).value(), binary);
    EXPECT_EQ(mode_of(target), 0640u) << "the existing file's permissions are kept";
    // Empty content is a valid version that replaces the old one.
    ASSERT_TRUE(write_atomic(target, ""));
    EXPECT_EQ(read_file(target).value(), "");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFile, FailureLeavesTargetUntouched) {
    test::ScratchDir dir;
    // write_atomic does not create missing parent folders; create_dirs is there for that.
    auto missing_folder = write_atomic(dir / "no-such-folder" / "a.json", "x");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().render(), "No such file or directory (os error 2)");

    // A target that is a folder: the rename fails after the temporary file was written.
    fs::create_directory(dir / "taken");
    ASSERT_TRUE(write_atomic(dir / "taken" / "inner.txt", "keep"));
    auto onto_folder = write_atomic(dir / "taken", "x");
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().render(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    EXPECT_EQ(read_file(dir / "taken" / "inner.txt").value(), "keep");
    // The temporary file written before the failed rename must be gone as well.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

TEST(AtomicFile, ConcurrentWritersNeverShowAPartialVersion) {
    test::ScratchDir dir;
    const fs::path target = dir / "state.json";
    // Each version is one letter repeated kSize times: 'a' at first, then 'b' to 'g' for the six
    // writers. A mixture of two versions therefore shows as a second letter, and a cut one as a
    // wrong size.
    constexpr std::size_t kSize = 256 * 1024;
    // The file exists before the threads start, so the reading loop never meets a missing file.
    ASSERT_TRUE(write_atomic(target, std::string(kSize, 'a')));

    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t) {
        writers.emplace_back([&, t] {
            const std::string version(kSize, static_cast<char>('b' + t));
            for (int i = 0; i < 20; ++i) {
                if (!write_atomic(target, version))
                    ++failures;
            }
        });
    }
    int partial = 0;
    for (int i = 0; i < 200; ++i) {
        auto content = read_file(target);
        ASSERT_TRUE(content) << content.error().render();
        // The size is compared first, so front() is not called on empty content.
        bool whole =
            content->size() == kSize && content->find_first_not_of(content->front()) == std::string::npos;
        if (!whole)
            ++partial;
    }
    // The writers must be finished before the folder is listed, as a write in progress may have
    // its temporary file there.
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

// Eight threads add 1 to the counter 25 times each, so the result is 200 only if no update is
// lost.
TEST(AtomicFile, LockSerialisesReadModifyWrite) {
    test::ScratchDir dir;
    const fs::path target = dir / "counter.txt";
    ASSERT_TRUE(write_atomic(target, "0"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                // The same file named another way shares the lock.
                auto lock = lock_file(dir.path() / "." / "counter.txt");
                // The lock is held from this read until the end of the round, after the write. If
                // it covered the write alone, two threads could read the same value and one
                // increment would vanish.
                int value = std::stoi(read_file(target).value());
                ASSERT_TRUE(write_atomic(lock, target, std::to_string(value + 1)));
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(read_file(target).value(), "200");

    auto other = lock_file(dir / "other.txt");
    // The lock is passed in so that write_atomic can check that it belongs to the target.
    EXPECT_FALSE(write_atomic(other, target, "x")) << "a lock of another file is refused";
    EXPECT_EQ(read_file(target).value(), "200");
}

TEST(AtomicFile, ReadFileAndCreateDirsErrors) {
    test::ScratchDir dir;
    EXPECT_EQ(read_file(dir / "missing").error().render(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_file(dir.path()).error().render(), "Is a directory (os error 21)");

    ASSERT_TRUE(create_dirs(dir / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(create_dirs(dir / "a" / "b")) << "an existing folder is success";
    ASSERT_TRUE(write_atomic(dir / "file", "x"));
    // A file stands where a parent folder is needed, which is an error, unlike a folder that
    // already exists.
    auto under_file = create_dirs(dir / "file" / "sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error().render(), "Not a directory (os error 20)");
}

TEST(AtomicFile, ReadFileTakesOnlyRegularFilesWithinTheLimit) {
    test::ScratchDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never ends,
    // so a careless read of either would hang or grow without limit.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    ASSERT_TRUE(write_atomic(dir / "five", "12345"));
    ASSERT_TRUE(write_atomic(dir / "empty", ""));
    const std::string too_large = "file larger than the limit of 4 bytes";
    // The limit is inclusive: five bytes pass with a limit of 5 and fail with 4, and an empty file
    // passes with 0.
    struct Case {
        fs::path path;
        std::size_t limit;
        std::string expected;  // the content, or the error's text
        bool ok;
    } cases[] = {
        {dir / "fifo", kDefaultReadLimit, "not a regular file", false},
        {dir / "zero", kDefaultReadLimit, "not a regular file", false},
        {dir / "five", 5, "12345", true},
        {dir / "five", 4, too_large, false},
        {dir / "empty", 0, "", true},
        // Declares a size of 0 but holds more: the bound holds while reading, not only at fstat.
        {"/proc/self/status", 4, too_large, false},
    };
    for (const auto& c : cases) {
        // The outer result is empty when the call did not return in time; the inner one is
        // read_file's own answer. A hang thus becomes a failed check.
        auto read = test::call_within([c] { return read_file(c.path, c.limit); });
        ASSERT_TRUE(read) << c.path << " did not return";
        if (c.ok) {
            ASSERT_TRUE(*read) << c.path << ": " << read->error().render();
            EXPECT_EQ(**read, c.expected);
        } else {
            ASSERT_FALSE(*read) << c.path;
            EXPECT_EQ(read->error().render(), c.expected) << c.path;
        }
    }
}

TEST(AtomicFile, RemovesTemporariesOfDeadProcessesOnly) {
    test::ScratchDir dir;
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        ::_exit(0);
    // Once the child is reaped, its process id belongs to no process. Before that it would still
    // exist as a zombie and could pass for a live owner.
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);

    const std::string ours = fmt::format(".settings.json.{}-3.tmp", ::getpid());
    const std::string other_live = fmt::format(".config.json.{}-0.tmp", ::getppid());
    // The first two belong to live processes, this one and its parent. The others do not follow
    // the naming rule: ".hidden.tmp" has no process id and "notes.1-2.tmp" no leading dot.
    const std::vector<std::string> kept = {ours, other_live, ".hidden.tmp", "notes.1-2.tmp", "settings.json"};
    for (const auto& name : kept)
        ASSERT_TRUE(write_atomic(dir / name, "x"));
    ASSERT_TRUE(write_atomic(dir / fmt::format(".settings.json.{}-0.tmp", dead), "{\"nick\": \"A"));
    ASSERT_TRUE(write_atomic(dir / fmt::format(".pack_settings.json.{}-17.tmp", dead), ""));

    // Every temporary file of this program is named by the one rule: the download's and the
    // unpacker's (TempFile) as much as write_atomic's, so the clean-up knows them all.
    auto open_file = TempFile::create_in(dir.path(), "pack.zip");
    ASSERT_TRUE(open_file) << open_file.error().render();
    const std::string open_name = open_file->path().filename().string();
    EXPECT_EQ(temp_name::owner(open_name), ::getpid()) << open_name;
    EXPECT_NE(temp_name::fresh("pack.zip"), temp_name::fresh("pack.zip"));
    ASSERT_TRUE(write_atomic(dir / fmt::format(".pack.zip.{}-9.tmp", dead), "half an archive"));
    // Each of these departs from the naming rule, so no owner may be read from it.
    for (std::string_view stranger :
         {".a.12-x.tmp", ".a.-3.tmp", ".a.1234567890-1.tmp", ".a.1-2.part", "a.1-2.tmp"})
        EXPECT_EQ(temp_name::owner(stranger), std::nullopt) << stranger;

    // The three are the dead child's files for settings.json, pack_settings.json and pack.zip.
    EXPECT_EQ(remove_stale_temporaries(dir.path()), 3u);
    std::vector<std::string> expected = kept;
    expected.push_back(open_name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    // A folder that does not exist counts as nothing to remove.
    EXPECT_EQ(remove_stale_temporaries(dir / "missing"), 0u);
}

}  // namespace
}  // namespace vtx::atomic_file
