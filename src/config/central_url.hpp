// The central API base address: VTX_CENTRAL_URL, else "central_url" of config.json in the data
// folder, else the built-in production address. Resolved afresh on every call (the central
// requests keep the answer until those settings change).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vtx::config {

struct CentralUrls {
    std::string production;
    std::vector<std::string> dev;
};

// The built-in addresses (parsed once; a broken built-in text stops the program).
[[nodiscard]] const CentralUrls& central_urls();

// The address that earlier releases wrote into config.json; it is moved to the production address.
inline constexpr std::string_view kRetiredCentralUrl =
    "http://central-antiga.vantorix.com.br:8080/launcher/api";

// Never fails and never ends in "/".
[[nodiscard]] std::string central_base_url();

// Which setting named the address central_base_url gives.
enum class CentralUrlSource { Environment, ConfigFile, Production };
struct ResolvedCentralUrl {
    std::string url;
    CentralUrlSource source = CentralUrlSource::Production;
};
[[nodiscard]] ResolvedCentralUrl resolve_central_url();

// The address resolved once and kept with what named it (the environment variable, config.json's
// path, identity, size and time): resolved again only when one of those changed.
// `central_url_if_current` answers without touching config.json's contents (one stat), nothing when
// it must be read again; `cached_central_url` reads it then (blocking work).
[[nodiscard]] std::optional<ResolvedCentralUrl> central_url_if_current();
[[nodiscard]] ResolvedCentralUrl cached_central_url();

// Writes config.json (creating its folder), replacing the file atomically.
[[nodiscard]] Result<void> write_config_json(const std::filesystem::path& path, std::string_view contents);

// True for an https address, or an http address whose host is a loopback one (local servers).
[[nodiscard]] bool is_acceptable_central_url(std::string_view url);

}  // namespace vtx::config

template <>
struct vtx::json::Record<vtx::config::CentralUrls> {
    using T = vtx::config::CentralUrls;
    static constexpr std::string_view name = "CentralUrls";
    static constexpr auto fields = std::make_tuple(json::field("production", &T::production),
                                                   json::field("dev", &T::dev, json::Presence::Default));
};
