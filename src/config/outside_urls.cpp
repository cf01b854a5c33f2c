/*
 * Gives the address of an outside service from a fixed table, unless a JSON object in an
 * environment variable names another. The variable is parsed on each call, so nothing is cached or
 * shared between calls. Any override that is absent, malformed or refused leads back to the
 * table's production address, so callers always get a string and never an error.
 */
#include "config/outside_urls.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "base/env.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace vtx::config {
namespace {

constexpr std::string_view kOutsideUrlsLog = "vantorix_lib::config::outside_urls";

// The views point at string literals, so they stay valid for the whole run. The name is the key
// looked up in the override object.
struct Entry {
    OutsideService service;
    std::string_view name;
    std::string_view production;
};

constexpr std::array kTable{
    Entry{OutsideService::vendor_profiles, "vendor_profiles",
          "https://api.mojang.com/users/profiles/minecraft"},
    Entry{OutsideService::vendor_sessions, "vendor_sessions",
          "https://sessionserver.mojang.com/session/minecraft/profile"},
    Entry{OutsideService::version_manifest, "version_manifest",
          "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json"},
    Entry{OutsideService::vendor_libraries, "vendor_libraries", "https://libraries.minecraft.net"},
    Entry{OutsideService::vendor_assets, "vendor_assets", "https://resources.download.minecraft.net"},
    Entry{OutsideService::java_runtime_api, "java_runtime_api", "https://api.adoptium.net"},
    Entry{OutsideService::agent_publisher, "agent_publisher", "https://authlib-injector.yushi.moe"},
};

// Each new enumerator needs a row in kTable; without one it would get the first row's address.
const Entry& entry_of(OutsideService service) {
    for (const Entry& e : kTable)
        if (e.service == service)
            return e;
    return kTable.front();  // unreachable: every enumerator has a row
}

// Returns an owned copy because the argument can be a view into a JSON document that dies before
// the result is used.
std::string without_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    return std::string(url);
}

}  // namespace

// Stricter than is_acceptable_central_url: text with any other scheme, or none, is refused here.
bool is_secure_transport_url(std::string_view url) {
    if (text::ascii_istarts_with(url, "https://"))
        return true;
    return text::ascii_istarts_with(url, "http://") && http::is_loopback_url(url);
}

std::string outside_url(OutsideService service) {
    const Entry& e = entry_of(service);
    const auto overrides = env::get(kOutsideUrlsVariable);
    if (!overrides || overrides->empty())
        return std::string(e.production);
    auto doc = json::parse(*overrides);
    if (!doc || !doc->is_object()) {
        log::warn(kOutsideUrlsLog, "{} ignorado: não é um objeto JSON", kOutsideUrlsVariable);
        return std::string(e.production);
    }
    auto it = doc->find(e.name);
    // Overrides are per service: one missing from the object keeps its production address without
    // a warning.
    if (it == doc->end())
        return std::string(e.production);
    if (!it->is_string()) {
        log::warn(kOutsideUrlsLog, "{}: endereço de {} ignorado (não é texto)", kOutsideUrlsVariable, e.name);
        return std::string(e.production);
    }
    // Blanks go first, since a blank after the last slash would hide it from the stripping.
    std::string url = without_trailing_slashes(text::trim_unicode(it->get_ref<const std::string&>()));
    if (!is_secure_transport_url(url)) {
        log::warn(kOutsideUrlsLog, "{}: endereço de {} ignorado (http sem TLS só para localhost): {}",
                  kOutsideUrlsVariable, e.name, url);
        return std::string(e.production);
    }
    return url;
}

}  // namespace vtx::config
