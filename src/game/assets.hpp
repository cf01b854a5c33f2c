// The shared asset store: the asset index of a version (cached copy or download) and the objects
// it lists, fetched by hash, largest first, 32 at a time, each checked against its SHA-1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "game/version_meta.hpp"

namespace vtx::game {

inline constexpr std::string_view kAssetsTarget = "vantorix_lib::core::minecraft::assets";
inline constexpr std::size_t kParallelAssetDownloads = 32;

// One object to fetch: the asset name is only for messages.
struct AssetWorkItem {
    std::string name;
    std::string hash;
    std::uint64_t size = 0;
};

// Whether a text is a SHA-1 as the store names objects: 40 lower-case hexadecimal digits.
[[nodiscard]] bool is_asset_hash(std::string_view hash) noexcept;

// <assets>/objects/<first two>/<hash>; fails for a text that is not an asset hash.
[[nodiscard]] Result<std::filesystem::path> asset_object_path(std::string_view hash);

// The cached index <assets>/indexes/<id>.json when it reads and parses, else a download of `url`
// (its body replaces the cache). An id that is not a plain file name is never cached.
[[nodiscard]] boost::asio::awaitable<Result<AssetIndex>> load_asset_index(http::Client& client,
                                                                          AssetIndexRef ref);

// One object: present at the right length, or fetched, checked and written. Failures are also
// logged as "Falha asset {name}: {text}".
[[nodiscard]] boost::asio::awaitable<Result<void>> download_asset_object(http::Client& client,
                                                                         AssetWorkItem item,
                                                                         std::string host);

struct AssetsReport {
    std::size_t total = 0;    // objects in the index
    std::size_t missing = 0;  // of those, how many are not in place after the call
};

// Every object of the index that is not in place. Never fails: failures are logged and counted.
[[nodiscard]] boost::asio::awaitable<AssetsReport> download_assets(http::Client& client, AssetIndex index);

}  // namespace vtx::game
