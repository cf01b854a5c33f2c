// Getting the catalogue: where it lives, the download that checks and caches it (manifest.json in the
// data folder), and the view the pages show, which falls back to the cached copy and then to one
// built-in pack so that the home page always has a pack to offer.
//
// Installation, the launch and the pack-update monitor call resolve_manifest_url and
// fetch_manifest_text themselves and never use the cache or the fallback.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "config/settings.hpp"
#include "packs/catalogue.hpp"

namespace vtx::packs {

// The address of an earlier catalogue file; a `manifest_url` setting equal to it counts as unset.
inline constexpr std::string_view kRetiredManifestUrl = "https://cdn.vantorix.com.br/launcher/modpack.json";
// The published file index of the main pack, which the fallback pack points at.
inline constexpr std::string_view kFallbackIndexUrl =
    "https://cdn.vantorix.com.br/packs/gravemire/index.json";
inline constexpr std::chrono::milliseconds kManifestRequestTimeout{30000};

// What the pages get: the offered packs, news and changelog entries newest first, and the accent
// colours of the news kinds.
struct ManifestView {
    std::vector<VTXPackDefinition> packs;
    std::vector<VTXNewsItem> news;
    std::map<std::string, std::string> news_type_colors;

    friend bool operator==(const ManifestView&, const ManifestView&) = default;
};

// manifest.json, directly in the data folder.
[[nodiscard]] std::filesystem::path manifest_cache_path();

// The trimmed `manifest_url` setting, or the central catalogue when it is empty or the retired address.
[[nodiscard]] std::string resolve_manifest_url(const config::Settings& settings);

// Downloads the catalogue past every cache (the `vtxr` query pair and "Cache-Control: no-cache"), checks
// that it parses and replaces manifest.json with it; answers the text exactly as received. The address
// and every redirect's must be https, or plain http to a loopback host; the body at most
// kMaxManifestBytes; `timeout` bounds the whole exchange, redirects included. Fails with one text naming
// the step: "Não foi possível verificar atualizações: {}" (an address refused, not sent, timed out,
// status 400 to 599), "Não foi possível ler o catálogo: {}" (the body), or the parse error;
// manifest.json is then left as it was. A cache that cannot be written is only logged. A failed
// transfer's error carries its http::TransferError, so a time-out or a cancel (`cancel` set to true
// aborts the transfer) can be told by its kind.
[[nodiscard]] boost::asio::awaitable<Result<std::string>> fetch_manifest_text(
    http::Client& client,
    std::string url,
    std::chrono::milliseconds timeout = kManifestRequestTimeout,
    std::shared_ptr<std::atomic<bool>> cancel = nullptr);

// The view of a catalogue text, or the parse error. A catalogue without packs offers the fallback pack.
[[nodiscard]] Result<ManifestView> build_manifest_view(std::string_view text);

// The view of manifest.json; none when it is missing, unreadable, larger than kMaxManifestBytes or
// does not parse.
[[nodiscard]] std::optional<ManifestView> read_cached_manifest_view();

// The built-in pack "gravemire" alone.
[[nodiscard]] std::vector<VTXPackDefinition> fallback_packs();

// The ten-character sort key of a news date: its first ten bytes when, trimmed, it is at least that
// long with "-" as its 5th and 8th characters; else "0000-00-00", which sorts after every date.
[[nodiscard]] std::string news_date_key(std::string_view date);

// The catalogue the pages show, fetched afresh with the settings' address: the fetched one, else the
// cached copy, else the fallback pack without news. Never fails.
[[nodiscard]] boost::asio::awaitable<ManifestView> fetch_manifest_view(
    http::Client& client,
    std::chrono::milliseconds timeout = kManifestRequestTimeout);

}  // namespace vtx::packs

template <>
struct vtx::json::Record<vtx::packs::ManifestView> {
    using T = vtx::packs::ManifestView;
    static constexpr std::string_view name = "ManifestView";
    static constexpr auto fields = std::make_tuple(json::field("packs", &T::packs),
                                                   json::field("news", &T::news),
                                                   json::field("news_type_colors", &T::news_type_colors));
};
