// Library downloads against the fake vendor's repository: digests, the https rule for files without
// one, 16 at once, counted failures, and paths refused before any request.
#include "game/libraries.hpp"

#include <filesystem>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "config/paths.hpp"
#include "integration/game/game_test_support.hpp"

namespace vtx::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::run_task;

class Libraries : public test::GameFilesTest {
  protected:
    // Publishes the bytes and returns an artifact whose digest, size, address and path all agree
    // with them, so a test can spoil one field and know that this field caused the outcome.
    Artifact serve(const std::string& relative, const std::string& bytes) {
        vendor.put_library(relative, bytes);
        return Artifact{digest::sha1_hex(bytes), bytes.size(), vendor.libraries_base() + "/" + relative,
                        relative};
    }
};

TEST_F(Libraries, DigestsAreCheckedExactlyAndNothingIsWrittenOnAMismatch) {
    const Artifact a = serve("x/y/1/y-1.jar", "jar bytes");
    const fs::path target = config::libraries_dir() / "x/y/1/y-1.jar";
    ASSERT_TRUE(run_task(ensure_library(*client, a, target)));
    EXPECT_EQ(*atomic_file::read_file(target), "jar bytes");

    // The same digest in capitals names the same bytes, yet it is refused because the comparison
    // is exact. The error therefore shows two values that differ in letter case alone.
    Artifact upper = a;
    for (char& c : upper.sha1)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const fs::path other = config::libraries_dir() / "x/y/1/other.jar";
    auto refused = run_task(download_library_file(*client, upper.url, upper.sha1, other));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(),
              fmt::format("SHA1 mismatch {}: esperado={} atual={}", a.url, upper.sha1, a.sha1));
    EXPECT_FALSE(fs::exists(other));
    for (const auto& entry : fs::directory_iterator(other.parent_path()))  // no temporary file left
        EXPECT_EQ(entry.path().filename(), "y-1.jar");

    // A file of the right size stays, whatever its content; one of another size is replaced.
    ASSERT_TRUE(atomic_file::write_atomic(target, std::string(a.size, 'z')));
    // Resetting here makes the zero below speak for the next call and not for the first download.
    vendor.reset_counts();
    ASSERT_TRUE(run_task(ensure_library(*client, a, target)));
    EXPECT_EQ(vendor.requests_under("/maven/"), 0u);
    // "short" has 5 bytes where the artifact declares 9, so the size test fails and the file is
    // fetched again.
    ASSERT_TRUE(atomic_file::write_atomic(target, "short"));
    ASSERT_TRUE(run_task(ensure_library(*client, a, target)));
    EXPECT_EQ(*atomic_file::read_file(target), "jar bytes");
}

TEST_F(Libraries, FilesWithoutADigestComeOnlyOverProtectedTransport) {
    auto refused = run_task(download_library_file(*client, "http://repo.example.invalid/a/b.jar",
                                                  std::nullopt, config::libraries_dir() / "a/b.jar"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(),
              "GET http://repo.example.invalid/a/b.jar: arquivo sem SHA-1 só é baixado por https");

    // A loopback address that redirects to a plain remote one is refused at the redirect.
    vendor.server().on("GET", "/maven/redirected.jar", [](const test::TestRequest&) {
        return test::TestResponse::redirect("http://repo.example.invalid/x.jar");
    });
    auto redirected = run_task(download_library_file(*client, vendor.url("/maven/redirected.jar"),
                                                     std::nullopt, config::libraries_dir() / "r.jar"));
    ASSERT_FALSE(redirected);
    EXPECT_FALSE(fs::exists(config::libraries_dir() / "r.jar"));
}

TEST_F(Libraries, DownloadsAreBoundedCountedAndOrdered) {
    test::LogCapture logs{test::kGameLogTargets};
    std::vector<Library> libraries;
    for (int i = 0; i < 40; ++i) {
        const std::string relative = fmt::format("g/lib{}/1/lib{}-1.jar", i, i);
        libraries.push_back(
            Library{.name = fmt::format("g:lib{}:1", i),
                    .downloads = LibraryDownloads{.artifact = serve(relative, fmt::format("lib {}", i))}});
    }
    // Library 3 keeps its digest and path but points at a missing file, so it is selected and then
    // fails. Library 5 is ruled out for linux before any download. That leaves 40 - 1 = 39
    // selected and 39 - 1 = 38 paths.
    libraries[3].downloads->artifact->url = vendor.url("/maven/absent.jar");
    libraries[5].rules = std::vector<Rule>{Rule{"allow", OsRule{"osx", {}, {}}, {}}};
    // The delay keeps requests open long enough to overlap. With instant answers they might finish
    // one after another, and the lower bound on open requests below would fail.
    vendor.set_delay(40ms);
    vendor.reset_counts();
    auto report = run_task(download_libraries(*client, libraries, "linux"));
    EXPECT_EQ(report.selected, 39u);
    EXPECT_EQ(report.failed, 1u);
    ASSERT_EQ(report.paths.size(), 38u);
    EXPECT_EQ(report.paths[0], config::libraries_dir() / "g/lib0/1/lib0-1.jar");
    // The result keeps the order of the input and closes the gap of the failed library: 0, 1, 2,
    // then 4, so index 3 holds lib4.
    EXPECT_EQ(report.paths[3], config::libraries_dir() / "g/lib4/1/lib4-1.jar");
    EXPECT_LE(vendor.max_open_under("/maven/"), kParallelLibraryDownloads);
    EXPECT_GE(vendor.max_open_under("/maven/"), 4u);
    EXPECT_TRUE(logs.has(fmt::format("Baixando 39 libraries (de 40 total) para OS=linux")));
    // One failed library does not end the run; it is logged with its name and address, and a
    // summary line gives the count.
    EXPECT_TRUE(logs.has(fmt::format("Falha ao baixar library g:lib3:1: GET {} status 404 Not Found",
                                     vendor.url("/maven/absent.jar"))));
    EXPECT_TRUE(logs.has("1 erros durante download de libraries"));
}

TEST_F(Libraries, PathsLeavingTheFolderFailBeforeAnyRequest) {
    test::LogCapture logs{test::kGameLogTargets};
    Artifact escaping = serve("ok/ok.jar", "ok");
    // The file is really served and its digest is right, so the path is the sole reason left for a
    // refusal.
    escaping.path = "../../../../escaped.jar";
    // Each library reaches a bad path by another route: the first through the artifact's own path,
    // the second through a name whose parts are all "..", with no artifact to override it, and the
    // third through an absolute path in the classifier chosen for linux.
    std::vector<Library> libraries = {
        Library{.name = "a:b:1", .downloads = LibraryDownloads{.artifact = escaping}},
        Library{.name = "..:..:..", .url = vendor.libraries_base()},
        Library{.name = "c:d:1",
                .downloads =
                    LibraryDownloads{.classifiers =
                                         std::map<std::string, Artifact>{
                                             {"natives-linux",
                                              Artifact{"00", 1, vendor.url("/maven/n.jar"), "/abs/n.jar"}}}},
                .natives = std::map<std::string, std::string>{{"linux", "natives-linux"}}},
    };
    vendor.reset_counts();
    auto report = run_task(download_libraries(*client, libraries, "linux"));
    EXPECT_EQ(report.failed, 3u);
    EXPECT_TRUE(report.paths.empty());
    // The prefix "/" covers the whole server, so this also rules out a request whose result was
    // thrown away afterwards.
    EXPECT_EQ(vendor.requests_under("/"), 0u);
    EXPECT_EQ(logs.count("Caminho de library fora da pasta de libraries"), 3u);
    EXPECT_FALSE(fs::exists(home.path() / "escaped.jar"));
}

}  // namespace
}  // namespace vtx::game
