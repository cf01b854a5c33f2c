// The loader's version.json laid over the vanilla metadata, the asset index borrowed from the
// vendor's metadata of the same game version, and the class path found where the downloads put
// the jars.
#include "game/forge_merge.hpp"

#include <filesystem>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "config/paths.hpp"
#include "game/libraries.hpp"
#include "integration/game/game_test_support.hpp"

namespace vtx::game {
namespace {

namespace fs = std::filesystem;
using test::run_task;

// Adds a pack folder inside the temporary home and a builder for vanilla metadata to the shared
// vendor and client.
class CompleteMeta : public test::GameFilesTest {
  protected:
    // Each call replaces the previous file. A failed ASSERT leaves only this helper, not the
    // calling test, and needs the void return type.
    void write_loader(const std::string& text) {
        ASSERT_TRUE(atomic_file::create_dirs(game_dir() / "bin"));
        ASSERT_TRUE(atomic_file::write_atomic(game_dir() / "bin" / "version.json", text));
    }
    fs::path game_dir() { return home.path() / "pack" / ".minecraft"; }
    // Sets both the old argument string and the newer argument lists, so a merge shows which of
    // them it replaced. The asset index stays unset, and numbered library names make their order
    // visible.
    static ClientMeta vanilla(std::size_t libraries) {
        ClientMeta meta;
        meta.id = "1.7.10";
        meta.main_class = "net.minecraft.client.main.Main";
        meta.minecraft_arguments = "--username ${auth_player_name}";
        meta.arguments = Arguments{.game = {Argument{std::string("--vanilla")}}};
        for (std::size_t i = 0; i < libraries; ++i)
            meta.libraries.push_back(Library{.name = fmt::format("vanilla:lib{}:1", i)});
        return meta;
    }
};

TEST_F(CompleteMeta, LoaderFileIsLaidOverTheVanillaMetadata) {
    test::LogCapture logs{test::kGameLogTargets};
    ClientMeta meta = vanilla(40);
    // The whole struct is compared with this copy, so a change to any compared field by a merge
    // that should do nothing is noticed.
    const ClientMeta before = meta;
    merge_forge_version_json(meta, game_dir());  // no file
    EXPECT_EQ(meta, before);
    EXPECT_TRUE(logs.lines().empty());

    // The JSON is well formed, but a library without a name makes the file unusable as a whole:
    // nothing of it is merged, not even its id.
    write_loader(R"({"id": "forge", "libraries": [{}]})");
    merge_forge_version_json(meta, game_dir());
    EXPECT_EQ(meta, before);
    EXPECT_TRUE(logs.has("Falha ao parsear version.json, ignorando-o."));

    write_loader(R"({"id": "1.7.10-Forge", "mainClass": "", "minecraftArguments": "--tweakClass cpw.Tweaker",
        "assetIndex": {"id": "x", "sha1": "s", "size": 1, "url": "u"},
        "libraries": [{"name": "net.minecraftforge:forge:1"}, {"name": "f:b:1"}, {"name": "f:c:1"}]})");
    merge_forge_version_json(meta, game_dir());
    EXPECT_TRUE(logs.has("Mesclando version.json (Forge) com client_meta..."));
    EXPECT_EQ(meta.main_class, "net.minecraft.client.main.Main");
    EXPECT_EQ(meta.minecraft_arguments, "--tweakClass cpw.Tweaker");
    EXPECT_EQ(meta.arguments, before.arguments);
    // The loader's own asset index is not taken over. The field stays empty and is left for
    // resolve_asset_index to fill.
    EXPECT_FALSE(meta.asset_index);
    EXPECT_EQ(meta.id, "1.7.10");
    // Three loader libraries go in front of the 40 vanilla ones, which gives 43. Indexes 0 to 2
    // are the loader's, and vanilla number n moves to n + 3, so lib39 ends up at 42.
    ASSERT_EQ(meta.libraries.size(), 43u);
    EXPECT_EQ(meta.libraries[0].name, "net.minecraftforge:forge:1");
    EXPECT_EQ(meta.libraries[3].name, "vanilla:lib0:1");
    EXPECT_EQ(meta.libraries[42].name, "vanilla:lib39:1");

    ClientMeta modern = vanilla(1);
    write_loader(R"({"mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
        "arguments": {"game": ["--launchTarget", "forgeclient"]}})");
    merge_forge_version_json(modern, game_dir());
    EXPECT_EQ(modern.main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
    // Vanilla had one game argument and the loader brings two. A size of two shows that the list
    // was replaced, as appending would give three.
    EXPECT_EQ(modern.arguments->game.size(), 2u);
    // The file has no minecraftArguments, so the old string stays beside the new lists.
    EXPECT_EQ(modern.minecraft_arguments, "--username ${auth_player_name}");
}

TEST_F(CompleteMeta, AMissingAssetIndexIsBorrowedFromTheVendor) {
    test::LogCapture logs{test::kGameLogTargets};
    ClientMeta meta = vanilla(0);
    // The id differs from the game version on purpose: the lookup has to go by the version passed
    // in, since the vendor does not know this id.
    meta.id = "1.7.10-pack";
    run_task(resolve_asset_index(meta, "1.7.10", *client));
    ASSERT_TRUE(meta.asset_index);
    EXPECT_EQ(meta.asset_index->id, "1.7.10");
    EXPECT_EQ(meta.asset_index->url, vendor.url("/indexes/1.7.10.json"));
    // Only the asset index is borrowed, and the rest of the vendor's metadata is not merged in.
    EXPECT_TRUE(meta.libraries.empty());
    EXPECT_TRUE(logs.has("Manifest não possui assetIndex. Buscando do Mojang para mc_version=1.7.10..."));

    // Present: no request at all.
    vendor.reset_counts();
    run_task(resolve_asset_index(meta, "1.7.10", *client));
    // The prefix matches every path, so even a request for the version manifest would be counted.
    EXPECT_EQ(vendor.requests_under("/"), 0u);

    // A version the manifest does not list, or a version JSON that differs from its digest: still
    // no asset index, and no error.
    ClientMeta unknown = vanilla(0);
    run_task(resolve_asset_index(unknown, "1.7.1", *client));
    EXPECT_FALSE(unknown.asset_index);
    // Only the version JSON is replaced here. The manifest still lists the digest of the earlier
    // body, so the index named in this one must not be accepted.
    vendor.put("/v/1.20.1.json",
               R"({"id": "1.20.1", "assetIndex": {"id": "evil", "sha1": "s", "size": 1, "url": "u"}})");
    ClientMeta tampered = vanilla(0);
    run_task(resolve_asset_index(tampered, "1.20.1", *client));
    EXPECT_FALSE(tampered.asset_index);
}

// Downloading and building the class path work out each jar's place separately, so the test holds
// both to the same list of paths.
TEST_F(CompleteMeta, ClassPathTakesEachJarWhereItsDownloadPutIt) {
    // Puts the bytes on the vendor and returns an artifact with their true SHA-1, size and
    // address. The path is left unset, and a caller that wants one adds it.
    auto served = [&](const std::string& relative, const std::string& bytes) {
        vendor.put_library(relative, bytes);
        return Artifact{digest::sha1_hex(bytes), bytes.size(), vendor.libraries_base() + "/" + relative,
                        std::nullopt};
    };
    Artifact with_path = served("g/a/1/a-1.jar", "a");
    // An explicit path decides where the jar lies under the libraries folder. The realms artifact
    // below has none and is kept directly in that folder, as realms-1.3.5.jar.
    with_path.path = "g/a/1/a-1.jar";
    // The address's last segment is not the coordinate's jar name: the download keeps it under the
    // latter.
    const Artifact renamed = served("com/mojang/realms/1.3.5/realms-1.3.5-fixed.jar", "realms");
    // These three have no artifact in the metadata. Their address comes from the library's base
    // url and its coordinate: g:maven:2 becomes g/maven/2/maven-2.jar.
    vendor.put_library("g/maven/2/maven-2.jar", "maven");
    vendor.put_library("g/classifiers/3/classifiers-3.jar", "classifiers");
    vendor.put_library("g/natives/4/natives-4-natives-linux.jar", "natives");
    // The vendor has nothing at this address, so this is the one download that fails.
    const Artifact missing{std::string(40, '0'), 1, vendor.url("/maven/gone.jar"), "g/gone/5/gone-5.jar"};

    const std::string base = vendor.libraries_base();
    ClientMeta meta = vanilla(0);
    meta.libraries = {
        Library{.name = "g:a:1", .downloads = LibraryDownloads{.artifact = with_path}},
        Library{.name = "com.mojang:realms:1.3.5", .downloads = LibraryDownloads{.artifact = renamed}},
        Library{.name = "g:maven:2", .url = base},
        Library{.name = "g:classifiers:3", .downloads = LibraryDownloads{.classifiers = std::map<std::string, Artifact>{}},
                .url = base},
        Library{.name = "g:natives:4", .natives = std::map<std::string, std::string>{{"linux", "natives-linux"}},
                .url = base},
        Library{.name = "g:gone:5", .downloads = LibraryDownloads{.artifact = missing}},
        Library{.name = "g:a:1", .downloads = LibraryDownloads{.artifact = with_path}},
    };
    // Has to run before the class path is built, because it puts the jars on disk. One failure
    // does not stop the other libraries.
    auto report = run_task(download_libraries(*client, meta.libraries, std::string(kOsName)));
    ASSERT_EQ(report.failed, 1u);

    // A library for another system is left out even with its jar on disk.
    Library other_system{.name = "g:osx:6", .rules = std::vector<Rule>{Rule{"allow", OsRule{"osx", {}, {}}, {}}}};
    const fs::path other_jar = config::libraries_dir() / "g/osx/6/osx-6.jar";
    ASSERT_TRUE(atomic_file::create_dirs(other_jar.parent_path()));
    ASSERT_TRUE(atomic_file::write_atomic(other_jar, "osx"));
    // Inserted after the download, between realms and maven, so a wrongly accepted entry would
    // show up in the middle of the expected list.
    meta.libraries.insert(meta.libraries.begin() + 2, other_system);

    const fs::path libs = config::libraries_dir();
    // The order follows the library list. Of its seven original entries, the natives jar and the
    // failed one are left out, and g:a:1 appears twice because duplicates are kept.
    const std::vector<fs::path> expected = {libs / "g/a/1/a-1.jar", libs / "realms-1.3.5.jar",
                                            libs / "g/maven/2/maven-2.jar",
                                            libs / "g/classifiers/3/classifiers-3.jar", libs / "g/a/1/a-1.jar"};
    EXPECT_EQ(report.paths, expected);
    EXPECT_EQ(build_library_classpath(meta), expected);
    // The natives jar was downloaded all the same, so its absence from the class path is not due
    // to a missing file.
    EXPECT_TRUE(fs::exists(libs / "g/natives/4/natives-4-natives-linux.jar"));
}

}  // namespace
}  // namespace vtx::game
