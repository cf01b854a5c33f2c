/*
 * Packs small zip and tar.gz archives with libarchive's own writer, then checks that they are
 * listed, read and unpacked as expected. write_archive turns a list of Item into a file in a
 * scratch folder, and the tests hand that file to list, read_entry, Reader or extract_all and
 * compare the outcome with the same items. Most error texts are compared in full, so rewording a
 * message in the code under test breaks these tests. A zip name with backslashes comes back with
 * forward slashes while a tar name keeps them, which is why several expectations depend on the
 * Kind.
 */
#include "base/archive.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "support/scratch_dir.hpp"

namespace vtx::archive {
namespace {

namespace fs = std::filesystem;

// The tests fill this by position, so the order of the fields matters. A pair such as {"a.txt",
// "alpha"} is a regular file with mode 0644. The data is written for regular files only, and the
// mode is used only for files and hard links.
struct Item {
    std::string name;
    std::string data;
    EntryType type = EntryType::file;
    // A symlink target is text read from the link's own folder ("rt.jar" beside jre/lib/current),
    // while a hard link names its source by the path inside the archive ("jre/lib/rt.jar").
    std::string link = {};  // symlink target or hardlink source
    unsigned mode = 0644;
};

// zip_store keeps the content uncompressed, which the CRC test needs to find and change bytes in
// the packed file.
enum class Kind { zip_deflate, zip_store, tar_gz };

// Writes a real archive with libarchive's writer, the way packers produce them.
void write_archive(const fs::path& path, Kind kind, const std::vector<Item>& items) {
    // A failed ASSERT here returns from this helper only; the calling test goes on and fails later
    // at its own checks.
    struct archive* a = archive_write_new();
    ASSERT_NE(a, nullptr);
    // libarchive needs the format and the filter chosen before the archive is opened.
    if (kind == Kind::tar_gz) {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    } else {
        archive_write_set_format_zip(a);
        if (kind == Kind::zip_deflate)
            archive_write_zip_set_compression_deflate(a);
        else
            archive_write_zip_set_compression_store(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const Item& item : items) {
        // A fresh entry for each item keeps the type, link or size of the previous one from
        // carrying over.
        struct archive_entry* e = archive_entry_new();
        // Raw bytes: the pax writer cannot convert UTF-8 names under the C locale the tests run in.
        archive_entry_copy_pathname(e, item.name.c_str());
        switch (item.type) {
            case EntryType::directory:
                archive_entry_set_filetype(e, AE_IFDIR);
                archive_entry_set_perm(e, 0755);
                break;
            case EntryType::symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_perm(e, 0777);
                archive_entry_copy_symlink(e, item.link.c_str());
                break;
            case EntryType::hardlink:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_perm(e, item.mode);
                archive_entry_copy_hardlink(e, item.link.c_str());
                // A hard link has no content of its own here, so the header announces zero bytes
                // and no data follows.
                archive_entry_set_size(e, 0);
                break;
            // A FIFO stands for the types that are neither file, folder nor link.
            case EntryType::other:
                archive_entry_set_filetype(e, AE_IFIFO);
                archive_entry_set_perm(e, 0644);
                break;
            case EntryType::file:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_perm(e, item.mode);
                // The size goes into the header, so it has to be set before the header is written
                // and must equal the number of data bytes that follow.
                archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
                break;
        }
        // A warning (a name the C locale cannot convert) still writes the entry.
        ASSERT_GE(archive_write_header(a, e), ARCHIVE_WARN) << item.name << ": " << archive_error_string(a);
        if (item.type == EntryType::file && !item.data.empty()) {
            // The writer returns how many bytes it took; a short count would leave an entry with
            // less content than its header says.
            ASSERT_EQ(archive_write_data(a, item.data.data(), item.data.size()),
                      static_cast<la_ssize_t>(item.data.size()));
        }
        archive_entry_free(e);
    }
    // Closing writes the end of the archive, such as the zip's central directory, so the file can
    // be read only after this, and late write errors show up here.
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

// Gives the same bytes for the same size, so a test can call it again instead of keeping the data.
// Each byte is bits 13 to 20 of the product: index 0 gives 0, index 1 gives 2654435761 >> 13 =
// 324027, whose low byte is 187.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 2654435761u) >> 13);
    return out;
}

// Lists everything below root as relative paths in sorted order, since the order of directory
// iteration is unspecified. The iterator does not descend through symbolic links, so a link
// appears as one line.
std::vector<std::string> tree_of(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // The symlink check comes first because is_directory follows links: a link to a folder
        // would otherwise be marked "/" and pass for a real one.
        out.push_back(e.path().lexically_relative(root).generic_string() + (e.is_symlink()     ? "@"
                                                                            : e.is_directory() ? "/"
                                                                                               : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string read(const fs::path& p) {
    return atomic_file::read_file(p).value();
}

TEST(Archive, ListsAndReadsZipAndTarEntries) {
    test::ScratchDir dir;
    const std::string big = pattern(300 * 1024);
    // The order counts, as the listing is compared index by index. The items include a folder, a
    // name with a backslash, a name with non-ASCII bytes and an empty file.
    const std::vector<Item> items = {
        {"a.txt", "alpha"},
        {"dir/", "", EntryType::directory},
        {"dir/b.bin", big},
        {"natives\\lwjgl.dll", "dll"},
        {"caf\xC3\xA9.txt", "accent"},
        {"empty", ""},
    };
    for (Kind kind : {Kind::zip_deflate, Kind::zip_store, Kind::tar_gz}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Both zip kinds use t.zip, so the second round overwrites the archive of the first.
        const fs::path path = dir / (kind == Kind::tar_gz ? "t.tar.gz" : "t.zip");
        write_archive(path, kind, items);

        auto entries = list(path);
        ASSERT_TRUE(entries) << entries.error().render();
        // The loop below indexes entries by the positions in items, so a different count has to
        // end the test here.
        ASSERT_EQ(entries->size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The zip reader already turns the separators of names written on Windows into "/".
            std::string expected = items[i].name;
            if (kind != Kind::tar_gz)
                std::replace(expected.begin(), expected.end(), '\\', '/');
            EXPECT_EQ((*entries)[i].name, expected);
            EXPECT_EQ((*entries)[i].type, items[i].type);
            // Only regular files have their size compared; the folder's size is left open.
            if (items[i].type == EntryType::file) {
                EXPECT_EQ((*entries)[i].size, items[i].data.size());
            }
        }

        EXPECT_EQ(read_entry(path, "dir/b.bin").value(), big);
        EXPECT_EQ(read_entry(path, "caf\xC3\xA9.txt").value(), "accent");
        // An entry is looked up by the name the listing gives it, so the zip needs the forward
        // slash and the tar the backslash.
        EXPECT_EQ(read_entry(path, kind == Kind::tar_gz ? "natives\\lwjgl.dll" : "natives/lwjgl.dll").value(),
                  "dll");
        EXPECT_EQ(read_entry(path, "empty").value(), "");
        // A name that is not found is a success holding an empty optional, not an error.
        EXPECT_EQ(read_entry(path, "A.txt").value(), std::nullopt) << "names compare exactly";
        EXPECT_EQ(read_entry(path, "dir/").value(), std::nullopt) << "a folder has no content";

        // The same archive from memory.
        const std::string bytes = read(path);
        auto reader = Reader::open_memory(std::as_bytes(std::span(bytes.data(), bytes.size())));
        ASSERT_TRUE(reader) << reader.error().render();
        std::vector<std::string> names;
        // next() has three outcomes: an error, a success without an entry at the end of the
        // archive, or the next entry.
        for (;;) {
            auto next = reader->next();
            ASSERT_TRUE(next) << next.error().render();
            if (!*next)
                break;
            names.push_back((*next)->name);
            // read_data gives the content of the entry the reader stands on. The other entries are
            // passed over unread, so this also checks that next() gets past unread data.
            if ((*next)->name == "a.txt") {
                EXPECT_EQ(reader->read_data().value(), "alpha");
            }
        }
        EXPECT_EQ(names.size(), items.size());
    }
}

TEST(Archive, OpenFailuresAreTold) {
    test::ScratchDir dir;
    auto missing = list(dir / "missing.zip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(), "No such file or directory (os error 2)");
    // The CannotOpen detail tells a file that could not be opened from one that opened but is no
    // archive; the junk file below must not carry it.
    EXPECT_NE(missing.error().find<CannotOpen>(), nullptr);

    ASSERT_TRUE(atomic_file::write_atomic(dir / "junk.zip", "this is not an archive at all, just text\n"));
    auto junk = list(dir / "junk.zip");
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().find<CannotOpen>(), nullptr) << "a readable file that is no archive";
    EXPECT_FALSE(read_entry(dir / "junk.zip", "a"));

    write_archive(dir / "t.tar.gz", Kind::tar_gz, {{"a", "x"}});
    // Naming a format restricts detection to it: the same file is refused as a zip and accepted as
    // a tar.
    EXPECT_FALSE(list(dir / "t.tar.gz", Format::zip)) << "a tar is not taken as a zip";
    EXPECT_TRUE(list(dir / "t.tar.gz", Format::tar));

    // A stored entry whose bytes were changed after packing fails its CRC check.
    write_archive(dir / "crc.zip", Kind::zip_store, {{"f", "payload-payload-payload"}});
    std::string bytes = read(dir / "crc.zip");
    // The entry is stored, so its text stands in the file as it is, and the name "f" cannot match
    // first. Changing one letter keeps every length and offset valid, which leaves the checksum as
    // the only mismatch.
    bytes[bytes.find("payload")] = 'P';
    ASSERT_TRUE(atomic_file::write_atomic(dir / "crc.zip", bytes));
    auto bad_crc = read_entry(dir / "crc.zip", "f");
    ASSERT_FALSE(bad_crc);
    EXPECT_NE(bad_crc.error().render().find("CRC"), std::string::npos) << bad_crc.error().render();
}

TEST(Archive, ExtractsFilesFoldersLinksAndPermissions) {
    test::ScratchDir dir;
    // The names mix forms with and without a leading "./", and jre/, jre/bin/ and jre/lib/ have no
    // entry of their own, so the extraction has to create them for their files.
    write_archive(dir / "jre.tar.gz", Kind::tar_gz,
                  {
                      {"./", "", EntryType::directory},
                      {"./jre/bin/java", "#!java", EntryType::file, "", 0755},
                      {"jre/lib/rt.jar", pattern(100 * 1024)},
                      {"jre/lib/current", "", EntryType::symlink, "rt.jar"},
                      {"jre/legal/", "", EntryType::directory},
                      {"jre/legal/LICENSE", "", EntryType::symlink, "../lib/rt.jar"},
                      {"jre/lib/copy.jar", "", EntryType::hardlink, "jre/lib/rt.jar"},
                      {"jre/empty/", "", EntryType::directory},
                      {"jre/fifo", "", EntryType::other},
                  });
    const fs::path dest = dir / "out";
    // Puts an older rt.jar in place first, so the extraction meets an existing file.
    ASSERT_TRUE(fs::create_directories(dest / "jre" / "lib"));
    ASSERT_TRUE(atomic_file::write_atomic(dest / "jre" / "lib" / "rt.jar", "old"));

    auto r = extract_all(dir / "jre.tar.gz", dest);
    ASSERT_TRUE(r) << r.error().render();
    // The FIFO is missing from the expected tree: an entry of type other is left out without
    // failing the extraction.
    EXPECT_EQ(tree_of(dest),
              (std::vector<std::string>{"jre/", "jre/bin/", "jre/bin/java", "jre/empty/", "jre/legal/",
                                        "jre/legal/LICENSE@", "jre/lib/", "jre/lib/copy.jar",
                                        "jre/lib/current@", "jre/lib/rt.jar"}));
    EXPECT_EQ(read(dest / "jre/lib/rt.jar"), pattern(100 * 1024)) << "an existing file is replaced";
    EXPECT_EQ(read(dest / "jre/lib/copy.jar"), pattern(100 * 1024));
    // Reading follows the link from jre/legal through "../lib/rt.jar" to jre/lib/rt.jar. A ".." in
    // a target is allowed as long as it stays inside the destination.
    EXPECT_EQ(read(dest / "jre/legal/LICENSE"), pattern(100 * 1024));
    EXPECT_EQ(fs::read_symlink(dest / "jre/lib/current"), "rt.jar");
    struct stat info {};
    ASSERT_EQ(::stat((dest / "jre/bin/java").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((dest / "jre/lib/rt.jar").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // A zip written on Windows: backslashes are folders; folder entries may be left to the files.
    write_archive(
        dir / "bin.zip", Kind::zip_deflate,
        {{"config/", "", EntryType::directory}, {"natives\\lwjgl.dll", "dll"}, {"version.json", "{}"}});
    ExtractOptions only_files;
    // The empty config/ folder is then not created, but natives/ still is, because the file inside
    // it needs it.
    only_files.create_directories = false;
    ASSERT_TRUE(extract_all(dir / "bin.zip", dir / "bin", only_files));
    EXPECT_EQ(tree_of(dir / "bin"),
              (std::vector<std::string>{"natives/", "natives/lwjgl.dll", "version.json"}));

    ExtractOptions without_meta;
    // The filter returns true for the entries to keep.
    without_meta.filter = [](const Entry& e) { return e.name != "version.json"; };
    ASSERT_TRUE(extract_all(dir / "bin.zip", dir / "filtered", without_meta));
    EXPECT_FALSE(fs::exists(dir / "filtered" / "version.json"));
    EXPECT_TRUE(fs::exists(dir / "filtered" / "natives" / "lwjgl.dll"));
}

TEST(Archive, RefusesEntriesThatLeaveTheDestination) {
    // The evil entries are packed between good.txt and after.txt, which show what happens before
    // and after the refusal. The message is spelled as for a tar; backslashes are turned round for
    // the zip.
    struct Case {
        std::vector<Item> evil;
        std::string message;
    };
    // What counts is where a path leads, not whether it holds "..". For d/up -> a/../../../evil
    // the walk starts in d, enters d/a, then climbs to d, to the destination and to its parent,
    // and so ends at evil outside.
    const Case cases[] = {
        {{{"../evil", "x"}}, "unsafe path in archive: ../evil"},
        {{{"a/../../evil", "x"}}, "unsafe path in archive: a/../../evil"},
        {{{"..\\evil", "x"}}, "unsafe path in archive: ..\\evil"},
        {{{"/tmp/evil", "x"}}, "unsafe path in archive: /tmp/evil"},
        {{{"\\evil", "x"}}, "unsafe path in archive: \\evil"},
        {{{"C:/evil", "x"}}, "unsafe path in archive: C:/evil"},
        {{{"C:evil", "x"}}, "unsafe path in archive: C:evil"},
        {{{"up", "", EntryType::symlink, "../evil"}}, "link leaves the destination: up -> ../evil"},
        {{{"d/up", "", EntryType::symlink, "a/../../../evil"}},
         "link leaves the destination: d/up -> a/../../../evil"},
        {{{"abs", "", EntryType::symlink, "/etc"}}, "link leaves the destination: abs -> /etc"},
        {{{"hard", "", EntryType::hardlink, "../evil"}}, "link leaves the destination: hard -> ../evil"},
        // A link to inside, then an entry written through it that would land outside.
        {{{"here", "", EntryType::symlink, "."}, {"here/up", "", EntryType::symlink, "../evil"}},
         "path in archive passes through a symbolic link: here/up"},
        {{{"sub", "", EntryType::symlink, "."}, {"sub/file", "x"}},
         "path in archive passes through a symbolic link: sub/file"},
        // Links read as text stay inside; resolved through the links made before them they do not.
        {{{"here", "", EntryType::symlink, "."}, {"z", "", EntryType::symlink, "here/.."}},
         "link leaves the destination: z -> here/.."},
        {{{"d/", "", EntryType::directory},
          {"d/top", "", EntryType::symlink, ".."},
          {"z", "", EntryType::symlink, "d/top/.."}},
         "link leaves the destination: z -> d/top/.."},
        // The same two links the other way round: the second one leads the first one out.
        {{{"z", "", EntryType::symlink, "here/.."}, {"here", "", EntryType::symlink, "."}},
         "link leads another link out of the destination: here -> . (z -> here/..)"},
        // A hard link to a symbolic link reads the link's text from its own folder.
        {{{"a/", "", EntryType::directory},
          {"a/up", "", EntryType::symlink, "../x"},
          {"h", "", EntryType::hardlink, "a/up"}},
         "link leaves the destination: h -> a/up"},
    };
    for (Kind kind : {Kind::zip_deflate, Kind::tar_gz}) {
        for (const auto& c : cases) {
            const bool hard =
                std::ranges::any_of(c.evil, [](const Item& i) { return i.type == EntryType::hardlink; });
            // Zip has no hard link entries, so these cases run as tar.gz only.
            if (kind != Kind::tar_gz && hard)
                continue;
            SCOPED_TRACE(c.message);
            // A new folder for each case keeps an evil file left by one case from being blamed on
            // the next.
            test::ScratchDir dir;
            std::vector<Item> items = {{"good.txt", "fine"}};
            items.insert(items.end(), c.evil.begin(), c.evil.end());
            items.push_back({"after.txt", "after"});
            write_archive(dir / "a", kind, items);

            // The destination lies two levels deep, so a file that climbs one or two levels still
            // lands in the scratch folder, where the checks below find it.
            const fs::path dest = dir / "x" / "dest";
            auto refused = extract_all(dir / "a", dest);
            ASSERT_FALSE(refused);
            std::string expected = c.message;
            if (kind != Kind::tar_gz)
                std::replace(expected.begin(), expected.end(), '\\', '/');
            EXPECT_EQ(refused.error().render(), expected);
            // Entries unpacked before the refused one stay in place; a failed extraction is not
            // rolled back.
            EXPECT_EQ(read(dest / "good.txt"), "fine");
            EXPECT_FALSE(fs::exists(dest / "after.txt")) << "the extraction stops at the refused entry";
            EXPECT_FALSE(fs::exists(dir / "x" / "evil"));
            EXPECT_FALSE(fs::exists(dir / "evil"));
            // Some cases leave links made before the refusal. weakly_canonical resolves them even
            // when the target does not exist, and rfind from position 0 tests whether the result
            // starts with the destination's path.
            for (const auto& e : fs::recursive_directory_iterator(dest)) {
                if (e.is_symlink()) {
                    EXPECT_EQ(fs::weakly_canonical(e.path()).string().rfind(fs::canonical(dest).string(), 0),
                              0u)
                        << e.path() << " leads out";
                }
            }

            ExtractOptions skip;
            // With skip, the unsafe entry no longer ends the run: the call succeeds and the
            // entries after it are still unpacked.
            skip.unsafe = UnsafeEntry::skip;
            auto skipped = extract_all(dir / "a", dir / "skip", skip);
            ASSERT_TRUE(skipped) << skipped.error().render();
            EXPECT_EQ(read(dir / "skip" / "after.txt"), "after");
            EXPECT_FALSE(fs::exists(dir / "evil"));
        }
    }
}

TEST(Archive, ExtractErrorsNameTheEntry) {
    test::ScratchDir dir;
    write_archive(dir / "a.zip", Kind::zip_deflate, {{"taken", "x"}});
    // The folder is not empty, so a file cannot simply take its place.
    ASSERT_TRUE(fs::create_directories(dir / "out" / "taken" / "inner"));
    auto r = extract_all(dir / "a.zip", dir / "out");
    ASSERT_FALSE(r);
    // The system's error text is preceded by the entry's name.
    EXPECT_EQ(r.error().render(), "taken: Is a directory (os error 21)");
    EXPECT_EQ(tree_of(dir / "out"), (std::vector<std::string>{"taken/", "taken/inner/"}))
        << "no temporary file is left behind";
}

}  // namespace
}  // namespace vtx::archive
