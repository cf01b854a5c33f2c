#include "game/assets.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/bounded_tasks.hpp"
#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/names.hpp"
#include "base/runtime.hpp"
#include "config/outside_urls.hpp"
#include "config/paths.hpp"
#include "game/file_fetch.hpp"

namespace vtx::game {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::string asset_mismatch_text(std::string_view, std::string_view expected, std::string_view obtained) {
    return fmt::format("SHA1 asset mismatch: esperado={} atual={}", expected, obtained);
}

std::optional<fs::path> index_cache_path(std::string_view id) {
    if (!names::is_plain_name(id))
        return std::nullopt;
    return config::assets_dir() / "indexes" / (std::string(id) + ".json");
}

asio::awaitable<Result<void>> fetch_object(http::Client& client,
                                           const AssetWorkItem& item,
                                           const std::string& host) {
    auto path = asset_object_path(item.hash);
    if (!path)
        co_return fail(path.error());
    std::error_code ec;
    const auto size = fs::file_size(*path, ec);
    if (!ec && size == item.size)
        co_return Result<void>{};
    fs::create_directories(path->parent_path(), ec);  // a failure shows in the write
    const std::string address = fmt::format("{}/{}/{}", host, item.hash.substr(0, 2), item.hash);
    // Not flushed to disk one by one: that would cost more than the transfer of thousands of small
    // objects. The rename still keeps half files out of sight, and a file the system lost in a
    // crash comes back short, so the length check fetches it again.
    co_return co_await fetch_game_file(client, address, item.hash, *path, asset_mismatch_text, false);
}

struct AssetRun {
    http::Client* client = nullptr;
    std::string host;
    std::vector<AssetWorkItem> items;
    std::vector<char> done;  // the object is in place
    std::vector<char> faulted;
};

// A missing object is counted, not a failure of the run: every other one is still fetched.
asio::awaitable<Result<void>> asset_job(std::shared_ptr<AssetRun> run, std::size_t index) {
    auto outcome = co_await download_asset_object(*run->client, run->items[index], run->host);
    run->done[index] = outcome.has_value() ? 1 : 0;
    co_return Result<void>{};
}

}  // namespace

bool is_asset_hash(std::string_view hash) noexcept {
    return hash.size() == 40 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

Result<fs::path> asset_object_path(std::string_view hash) {
    if (!is_asset_hash(hash))
        return failf("hash de asset inválido: {}", hash);
    return config::assets_dir() / "objects" / std::string(hash.substr(0, 2)) / std::string(hash);
}

asio::awaitable<Result<AssetIndex>> load_asset_index(http::Client& client, AssetIndexRef ref) {
    const std::optional<fs::path> cache = index_cache_path(ref.id);
    if (cache) {
        // An index runs to tens of megabytes: read and parsed on the blocking pool.
        auto read_cache = [path = *cache]() -> std::optional<AssetIndex> {
            auto bytes = atomic_file::read_file(path, http::kDefaultMaxBodyBytes);
            if (!bytes)
                return std::nullopt;
            auto index = parse_asset_index(*bytes);
            if (!index)
                return std::nullopt;
            return std::move(*index);
        };
        if (auto cached = co_await runtime::blocking(std::move(read_cache)))
            co_return std::move(*cached);
    }
    log::info(kAssetsTarget, "Baixando asset index: {}", ref.url);
    http::Request request;
    request.url = ref.url;
    auto sent = co_await client.send(std::move(request));
    if (!sent) {
        if (http::answer_started(sent.error()))
            co_return failf("body asset index: {}", sent.error().render());
        co_return failf("GET asset index: {}", sent.error().render());
    }
    if (!sent->success())
        co_return failf("Asset index status {}", http::status_text(sent->status));
    // The cache is written (and flushed) and the body parsed on the blocking pool.
    auto store_and_parse = [&cache, &ref, &body = sent->body]() -> Result<AssetIndex> {
        if (!cache) {
            log::warn(kAssetsTarget, "Falha ao gravar cache do asset index: id inválido: {}", ref.id);
        } else if (auto written = atomic_file::create_dirs(cache->parent_path()); !written) {
            log::warn(kAssetsTarget, "Falha ao gravar cache do asset index: {}", written.error().render());
        } else if (auto saved = atomic_file::write_atomic(*cache, body); !saved) {
            log::warn(kAssetsTarget, "Falha ao gravar cache do asset index: {}", saved.error().render());
        }
        auto index = parse_asset_index(body);
        if (!index)
            return failf("parse asset index: {}", index.error().render());
        return std::move(*index);
    };
    co_return co_await runtime::blocking(std::move(store_and_parse));
}

asio::awaitable<Result<void>> download_asset_object(http::Client& client,
                                                    AssetWorkItem item,
                                                    std::string host) {
    auto outcome = co_await fetch_object(client, item, host);
    if (!outcome)
        log::warn(kAssetsTarget, "Falha asset {}: {}", item.name, outcome.error().render());
    co_return outcome;
}

asio::awaitable<AssetsReport> download_assets(http::Client& client, AssetIndex index) {
    log::info(kAssetsTarget, "Baixando {} assets", index.objects.size());
    auto run = std::make_shared<AssetRun>();
    run->client = &client;
    run->host = config::outside_url(config::OutsideService::vendor_assets);
    run->items.reserve(index.objects.size());
    for (auto& [name, object] : index.objects)
        run->items.push_back(AssetWorkItem{name, std::move(object.hash), object.size});
    std::stable_sort(run->items.begin(), run->items.end(),
                     [](const AssetWorkItem& a, const AssetWorkItem& b) { return a.size > b.size; });
    run->done.assign(run->items.size(), 0);
    run->faulted.assign(run->items.size(), 0);

    tasks::BoundedJob job = [run](std::size_t i) { return asset_job(run, i); };
    tasks::BoundedRun bounds{.limit = kParallelAssetDownloads};
    bounds.on_failure = [run](std::size_t i, const Error& fault) {
        run->faulted[i] = 1;
        log::error(kAssetsTarget, "join asset: {}", fault.render());
    };
    (void)co_await tasks::run_bounded(run->items.size(), std::move(job), std::move(bounds));

    const auto faults = static_cast<std::int32_t>(std::count(run->faulted.begin(), run->faulted.end(), 1));
    if (faults > 0)
        log::warn(kAssetsTarget, "{} erros durante download de assets", faults);
    AssetsReport report;
    report.total = run->items.size();
    report.missing = static_cast<std::size_t>(std::count(run->done.begin(), run->done.end(), 0));
    co_return report;
}

}  // namespace vtx::game
