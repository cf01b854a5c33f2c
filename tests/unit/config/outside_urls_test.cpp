/*
 * Pins config::outside_url(), which gives the address of an outside service, and
 * config::is_secure_transport_url(), which accepts https to any host but http to loopback alone.
 * The variable named by kOutsideUrlsVariable can hold a JSON object from service names to
 * addresses. An entry that cannot be used leaves the production address in force, without an error
 * to the caller.
 */
#include "config/outside_urls.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace vtx {
namespace {

using config::OutsideService;
using test::EnvVar;

TEST(OutsideUrls, ProductionAddressesAreHttpsWithoutTrailingSlash) {
    // std::nullopt removes the variable, so an override set in the surrounding shell cannot change
    // the result.
    EnvVar unset(config::kOutsideUrlsVariable.data(), std::nullopt);
    for (auto service :
         {OutsideService::vendor_profiles, OutsideService::vendor_sessions, OutsideService::version_manifest,
          OutsideService::vendor_libraries, OutsideService::vendor_assets, OutsideService::java_runtime_api,
          OutsideService::agent_publisher}) {
        std::string url = config::outside_url(service);
        EXPECT_TRUE(url.starts_with("https://")) << url;
        EXPECT_FALSE(url.ends_with("/")) << url;
    }
}

TEST(OutsideUrls, TheTestOverrideTakesOnlySafeAddresses) {
    struct Case {
        const char* overrides;
        std::string expected_libraries;  // empty: the production address
    };
    const Case cases[] = {
        {R"({"vendor_libraries":" http://127.0.0.1:4000/libs// "})", "http://127.0.0.1:4000/libs"},
        {R"({"vendor_libraries":"https://mirror.example"})", "https://mirror.example"},
        {R"({"vendor_libraries":"http://mirror.example"})", ""},  // plain http off loopback
        {R"({"vendor_libraries":42})", ""},                       // not a text
        {R"({"vendor_assets":"http://127.0.0.1:1"})", ""},        // another service only
        {R"(not json)", ""},
        {R"({"vendor_libraries":"a","vendor_libraries":"b"})", ""},  // duplicate key
    };
    std::string production;
    {
        // The inner block ends this EnvVar before the cases set the same variable.
        EnvVar unset(config::kOutsideUrlsVariable.data(), std::nullopt);
        production = config::outside_url(OutsideService::vendor_libraries);
    }
    for (const Case& c : cases) {
        EnvVar set(config::kOutsideUrlsVariable.data(), std::string(c.overrides));
        std::string want = c.expected_libraries.empty() ? production : c.expected_libraries;
        EXPECT_EQ(config::outside_url(OutsideService::vendor_libraries), want) << c.overrides;
    }
}

TEST(OutsideUrls, SecureTransportIsHttpsOrLoopbackHttp) {
    EXPECT_TRUE(config::is_secure_transport_url("https://example.com/a"));
    EXPECT_TRUE(config::is_secure_transport_url("HTTPS://example.com/a"));
    EXPECT_TRUE(config::is_secure_transport_url("http://127.0.0.1:8080/a"));
    EXPECT_TRUE(config::is_secure_transport_url("http://localhost/a"));
    EXPECT_FALSE(config::is_secure_transport_url("http://example.com/a"));
    // The whole host must match: this one starts with the loopback address but names another
    // machine.
    EXPECT_FALSE(config::is_secure_transport_url("http://127.0.0.1.example.com/a"));
    EXPECT_FALSE(config::is_secure_transport_url("file:///etc/passwd"));
    EXPECT_FALSE(config::is_secure_transport_url("ftp://example.com/a"));
}

}  // namespace
}  // namespace vtx
