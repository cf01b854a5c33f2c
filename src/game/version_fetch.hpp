// The vendor's version manifest and the version JSONs it points to, with their raw copies in the
// data folder's internal/versions folder; at launch the version JSON is read back from that copy.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "game/version_meta.hpp"

namespace vtx::game {

inline constexpr std::string_view kClientMetaTarget = "vantorix_lib::core::minecraft::client_meta";
inline constexpr std::string_view kVersionManifestTarget = "vantorix_lib::core::minecraft::version_manifest";

struct LatestVersions {
    std::string release;
    std::string snapshot;
};

struct VersionEntry {
    std::string id;
    std::string type;
    std::string url;
    std::string time;
    std::string release_time;
    // The SHA-1 of the version JSON, which the vendor's manifest gives for every entry.
    std::optional<std::string> sha1;
};

struct VersionManifest {
    LatestVersions latest;
    std::vector<VersionEntry> versions;
};

// The first entry whose id is exactly `id`.
[[nodiscard]] const VersionEntry* find_version(const VersionManifest& manifest, std::string_view id);

// GET of the manifest (30 s for the whole exchange); the body replaces manifest.json before it is
// parsed.
[[nodiscard]] boost::asio::awaitable<Result<VersionManifest>> load_version_manifest(http::Client& client);

// GET of a version JSON (60 s); when `expected_sha1` is given the body must have that digest. A
// parsed body is kept as <id>.json when its id is a plain file name.
[[nodiscard]] boost::asio::awaitable<Result<ClientMeta>> fetch_client_meta(
    http::Client& client,
    std::string url,
    std::optional<std::string> expected_sha1 = std::nullopt);

// The cached <id>.json of internal/versions.
[[nodiscard]] Result<ClientMeta> read_cached_client_meta(std::string_view id);

}  // namespace vtx::game

template <>
struct vtx::json::Record<vtx::game::LatestVersions> {
    using T = vtx::game::LatestVersions;
    static constexpr std::string_view name = "LatestVersions";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::make_tuple(json::field("release", &T::release), json::field("snapshot", &T::snapshot));
};

template <>
struct vtx::json::Record<vtx::game::VersionEntry> {
    using T = vtx::game::VersionEntry;
    static constexpr std::string_view name = "VersionEntry";
    static constexpr bool positional = true;
    static constexpr std::size_t positional_members = 5;  // `sha1` only by name
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("type", &T::type),
                                                   json::field("url", &T::url),
                                                   json::field("time", &T::time),
                                                   json::field("releaseTime", &T::release_time),
                                                   json::field("sha1", &T::sha1));
};

template <>
struct vtx::json::Record<vtx::game::VersionManifest> {
    using T = vtx::game::VersionManifest;
    static constexpr std::string_view name = "VersionManifest";
    static constexpr auto fields =
        std::make_tuple(json::field("latest", &T::latest), json::field("versions", &T::versions));
};
