// The loader's version.json laid over the vanilla metadata, and the asset index borrowed from the
// vendor's metadata of the same game version.
#include "game/forge_merge.hpp"

#include <filesystem>

#include "base/atomic_file.hpp"
#include "integration/game/game_test_support.hpp"

namespace vtx::game {
namespace {

namespace fs = std::filesystem;
using test::run_task;

class CompleteMeta : public test::GameFilesTest {
  protected:
    void write_loader(const std::string& text) {
        ASSERT_TRUE(atomic_file::create_dirs(game_dir() / "bin"));
        ASSERT_TRUE(atomic_file::write_atomic(game_dir() / "bin" / "version.json", text));
    }
    fs::path game_dir() { return home.path() / "pack" / ".minecraft"; }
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
    const ClientMeta before = meta;
    merge_forge_version_json(meta, game_dir());  // no file
    EXPECT_EQ(meta, before);
    EXPECT_TRUE(logs.lines().empty());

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
    EXPECT_FALSE(meta.asset_index);
    EXPECT_EQ(meta.id, "1.7.10");
    ASSERT_EQ(meta.libraries.size(), 43u);
    EXPECT_EQ(meta.libraries[0].name, "net.minecraftforge:forge:1");
    EXPECT_EQ(meta.libraries[3].name, "vanilla:lib0:1");
    EXPECT_EQ(meta.libraries[42].name, "vanilla:lib39:1");

    ClientMeta modern = vanilla(1);
    write_loader(R"({"mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
        "arguments": {"game": ["--launchTarget", "forgeclient"]}})");
    merge_forge_version_json(modern, game_dir());
    EXPECT_EQ(modern.main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
    EXPECT_EQ(modern.arguments->game.size(), 2u);
    EXPECT_EQ(modern.minecraft_arguments, "--username ${auth_player_name}");
}

TEST_F(CompleteMeta, AMissingAssetIndexIsBorrowedFromTheVendor) {
    test::LogCapture logs{test::kGameLogTargets};
    ClientMeta meta = vanilla(0);
    meta.id = "1.7.10-pack";
    run_task(resolve_asset_index(meta, "1.7.10", *client));
    ASSERT_TRUE(meta.asset_index);
    EXPECT_EQ(meta.asset_index->id, "1.7.10");
    EXPECT_EQ(meta.asset_index->url, vendor.url("/indexes/1.7.10.json"));
    EXPECT_TRUE(meta.libraries.empty());
    EXPECT_TRUE(logs.has("Manifest não possui assetIndex. Buscando do Mojang para mc_version=1.7.10..."));

    // Present: no request at all.
    vendor.reset_counts();
    run_task(resolve_asset_index(meta, "1.7.10", *client));
    EXPECT_EQ(vendor.requests_under("/"), 0u);

    // A version the manifest does not list, or a version JSON that differs from its digest: still
    // no asset index, and no error.
    ClientMeta unknown = vanilla(0);
    run_task(resolve_asset_index(unknown, "1.7.1", *client));
    EXPECT_FALSE(unknown.asset_index);
    vendor.put("/v/1.20.1.json",
               R"({"id": "1.20.1", "assetIndex": {"id": "evil", "sha1": "s", "size": 1, "url": "u"}})");
    ClientMeta tampered = vanilla(0);
    run_task(resolve_asset_index(tampered, "1.20.1", *client));
    EXPECT_FALSE(tampered.asset_index);
}

}  // namespace
}  // namespace vtx::game
