// The managed Java 8 runtime installed from a fake runtime API serving real archives with a stub java.
#include "game/managed_jre.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/runtime.hpp"
#include "config/outside_urls.hpp"
#include "game/java.hpp"
#include "support/fake_runtime_api.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace vtx::game {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::ArchiveItem;
using test::ArchiveKind;
using test::FakeRuntimeApi;
using Type = ArchiveItem::Type;

class ManagedJre : public ::testing::Test {
  protected:
    // Runs the coroutine on the shared executor and blocks the test thread until it ends. After 60
    // seconds the process is aborted instead of returning, because a return would let the
    // fixture's members be destroyed while the coroutine may still be using them.
    Result<void> ensure() {
        auto future = asio::co_spawn(runtime::executor(), ensure_managed_jre8(*client_), asio::use_future);
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the installation did not end";
            std::abort();
        }
        return future.get();
    }

    // A runtime folder left by an earlier installation whose java no longer answers.
    void leave_broken_runtime() {
        // The bin folder stays empty, so the probe finds no java to run. The marker tells later
        // whether this folder was kept or replaced.
        fs::create_directories(managed_jre8_dir() / "bin");
        std::ofstream(managed_jre8_dir() / "marker") << "old";
    }
    // Both halves are needed: the marker shows that the old folder is still there, and the failing
    // probe shows that no working java was put into it.
    [[nodiscard]] bool old_runtime_in_place() const {
        return fs::exists(managed_jre8_dir() / "marker") && !probe_managed_jre8();
    }

    // The order of these members matters. The variable takes its value from the fake API, so the
    // API must be built before it; destruction runs the other way, and the client goes before the
    // server it talks to.
    test::TempHome home_;
    FakeRuntimeApi api_;
    test::EnvVar urls_{config::kOutsideUrlsVariable.data(), api_.outside_urls()};
    std::shared_ptr<http::Client> client_ = *http::Client::create({.user_agent = "Vantorix/test"});
};

TEST_F(ManagedJre, InstallsTheRuntimeWhichThenWinsForOldGameVersions) {
    // A first folder without a java: the home is the folder that has one.
    std::vector<ArchiveItem> items{{"a-docs/", "", Type::directory}, {"a-docs/README", "docs"}};
    auto jre = test::stub_jre_items();
    // The folder without a java comes first in the archive, so taking the first folder found would
    // choose the wrong home.
    items.insert(items.end(), jre.begin(), jre.end());
    api_.serve_archive(test::make_archive(ArchiveKind::tar_gz, items));
    leave_broken_runtime();

    auto installed = ensure();
    ASSERT_TRUE(installed) << installed.error().render();

    const auto requests = api_.server().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, FakeRuntimeApi::kAssetsPath);
    EXPECT_EQ(requests[0].query, "os=linux&architecture=x64&image_type=jre");

    const fs::path java = managed_jre8_dir() / "bin" / "java";
    // The executable bit has to survive unpacking and the move into place, or the probe below
    // could not start this java.
    EXPECT_NE(fs::status(java).permissions() & fs::perms::owner_exec, fs::perms::none) << "mode kept";
    // The link must arrive as a link with its relative target unchanged. Placing the runtime with
    // copy_dir_recursive would turn it into an ordinary file, as the last test shows.
    EXPECT_EQ(fs::read_symlink(managed_jre8_dir() / "lib/amd64/server/libjsig.so"), "../libjsig.so");
    EXPECT_FALSE(fs::exists(managed_jre8_dir() / "marker")) << "the broken runtime was replaced";
    EXPECT_FALSE(fs::exists(jre8_staging_dir()));
    // The managed folder must be the sole entry here, so neither a staging folder nor a set-aside
    // copy of the broken runtime may remain. The empty braces stand for the end iterator.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(home_.data() / "runtime"), {}),
              std::vector<fs::path>{managed_jre8_dir()});

    const auto managed = probe_managed_jre8();
    ASSERT_TRUE(managed);
    EXPECT_EQ(*managed, (JavaCandidate{java, "1.8.0_392", 8, "vtx-runtime"}));
    EXPECT_EQ(java_score(*managed, required_java_major("1.7.10")), 15392);
    // Against every real Java of this machine as well.
    EXPECT_EQ(best_java_for("1.7.10"), managed);

    // An answering runtime costs no request.
    const auto before = api_.server().request_count();
    ASSERT_TRUE(ensure());
    EXPECT_EQ(api_.server().request_count(), before);
}

TEST_F(ManagedJre, RefusedArchivesLeaveTheOldRuntimeInPlace) {
    const std::string jre = test::make_archive(ArchiveKind::tar_gz, test::stub_jre_items());
    // Each extra item follows a complete runtime, so without it the archive would install. For
    // "link out", the target is resolved from the link's folder: one ".." reaches
    // jdk8u392-b08-jre, the second the destination, and the third leaves it. In "nested
    // traversal", the first ".." cancels the leading folder and the second steps out.
    struct Case {
        // More than a label for the trace: the loop compares it with "no home" to choose which
        // archive to build.
        std::string name;
        std::vector<ArchiveItem> extra;  // added after a complete runtime
        std::string error_prefix;
    } cases[] = {
        {"traversal", {{"../evil", "x"}}, "extrair JRE8 tar.gz: unsafe path in archive: ../evil"},
        {"nested traversal",
         {{"jdk8u392-b08-jre/../../evil", "x"}},
         "extrair JRE8 tar.gz: unsafe path in archive"},
        {"absolute", {{"/tmp/vtx-evil", "x"}}, "extrair JRE8 tar.gz: unsafe path in archive: /tmp/vtx-evil"},
        {"link out",
         {{"jdk8u392-b08-jre/lib/up", "", Type::symlink, "../../.."}},
         "extrair JRE8 tar.gz: link leaves the destination"},
        {"hard link out",
         {{"jdk8u392-b08-jre/lib/passwd", "", Type::hardlink, "../../../../etc/passwd"}},
         "extrair JRE8 tar.gz: link leaves the destination"},
        {"no home", {}, "Nao foi possivel localizar HOME do JRE extraido"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        leave_broken_runtime();
        std::vector<ArchiveItem> items;
        if (c.name == "no home") {
            // bin/java at the top of the archive: no home folder one level down.
            items = {{"bin/java", "#!/bin/sh\n", Type::file, "", 0755},
                     {"lib/rt.jar", test::incompressible_bytes(5'100'000)}};
        } else {
            items = test::stub_jre_items();
            items.insert(items.end(), c.extra.begin(), c.extra.end());
        }
        api_.serve_archive(test::make_archive(ArchiveKind::tar_gz, items));
        auto refused = ensure();
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().render().starts_with(c.error_prefix)) << refused.error().render();
        EXPECT_TRUE(old_runtime_in_place());
        // These are places where the escaping entries could land. A refusal that came after
        // writing the file would pass the error check but fail here.
        EXPECT_FALSE(fs::exists(home_.data() / "runtime" / "evil"));
        EXPECT_FALSE(fs::exists(home_.data() / "evil"));
        EXPECT_FALSE(fs::exists("/tmp/vtx-evil"));
    }

    // A wrong digest: nothing is unpacked.
    leave_broken_runtime();
    api_.serve_archive(jre, std::string(64, 'A'));
    auto refused = ensure();
    ASSERT_FALSE(refused);
    // The digest was served as 64 capital A's and is reported in lower case, so it is normalised
    // before the comparison. The obtained value is that of the whole archive, not of its contents.
    EXPECT_EQ(refused.error().render(), fmt::format("SHA-256 do JRE8 invalido (esperado {}, obtido {})",
                                                    std::string(64, 'a'), digest::sha256_hex(jre)));
    EXPECT_TRUE(old_runtime_in_place());

    // The digest the API gives is read in either letter case; without one the size is all there is.
    for (std::optional<std::string> checksum :
         {std::optional(digest::sha256_hex(jre)), std::optional<std::string>()}) {
        if (checksum)
            for (char& ch : *checksum)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // An answering runtime makes the next call return without a download, so the second pass,
        // the one without a digest, would otherwise test nothing.
        fs::remove_all(managed_jre8_dir());
        api_.serve_archive(jre, checksum);
        auto installed = ensure();
        EXPECT_TRUE(installed) << installed.error().render();
    }
}

TEST_F(ManagedJre, ApiAndDownloadFailuresAreNamed) {
    struct Case {
        std::string name;
        // Kept as a function so that the fake API is set up when the case's turn comes; each one
        // replaces the answers left by the case before it.
        std::function<void()> setup;
        std::string error;  // the whole text, or its start when it ends in "*"
    };
    // One byte below the minimum, 4999999 in all. The last case adds a single "x" to reach
    // 5000000, which passes the size test and then fails as an archive.
    const std::string almost(kMinJreArchiveBytes - 1, 'x');
    const Case cases[] = {
        {"empty list", [&] { api_.answer_assets(test::TestResponse::json("[]")); },
         "Adoptium API sem asset JRE8"},
        {"status", [&] { api_.answer_assets(test::TestResponse::text("down", 503)); },
         "Adoptium API HTTP: HTTP 503"},
        {"not json", [&] { api_.answer_assets(test::TestResponse::json("{\"binary\":1}")); },
         "Adoptium API JSON: *"},
        {"no link", [&] { api_.answer_assets(test::TestResponse::json(R"([{"binary":{"package":{}}}])")); },
         "Adoptium API JSON: *"},
        {"plain http elsewhere",
         [&] {
             api_.answer_assets(test::TestResponse::json(
                 R"([{"binary":{"package":{"link":"http://example.com/jre.tar.gz"}}}])"));
         },
         "Endereço do JRE8 recusado (use https): http://example.com/jre.tar.gz"},
        {"archive missing",
         [&] {
             api_.serve_archive("", std::nullopt);
             // Registered after serve_archive so that it decides the answer for this path. The
             // asset list still works, and the failure belongs to the download alone.
             api_.server().on("GET", "/archive/OpenJDK8U-jre_x64_linux_hotspot_8u392b08.tar.gz",
                              [](const test::TestRequest&) { return test::TestResponse::text("gone", 404); });
         },
         "HTTP JRE8: HTTP 404"},
        {"too small", [&] { api_.serve_archive(almost); }, "JRE8 baixado suspeito (4999999 bytes)"},
        // Exactly the minimum passes the size test; ".ZIP" in capitals is read as a tar.gz.
        {"upper-case zip", [&] { api_.serve_archive(almost + "x", std::nullopt, "/archive/jre8.ZIP"); },
         "extrair JRE8 tar.gz: *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        leave_broken_runtime();
        c.setup();
        auto failed = ensure();
        ASSERT_FALSE(failed);
        const std::string text = failed.error().render();
        // A trailing "*" is cut off and the rest compared as a prefix, which keeps the parser's or
        // unpacker's own wording out of the test.
        if (c.error.ends_with('*')) {
            EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 1))) << text;
        } else {
            EXPECT_EQ(text, c.error);
        }
        EXPECT_TRUE(old_runtime_in_place());
    }
}

TEST_F(ManagedJre, ZipArchivesSkipEscapingNames) {
    auto items = test::stub_jre_items("jdk8u392-b08-jre", 5'100'000);
    // This relies on the link being the last of the stub items; an item added after it would be
    // dropped in its place.
    items.pop_back();  // zips make no links
    items.push_back({"../evil", "x"});
    items.push_back({"/tmp/vtx-evil-zip", "x"});
    // The lower-case ending selects the zip reader. Unlike the tar.gz reader, which refuses the
    // whole archive for one escaping name, it passes over such entries and the installation
    // succeeds.
    api_.serve_archive(test::make_archive(ArchiveKind::zip, items), std::nullopt, "/archive/jre8.zip");
    auto installed = ensure();
    ASSERT_TRUE(installed) << installed.error().render();
    EXPECT_EQ(probe_managed_jre8()->version, "1.8.0_392");
    EXPECT_FALSE(fs::exists(home_.data() / "runtime" / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/vtx-evil-zip"));
}

TEST(ManagedJreFiles, CopyAndHomeSearch) {
    test::ScratchDir dir;
    fs::create_directories(dir / "from" / "a" / "b");
    std::ofstream(dir / "from" / "a" / "b" / "f") << "deep";
    std::ofstream(dir / "from" / "top") << "top";
    fs::create_symlink("top", dir / "from" / "link");
    fs::create_directories(dir / "to");
    // The destination already exists and holds a file of the same name, so the copy has to merge
    // into the folder and overwrite.
    std::ofstream(dir / "to" / "top") << "old";
    ASSERT_TRUE(copy_dir_recursive(dir / "from", dir / "to"));
    EXPECT_EQ(*atomic_file::read_file(dir / "to" / "a" / "b" / "f"), "deep");
    EXPECT_EQ(*atomic_file::read_file(dir / "to" / "top"), "top");
    EXPECT_FALSE(fs::is_symlink(dir / "to" / "link")) << "copied as a file";
    EXPECT_EQ(*atomic_file::read_file(dir / "to" / "link"), "top");
    EXPECT_FALSE(copy_dir_recursive(dir / "missing", dir / "to2"));

    EXPECT_EQ(find_jre_home(dir / "missing"), std::nullopt);
    // The scratch folder has subfolders by now, but none with a bin/java, which gives the same
    // empty result as a missing folder.
    EXPECT_EQ(find_jre_home(dir.path()), std::nullopt);
    fs::create_directories(dir / "z-jre" / "bin");
    // An empty file is enough: the search looks for a regular file and does not run it.
    std::ofstream(dir / "z-jre" / "bin" / "java") << "";
    fs::create_directories(dir / "b-jre" / "bin" / "java");  // a folder, not a file
    EXPECT_EQ(find_jre_home(dir.path()), dir / "z-jre");
}

}  // namespace
}  // namespace vtx::game
