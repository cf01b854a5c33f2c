// The asset store against the fake vendor: the index cache, objects fetched by hash with their
// SHA-1 checked, at most 32 requests at once, nothing fetched twice, and bad hashes kept off disk.
#include "game/assets.hpp"

#include <algorithm>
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

class Assets : public test::GameFilesTest {
  protected:
    AssetIndexRef ref(const std::string& id) {
        return AssetIndexRef{.id = id, .url = vendor.url("/indexes/" + id + ".json")};
    }
    AssetIndex index(const std::string& id) { return *run_task(load_asset_index(*client, ref(id))); }
};

TEST_F(Assets, IndexIsCachedAndATruncatedCopyIsFetchedAgain) {
    auto first = run_task(load_asset_index(*client, ref("5")));
    ASSERT_TRUE(first) << first.error().render();
    EXPECT_EQ(first->objects.size(), 60u);
    const fs::path cache = config::assets_dir() / "indexes" / "5.json";
    EXPECT_EQ(*atomic_file::read_file(cache), vendor.content("/indexes/5.json"));

    vendor.reset_counts();
    ASSERT_TRUE(run_task(load_asset_index(*client, ref("5"))));
    EXPECT_EQ(vendor.requests_under("/indexes/"), 0u);

    const std::string whole = *atomic_file::read_file(cache);
    ASSERT_TRUE(atomic_file::write_atomic(cache, whole.substr(0, whole.size() / 2)));
    ASSERT_TRUE(run_task(load_asset_index(*client, ref("5"))));
    EXPECT_EQ(vendor.requests_under("/indexes/"), 1u);
    EXPECT_EQ(*atomic_file::read_file(cache), whole);

    vendor.fail_path("/indexes/9.json", 404);
    auto missing = run_task(load_asset_index(*client, ref("9")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(), "Asset index status 404 Not Found");

    // An id that is not a plain file name is fetched but never names a cache file.
    AssetIndexRef escaping = ref("5");
    escaping.id = "../../../escaped";
    ASSERT_TRUE(run_task(load_asset_index(*client, escaping)));
    EXPECT_FALSE(fs::exists(home.data() / "escaped.json"));
}

TEST_F(Assets, ObjectsAreFetchedBoundedAndOnlyOnce) {
    test::LogCapture logs{test::kGameLogTargets};
    AssetIndex idx = index("1.7.10");
    // Each answer held long enough that a loaded machine still has many requests out at once.
    vendor.set_delay(200ms);
    vendor.reset_counts();
    auto report = run_task(download_assets(*client, idx));
    EXPECT_EQ(report.total, 40u);
    EXPECT_EQ(report.missing, 0u);
    EXPECT_EQ(vendor.requests_under("/assets/"), 40u);
    EXPECT_LE(vendor.max_open_under("/assets/"), kParallelAssetDownloads);
    EXPECT_GE(vendor.max_open_under("/assets/"), 8u);  // they do run side by side
    EXPECT_LE(vendor.connection_count(), 40u);
    for (const std::string& hash : vendor.asset_hashes("1.7.10")) {
        auto bytes = atomic_file::read_file(config::assets_dir() / "objects" / hash.substr(0, 2) / hash);
        ASSERT_TRUE(bytes) << hash;
        EXPECT_EQ(digest::sha1_hex(*bytes), hash);
    }
    // Largest first: the largest object is in the first batch of transfers. Arrivals within a batch
    // may come in any order, and the next batch starts only as one of them ends.
    const auto paths = vendor.paths_under("/assets/");
    std::string largest;
    std::uint64_t largest_size = 0;
    for (const auto& [name, object] : idx.objects) {
        if (object.size > largest_size) {
            largest_size = object.size;
            largest = object.hash;
        }
    }
    const std::string largest_path = fmt::format("/assets/{}/{}", largest.substr(0, 2), largest);
    ASSERT_GE(paths.size(), kParallelAssetDownloads);
    EXPECT_NE(std::find(paths.begin(), paths.begin() + kParallelAssetDownloads, largest_path),
              paths.begin() + kParallelAssetDownloads)
        << "the largest object was not among the first transfers";

    vendor.reset_counts();
    auto again = run_task(download_assets(*client, idx));
    EXPECT_EQ(again.missing, 0u);
    EXPECT_EQ(vendor.requests_under("/assets/"), 0u);
    EXPECT_EQ(logs.count("Baixando 40 assets"), 2u);
    EXPECT_FALSE(logs.has("erros durante download de assets"));
}

TEST_F(Assets, BadObjectsAreRefusedAndCounted) {
    test::LogCapture logs{test::kGameLogTargets};
    AssetIndex idx = index("1.7.10");
    auto it = idx.objects.begin();
    const auto [corrupt_name, corrupt] = *it++;
    const auto [missing_name, missing] = *it++;
    const auto [damaged_name, damaged] = *it++;
    const auto [short_name, short_object] = *it++;
    auto object_path = [](const std::string& hash) {
        return config::assets_dir() / "objects" / hash.substr(0, 2) / hash;
    };
    // The host answers other bytes for one hash, nothing for another; one object is on disk at its
    // length but damaged, one is cut short by an earlier run.
    const std::string wrong(corrupt.size, 'x');
    vendor.put(fmt::format("/assets/{}/{}", corrupt.hash.substr(0, 2), corrupt.hash), wrong);
    vendor.fail_path(fmt::format("/assets/{}/{}", missing.hash.substr(0, 2), missing.hash), 404);
    ASSERT_TRUE(atomic_file::create_dirs(object_path(damaged.hash).parent_path()));
    ASSERT_TRUE(atomic_file::write_atomic(object_path(damaged.hash), std::string(damaged.size, 'd')));
    ASSERT_TRUE(atomic_file::create_dirs(object_path(short_object.hash).parent_path()));
    ASSERT_TRUE(atomic_file::write_atomic(object_path(short_object.hash), "cut"));
    // Hashes that would name other paths, or none.
    idx.objects["evil/escape"] = AssetObject{"../../../../escape", 5};
    idx.objects["evil/short"] = AssetObject{"a", 5};
    idx.objects["evil/upper"] = AssetObject{"A9993E364706816ABA3E25717850C26C9CD0D89D", 3};

    vendor.reset_counts();
    auto report = run_task(download_assets(*client, idx));
    EXPECT_EQ(report.total, 43u);
    EXPECT_EQ(report.missing, 5u);  // the corrupt one, the missing one and the three bad hashes
    EXPECT_FALSE(fs::exists(object_path(corrupt.hash)));
    EXPECT_TRUE(logs.has(fmt::format("Falha asset {}: SHA1 asset mismatch: esperado={} atual={}",
                                     corrupt_name, corrupt.hash, digest::sha1_hex(wrong))));
    EXPECT_FALSE(fs::exists(object_path(missing.hash)));
    EXPECT_TRUE(logs.has(
        fmt::format("Falha asset {}: GET {} status 404 Not Found", missing_name,
                    vendor.url(fmt::format("/assets/{}/{}", missing.hash.substr(0, 2), missing.hash)))));
    EXPECT_EQ(*atomic_file::read_file(object_path(damaged.hash)), std::string(damaged.size, 'd'));
    EXPECT_EQ(digest::sha1_hex(*atomic_file::read_file(object_path(short_object.hash))), short_object.hash);
    EXPECT_TRUE(logs.has("Falha asset evil/escape: hash de asset inválido"));
    EXPECT_FALSE(fs::exists(config::data_root().parent_path() / "escape"));
    // Every good object but the one in place at its length was asked for; no bad hash was.
    EXPECT_EQ(vendor.requests_under("/assets/"), 39u);
    EXPECT_FALSE(logs.has("erros durante download de assets"));  // only tasks that did not end count there
}

TEST_F(Assets, AnEmptyIndexSendsNothing) {
    test::LogCapture logs{test::kGameLogTargets};
    auto report = run_task(download_assets(*client, AssetIndex{}));
    EXPECT_EQ(report.total, 0u);
    EXPECT_TRUE(logs.has("Baixando 0 assets"));
    EXPECT_EQ(vendor.requests_under("/"), 0u);
}

}  // namespace
}  // namespace vtx::game
