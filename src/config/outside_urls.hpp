// The addresses of the services outside the network that the launcher talks to: the game vendor's
// profile, session, version, library and asset hosts, the Java runtime API and the authentication
// agent's publisher. Production values are fixed here; tests point any of them at a local server
// through VTX_TEST_OUTSIDE_URLS, a JSON object from a service's name to its address, read afresh on
// every call.
#pragma once

#include <string>
#include <string_view>

namespace vtx::config {

enum class OutsideService {
    vendor_profiles,   // a player name to its profile id
    vendor_sessions,   // a profile id to the profile with its textures
    version_manifest,  // the list of game versions (the document itself, not a folder)
    vendor_libraries,  // the game's library jars
    vendor_assets,     // the asset objects, by the first two digits of their hash
    java_runtime_api,  // the Java runtime API
    agent_publisher,   // the authentication agent's releases
};

inline constexpr std::string_view kOutsideUrlsVariable = "VTX_TEST_OUTSIDE_URLS";

// The service's base address, without a trailing "/". An override that is not an https address or an
// http one on a loopback host is ignored with a warning.
[[nodiscard]] std::string outside_url(OutsideService service);

// True for an https address, or an http one whose host is a loopback host (local test servers):
// what may carry code or data the launcher trusts.
[[nodiscard]] bool is_secure_transport_url(std::string_view url);

}  // namespace vtx::config
