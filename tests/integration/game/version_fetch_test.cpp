// The version manifest and version JSON fetches against the fake vendor: their cache files, their
// failure texts, the manifest's SHA-1 check, and ids that must not name a path.
#include "game/version_fetch.hpp"

#include <filesystem>

#include "base/atomic_file.hpp"
#include "config/paths.hpp"
#include "integration/game/game_test_support.hpp"

namespace vtx::game {
namespace {

namespace fs = std::filesystem;
using test::run_task;

// Fetches the version manifest and the metadata of single versions from a fake vendor, and checks
// both the parsed results and the files left in the versions folder. Data runs from the manifest
// through `find_version`, whose entry gives the address and digest, into `fetch_client_meta`, and
// from the kept file back through `read_cached_client_meta`. The failure steps change the vendor's
// answers midway, so their order matters: a good copy is stored first, and each later answer is
// judged by what it does to that copy.
class VersionFetch : public test::GameFilesTest {};

TEST_F(VersionFetch, ManifestIsCachedRawAndParsed) {
    test::LogCapture logs{test::kGameLogTargets};
    auto manifest = run_task(load_version_manifest(*client));
    ASSERT_TRUE(manifest) << manifest.error().render();
    ASSERT_EQ(manifest->versions.size(), 2u);
    const VersionEntry* entry = find_version(*manifest, "1.7.10");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->url, vendor.url("/v/1.7.10.json"));
    // Ids must match whole. "1.7.1" is the beginning of "1.7.10", so a prefix search would wrongly
    // find an entry here.
    EXPECT_EQ(find_version(*manifest, "1.7.1"), nullptr);
    EXPECT_TRUE(entry->sha1);
    auto cached = atomic_file::read_file(config::versions_dir() / "manifest.json");
    ASSERT_TRUE(cached);
    EXPECT_NE(cached->find("\"complianceLevel\""), std::string::npos);
    EXPECT_TRUE(logs.has("Version manifest carregado: 2 versões"));
}

TEST_F(VersionFetch, ManifestFailures) {
    ASSERT_TRUE(run_task(load_version_manifest(*client)));
    const fs::path cache = config::versions_dir() / "manifest.json";
    const std::string good = *atomic_file::read_file(cache);

    vendor.server().on("GET", "/mc/game/version_manifest_v2.json",
                       [](const test::TestRequest&) { return test::TestResponse::text("busy", 503); });
    auto unavailable = run_task(load_version_manifest(*client));
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().render(),
              fmt::format("GET {} retornou status 503 Service Unavailable", vendor.manifest_url()));
    // The status is judged before anything is written, so a 503 leaves the good copy as it was.
    EXPECT_EQ(*atomic_file::read_file(cache), good);

    vendor.server().on("GET", "/mc/game/version_manifest_v2.json", [](const test::TestRequest&) {
        return test::TestResponse::text("<html>maintenance</html>");
    });
    auto html = run_task(load_version_manifest(*client));
    ASSERT_FALSE(html);
    EXPECT_TRUE(html.error().render().starts_with("Parse manifest: ")) << html.error().render();
    // A 200 answer is written before it is parsed, so a page that is not JSON does replace the
    // good manifest. The version metadata below works the other way round.
    EXPECT_EQ(*atomic_file::read_file(cache), "<html>maintenance</html>");

    // This body is well-formed JSON with a complete `latest`, so the error can come only from the
    // one version entry, which has `time` but no `releaseTime`.
    vendor.server().on("GET", "/mc/game/version_manifest_v2.json", [](const test::TestRequest&) {
        return test::TestResponse::json(R"({"latest": {"release": "a", "snapshot": "b"},
            "versions": [{"id": "a", "type": "release", "url": "u", "time": "t"}]})");
    });
    auto incomplete = run_task(load_version_manifest(*client));
    ASSERT_FALSE(incomplete);
    EXPECT_NE(incomplete.error().render().find("missing field `releaseTime`"), std::string::npos);

    // The address is taken while the server lives and used after the block has destroyed it, so
    // nothing answers there and the request itself fails, before any status exists.
    std::string closed;
    {
        test::HttpServer gone;
        closed = gone.url("/manifest.json");
    }
    test::EnvVar nowhere(config::kOutsideUrlsVariable.data(),
                         fmt::format(R"({{"version_manifest": "{}"}})", closed));
    auto unreachable = run_task(load_version_manifest(*client));
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().render().starts_with(fmt::format("GET {}: ", closed)))
        << unreachable.error().render();
}

TEST_F(VersionFetch, ClientMetaIsVerifiedCachedAndReadBack) {
    auto manifest = run_task(load_version_manifest(*client));
    ASSERT_TRUE(manifest);
    const VersionEntry& entry = *find_version(*manifest, "1.20.1");
    auto meta = run_task(fetch_client_meta(*client, entry.url, entry.sha1));
    ASSERT_TRUE(meta) << meta.error().render();
    EXPECT_EQ(meta->id, "1.20.1");
    EXPECT_EQ(*atomic_file::read_file(config::versions_dir() / "1.20.1.json"), vendor.version_json("1.20.1"));
    auto cached = read_cached_client_meta("1.20.1");
    ASSERT_TRUE(cached) << cached.error().render();
    EXPECT_EQ(*cached, *meta);

    // A body that is not the one the manifest vouches for is refused before it is kept.
    vendor.put("/v/1.20.1.json", R"({"id": "1.20.1", "mainClass": "evil.Main"})");
    // The entry still holds the digest from the manifest fetched before the body was swapped, so
    // the new body cannot match it.
    auto tampered = run_task(fetch_client_meta(*client, entry.url, entry.sha1));
    ASSERT_FALSE(tampered);
    EXPECT_TRUE(tampered.error().render().starts_with("SHA1 do client meta não confere"))
        << tampered.error().render();
    EXPECT_EQ(*atomic_file::read_file(config::versions_dir() / "1.20.1.json"), vendor.version_json("1.20.1"));

    // Without a digest, a body that does not parse leaves the older copy as it was.
    vendor.put("/v/1.20.1.json", R"({"id": "1.20.1", "libraries": [{}]})");
    // With no digest passed, parsing is the one check left. The empty library object lacks `name`,
    // and the parse comes before the write, so the file keeps the first body.
    auto broken = run_task(fetch_client_meta(*client, entry.url));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().render().starts_with("Parse client meta: missing field `name`"));
    EXPECT_EQ(*atomic_file::read_file(config::versions_dir() / "1.20.1.json"), vendor.version_json("1.20.1"));
}

TEST_F(VersionFetch, IdsThatAreNotPlainNamesNameNoFile) {
    test::LogCapture logs{test::kGameLogTargets};
    vendor.put("/v/empty.json", R"({"mainClass": "M"})");
    auto empty = run_task(fetch_client_meta(*client, vendor.url("/v/empty.json")));
    ASSERT_TRUE(empty);
    // Metadata without an id gives no file name, so nothing is kept. The folder's existence is
    // tested first because `is_empty` throws on a missing path.
    EXPECT_TRUE(!fs::exists(config::versions_dir()) || fs::is_empty(config::versions_dir()));

    vendor.put("/v/evil.json", R"({"id": "../../evil"})");
    auto evil = run_task(fetch_client_meta(*client, vendor.url("/v/evil.json")));
    ASSERT_TRUE(evil);  // the metadata is still usable; only its copy is not kept
    EXPECT_FALSE(fs::exists(config::internal_dir() / "evil.json"));
    EXPECT_FALSE(fs::exists(home.data() / "evil.json"));
    EXPECT_TRUE(logs.has("Falha ao gravar cache do client meta: "));

    auto never = read_cached_client_meta("1.12.2");
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().render(), fmt::format("Ler {}: No such file or directory (os error 2)",
                                                  (config::versions_dir() / "1.12.2.json").string()));
    // Reading follows the same rule as writing: an id that climbs out of the versions folder gives
    // an error.
    EXPECT_FALSE(read_cached_client_meta("../settings"));

    // No step of this test has kept a file so far, so the folder may not exist yet. The lone brace
    // then makes a file that can be read but not parsed, which tells "Parse cache: " apart from
    // the "Ler" error above.
    ASSERT_TRUE(atomic_file::create_dirs(config::versions_dir()));
    ASSERT_TRUE(atomic_file::write_atomic(config::versions_dir() / "bad.json", "{"));
    EXPECT_TRUE(read_cached_client_meta("bad").error().render().starts_with("Parse cache: "));
}

}  // namespace
}  // namespace vtx::game
