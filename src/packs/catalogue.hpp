// The catalogue document the network publishes: the modpacks on offer, the news and changelog
// entries, the news kinds' accent colours and the game servers. Read strictly: one bad member
// anywhere rejects the whole document, except `changelog`, which any value but a list leaves empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vtx::packs {

// The log target of the catalogue and its fetch.
inline constexpr std::string_view kManifestTarget = "vantorix_lib::commands::manifest";

struct VTXPackDefinition {
    std::string id;
    std::string name;
    std::string version;
    std::string url;
    std::string changelog;  // the short description on the pack's card
    std::string icon = "technic";
    std::string instance_id;  // the instance's folder name in older installations
    std::optional<std::string> index_url;
    std::string server_id;  // the `id` of the pack's game server

    friend bool operator==(const VTXPackDefinition&, const VTXPackDefinition&) = default;
};

struct VTXNewsItem {
    std::string id;
    std::string version;
    std::string title;
    std::string summary;
    std::string body;  // may hold HTML; the pages sanitise it
    std::string date;  // as a rule an ISO 8601 calendar date first
    std::string kind = "announcement";
    std::optional<std::string> image;
    std::vector<std::string> changes;

    friend bool operator==(const VTXNewsItem&, const VTXNewsItem&) = default;
};

struct ManifestServer {
    std::string id;
    std::string name;
    std::string address;  // host name or IP address
    std::uint16_t port = 25565;
    std::string status;      // carried, never used
    bool whitelist = false;  // the server admits only listed players

    friend bool operator==(const ManifestServer&, const ManifestServer&) = default;
};

// The changelog list, which a value of any other kind (null, a text, an object...) leaves empty.
// Its elements are read as strictly as the news.
struct ChangelogList : std::vector<VTXNewsItem> {
    using std::vector<VTXNewsItem>::vector;
};

struct VTXManifest {
    std::vector<VTXPackDefinition> packs;
    std::vector<VTXNewsItem> news;
    ChangelogList changelog;
    std::optional<VTXPackDefinition> modpack;  // the single pack of older documents
    // The members of the oldest, single-pack documents.
    std::optional<std::string> version;
    std::optional<std::string> url;
    std::optional<std::string> legacy_changelog;
    std::map<std::string, std::string> news_type_colors;
    std::vector<ManifestServer> servers;

    friend bool operator==(const VTXManifest&, const VTXManifest&) = default;
};

// The most bytes a catalogue text may have, fetched or cached: far above any real catalogue (a few
// packs and servers, news entries of some kilobytes each), and what the fetch lets through is what
// the cache read takes back.
inline constexpr std::size_t kMaxManifestBytes = 32 * 1024 * 1024;

// What one catalogue may hold, so that its records cost at most a few tens of megabytes beyond its
// text, however small its values: a network publishes a handful of packs and servers, and a news
// entry a day for over a decade stays below the news bound.
inline constexpr std::size_t kMaxManifestPacks = 1000;
inline constexpr std::size_t kMaxManifestServers = 1000;
inline constexpr std::size_t kMaxManifestNews = 5000;         // `news`, and `changelog` apart
inline constexpr std::size_t kMaxManifestEntryValues = 4096;  // in one entry or other member
inline constexpr std::size_t kMaxManifestValues = 200000;     // in the whole document

// Reads a whole catalogue text (white space around the value allowed) straight into its records,
// within the bounds above. The error's text is "modpack.json parse error: {}" with the reader's
// message and place.
[[nodiscard]] Result<VTXManifest> parse_manifest(std::string_view text);

// The packs a document offers, as copies: `packs` when it is not empty, else `modpack`, else one pack
// made from the legacy `version` and `url`, else none. A pack whose id is not a plain folder name is
// left out with a warning: its id would name the pack's instance folder.
[[nodiscard]] std::vector<VTXPackDefinition> manifest_pack_list(const VTXManifest& manifest);

// The first pack with exactly this id; else the first whose trimmed `instance_id` is this id; else,
// when `name` is not empty, the one pack with exactly this name (none when several share it).
[[nodiscard]] std::optional<VTXPackDefinition> find_manifest_pack(const std::vector<VTXPackDefinition>& packs,
                                                                  std::string_view id,
                                                                  std::string_view name);

[[nodiscard]] VTXPackDefinition clone_pack_definition(const VTXPackDefinition& pack);

// Reading the changelog leniently: found by the record reader through argument-dependent lookup.
bool read_node(const json::detail::Node& node, ChangelogList& out, json::detail::Context& ctx);

}  // namespace vtx::packs

template <>
struct vtx::json::Record<vtx::packs::VTXPackDefinition> {
    using T = vtx::packs::VTXPackDefinition;
    static constexpr std::string_view name = "VTXPackDefinition";
    static constexpr bool positional = true;
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("name", &T::name),
                                                   json::field("version", &T::version),
                                                   json::field("url", &T::url, D),
                                                   json::field("changelog", &T::changelog, D),
                                                   json::field("icon", &T::icon, D),
                                                   json::field("instance_id", &T::instance_id, D),
                                                   json::field("index_url", &T::index_url, D),
                                                   json::field("server_id", &T::server_id, D));
};

template <>
struct vtx::json::Record<vtx::packs::VTXNewsItem> {
    using T = vtx::packs::VTXNewsItem;
    static constexpr std::string_view name = "VTXNewsItem";
    static constexpr bool positional = true;
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("version", &T::version, D),
                                                   json::field("title", &T::title, D),
                                                   json::field("summary", &T::summary, D),
                                                   json::field("body", &T::body, D),
                                                   json::field("date", &T::date, D),
                                                   json::field("kind", &T::kind, D),
                                                   json::field("image", &T::image, D),
                                                   json::field("changes", &T::changes, D));
};

template <>
struct vtx::json::Record<vtx::packs::ManifestServer> {
    using T = vtx::packs::ManifestServer;
    static constexpr std::string_view name = "ManifestServer";
    static constexpr bool positional = true;
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("name", &T::name, D),
                                                   json::field("address", &T::address, D),
                                                   json::field("port", &T::port, D),
                                                   json::field("status", &T::status, D),
                                                   json::field("whitelist", &T::whitelist, D));
};

template <>
struct vtx::json::Record<vtx::packs::VTXManifest> {
    using T = vtx::packs::VTXManifest;
    static constexpr std::string_view name = "VTXManifest";
    static constexpr bool positional = true;
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields = std::make_tuple(json::field("packs", &T::packs, D),
                                                   json::field("news", &T::news, D),
                                                   json::field("changelog", &T::changelog, D),
                                                   json::field("modpack", &T::modpack, D),
                                                   json::field("version", &T::version, D),
                                                   json::field("url", &T::url, D),
                                                   json::field("legacy_changelog", &T::legacy_changelog, D),
                                                   json::field("news_type_colors", &T::news_type_colors, D),
                                                   json::field("servers", &T::servers, D));
};
