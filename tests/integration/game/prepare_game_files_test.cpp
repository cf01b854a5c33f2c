// Preparing the two standard versions end to end against the fake vendor, as an installation and
// then a launch do: metadata, client jar, libraries, natives, assets, and the argument lists; the
// launch after the installation asks the vendor only for the libraries that carry no digest.
#include <filesystem>

#include "base/atomic_file.hpp"
#include "config/paths.hpp"
#include "game/arguments.hpp"
#include "game/assets.hpp"
#include "game/forge_merge.hpp"
#include "game/libraries.hpp"
#include "game/natives.hpp"
#include "game/version_fetch.hpp"
#include "integration/game/game_test_support.hpp"

namespace vtx::game {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using test::run_task;

// What one run leaves for the checks: the metadata after merging, and the counts of both
// downloads. The assets part keeps its defaults when the metadata names no asset index.
struct Prepared {
    ClientMeta meta;
    LibrariesReport libraries;
    AssetsReport assets;
};

// Everything after the metadata: what both an installation and a launch run.
asio::awaitable<Result<Prepared>> prepare(http::Client& client, ClientMeta meta, fs::path game_dir) {
    // This comes first because the steps below read the client jar, the libraries and the asset
    // index from the merged metadata.
    merge_forge_version_json(meta, game_dir);
    // Has to finish before meta.asset_index is read further down, where an empty value skips the
    // assets altogether.
    co_await resolve_asset_index(meta, meta.id, client);
    if (meta.downloads && meta.downloads->client) {
        auto jar =
            co_await ensure_library(client, *meta.downloads->client, *config::client_jar_path(meta.id));
        if (!jar)
            co_return fail(jar.error());
    }
    Prepared out;
    // Failed libraries do not stop the run; they are counted in the report, which the tests check.
    // The natives come after this step because they are unpacked from the jars it puts on disk.
    out.libraries = co_await download_libraries(client, meta.libraries, std::string(kOsName));
    if (auto natives = extract_natives(meta.libraries, meta.id); !natives)
        co_return fail(natives.error());
    if (meta.asset_index) {
        auto index = co_await load_asset_index(client, *meta.asset_index);
        if (!index)
            co_return fail(index.error());
        out.assets = co_await download_assets(client, std::move(*index));
    }
    // Moved last, since the natives and the asset index above still read from it.
    out.meta = std::move(meta);
    co_return out;
}

// The version and the folder are taken by value, so the coroutine owns them across its suspensions
// even when the caller passed temporaries. A failing step returns its error at once and the later
// ones do not run.
asio::awaitable<Result<Prepared>> install(http::Client& client, std::string version, fs::path game_dir) {
    auto manifest = co_await load_version_manifest(client);
    if (!manifest)
        co_return fail(manifest.error());
    // The entry points into the manifest, which therefore has to stay alive until the metadata has
    // been fetched with the entry's address and digest.
    const VersionEntry* entry = find_version(*manifest, version);
    if (entry == nullptr)
        co_return failf("versão {} não encontrada", version);
    auto meta = co_await fetch_client_meta(client, entry->url, entry->sha1);
    if (!meta)
        co_return fail(meta.error());
    co_return co_await prepare(client, std::move(*meta), std::move(game_dir));
}

class PrepareGameFiles : public test::GameFilesTest {
  protected:
    // The values are fixed and easy to recognise, so the argument lists can be compared whole. The
    // class path and natives folder are plain words because nothing is started with them.
    TemplateVars vars(const ClientMeta& meta) {
        return make_template_vars(
            TemplateInputs{.player_name = "Steve",
                           .player_uuid = "069a79f4-44e9-4726-a5be-fca90e38aaf5",
                           .access_token = "secret",
                           .version_id = meta.id,
                           .asset_index_id = meta.asset_index ? meta.asset_index->id : "",
                           .game_directory = (home.path() / "game dir").string(),
                           .assets_root = config::assets_dir().string(),
                           .classpath = "cp",
                           .natives_directory = "nat"});
    }
    // The space in the name is deliberate: the path must come out as one argument, not two.
    fs::path game_dir() { return home.path() / "game dir"; }
};

TEST_F(PrepareGameFiles, LegacyVersionFillsEveryFolderAndTheLaunchFetchesOnlyDigestlessLibraries) {
    auto installed = run_task(install(*client, "1.7.10", game_dir()));
    ASSERT_TRUE(installed) << installed.error().render();
    EXPECT_EQ(installed->libraries.selected, 3u);  // the macOS-only library is left out
    EXPECT_EQ(installed->libraries.failed, 0u);
    EXPECT_EQ(installed->assets.total, 40u);
    EXPECT_EQ(installed->assets.missing, 0u);

    const fs::path libs = config::libraries_dir();
    EXPECT_TRUE(fs::exists(config::versions_dir() / "manifest.json"));
    // The version file is kept exactly as the vendor sent it; the launch below reads this copy
    // instead of asking again.
    EXPECT_EQ(*atomic_file::read_file(config::versions_dir() / "1.7.10.json"), vendor.version_json("1.7.10"));
    EXPECT_EQ(*atomic_file::read_file(*config::client_jar_path("1.7.10")),
              vendor.content("/jars/1.7.10/client.jar"));
    EXPECT_TRUE(fs::exists(libs / "com/mojang/realms/1.3.5/realms-1.3.5.jar"));
    EXPECT_TRUE(fs::exists(libs / "com/example/nodigest/2.0/nodigest-2.0.jar"));
    // Of the classifier jars, the one for this system is fetched and the windows one is not,
    // although the metadata covers both.
    EXPECT_TRUE(
        fs::exists(libs / "org/lwjgl/lwjgl/lwjgl-platform/2.9.1/lwjgl-platform-2.9.1-natives-linux.jar"));
    EXPECT_FALSE(
        fs::exists(libs / "org/lwjgl/lwjgl/lwjgl-platform/2.9.1/lwjgl-platform-2.9.1-natives-windows.jar"));
    EXPECT_FALSE(fs::exists(libs / "ca"));
    const fs::path natives = *config::natives_dir("1.7.10");
    EXPECT_TRUE(fs::exists(natives / "liblwjgl64.so"));
    EXPECT_TRUE(fs::exists(natives / "libopenal64.so"));
    EXPECT_FALSE(fs::exists(natives / "MANIFEST.MF"));
    EXPECT_TRUE(fs::exists(config::assets_dir() / "indexes" / "1.7.10.json"));
    // Three libraries were selected and none failed, yet two paths come back, so this list must
    // not be read as a count of the downloads.
    EXPECT_EQ(installed->libraries.paths.size(), 2u);

    // The launch: the cached metadata, and nothing fetched but the library without a digest.
    vendor.reset_counts();
    // Takes no client, so the metadata can come from the disk alone.
    auto cached = read_cached_client_meta("1.7.10");
    ASSERT_TRUE(cached) << cached.error().render();
    auto launched = run_task(prepare(*client, std::move(*cached), game_dir()));
    ASSERT_TRUE(launched) << launched.error().render();
    // Comparing the complete list of paths, and not a count, means that a repeated request for the
    // client jar, the index or an asset would show up by name.
    EXPECT_EQ(vendor.paths_under("/"),
              std::vector<std::string>{"/maven/com/example/nodigest/2.0/nodigest-2.0.jar"});

    const TemplateVars v = vars(launched->meta);
    // The player's id goes in with hyphens and comes out without them: 069a79f4-44e9-... becomes
    // 069a79f444e9.... The user properties and the user type are not among the inputs; they are
    // filled in along the way.
    EXPECT_EQ(collect_game_arguments(launched->meta, v),
              (std::vector<std::string>{"--username", "Steve", "--version", "1.7.10", "--gameDir",
                                        game_dir().string(), "--assetsDir", config::assets_dir().string(),
                                        "--assetIndex", "1.7.10", "--uuid",
                                        "063369d4c98bb926ac9626115ecc4fad", "--accessToken", "secret",
                                        "--userProperties", "{}", "--userType", "mojang"}));
    // This version's metadata yields no arguments for the virtual machine, and the function adds
    // none of its own.
    EXPECT_TRUE(collect_jvm_arguments(launched->meta, v).empty());
}

TEST_F(PrepareGameFiles, ModernVersionWithTheVendorsConditionalArguments) {
    auto installed = run_task(install(*client, "1.20.1", game_dir()));
    ASSERT_TRUE(installed) << installed.error().render();
    EXPECT_EQ(installed->libraries.selected, 2u);  // lwjgl and its linux natives
    EXPECT_EQ(installed->libraries.failed, 0u);
    EXPECT_EQ(installed->assets.total, 60u);
    EXPECT_TRUE(fs::exists(config::libraries_dir() / "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"));
    EXPECT_FALSE(
        fs::exists(config::libraries_dir() / "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar"));
    EXPECT_TRUE(fs::exists(*config::natives_dir("1.20.1")));
    // The index file is named after the index's own id, "5" here, and not after the version; in
    // the older version the two happen to be equal.
    EXPECT_TRUE(fs::exists(config::assets_dir() / "indexes" / "5.json"));

    vendor.reset_counts();
    auto launched = run_task(prepare(*client, *read_cached_client_meta("1.20.1"), game_dir()));
    ASSERT_TRUE(launched);
    // Zero this time, where the older version still needed one request: no library here has to be
    // fetched again.
    EXPECT_EQ(vendor.requests_under("/"), 0u);

    const TemplateVars v = vars(launched->meta);
    const auto game = collect_game_arguments(launched->meta, v);
    // Positions 8 and 9 are the fifth flag and its value, which ties the index id to its flag
    // instead of finding "5" somewhere in the list.
    EXPECT_EQ(std::vector<std::string>(game.begin() + 8, game.begin() + 10),
              (std::vector<std::string>{"--assetIndex", "5"}));
    // Reaching the end means the argument is absent: the conditions for the demo mode and the
    // window size are not met by these inputs.
    EXPECT_EQ(std::find(game.begin(), game.end(), "--demo"), game.end());
    EXPECT_EQ(std::find(game.begin(), game.end(), "--width"), game.end());
    EXPECT_NE(std::find(game.begin(), game.end(), "${clientid}"), game.end());  // no value: left as written
    EXPECT_EQ(collect_jvm_arguments(launched->meta, v),
              (std::vector<std::string>{"-Djava.library.path=nat", "-Dminecraft.launcher.brand=Vantorix",
                                        "-Dminecraft.launcher.version=2.0.11", "-cp", "cp"}));
    // The same metadata asked for windows begins with an argument that the list above lacks, so
    // the conditions follow the system passed in and not the one the test runs on.
    EXPECT_EQ(collect_jvm_arguments(launched->meta, v, "windows").front(),
              "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump");
}

TEST_F(PrepareGameFiles, APathEscapingVersionIdIsRefusedBeforeAnyRequest) {
    vendor.reset_counts();
    auto refused = read_cached_client_meta("../../etc/passwd");
    ASSERT_FALSE(refused);
    // Each function has to refuse such an id by itself, since each one turns it into a path and
    // can be called without the others.
    EXPECT_FALSE(config::client_jar_path("../x"));
    EXPECT_FALSE(extract_natives({}, "..", kOsName));
    EXPECT_EQ(vendor.requests_under("/"), 0u);
}

}  // namespace
}  // namespace vtx::game
