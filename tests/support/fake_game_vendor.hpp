// The game vendor's services on 127.0.0.1 for tests and benchmarks: the version manifest, version
// JSONs, client jars, a Maven-style library repository and the asset objects, all from one server.
// It counts the requests under each path prefix and how many were open at once.
//
// The standard set (with_standard_versions) holds two versions:
// - "1.7.10" in the one-line `minecraftArguments` form: a library with an artifact and digest, one
//   without any download (fetched from the library host, no digest), a natives library with
//   classifier jars for linux and windows (zips made here, with META-INF/ excluded), a macOS-only
//   library, a client jar and the asset index "1.7.10";
// - "1.20.1" in the `arguments` form with the vendor's conditional entries (a single-string value,
//   an os that gives only `arch`, features, an OS version), libraries with artifacts (LWJGL natives
//   as per-system libraries), a client jar and the asset index "5".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_server.hpp"

namespace vtx::test {

// A zip made with libarchive (deflate): entry name to content.
[[nodiscard]] std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

class FakeGameVendor {
  public:
    FakeGameVendor();
    ~FakeGameVendor();
    FakeGameVendor(const FakeGameVendor&) = delete;
    FakeGameVendor& operator=(const FakeGameVendor&) = delete;

    // Adds the two standard versions, their files and assets.
    void with_standard_versions();

    // The value of the outside-address override pointing the manifest, library and asset services
    // here.
    [[nodiscard]] std::string outside_urls() const;

    [[nodiscard]] std::string url(std::string_view path) const { return server_.url(path); }
    [[nodiscard]] std::string manifest_url() const {
        return server_.url("/mc/game/version_manifest_v2.json");
    }
    [[nodiscard]] std::string libraries_base() const { return server_.url("/maven"); }
    [[nodiscard]] std::string assets_base() const { return server_.url("/assets"); }

    // Serves bytes at a path (replacing what was there).
    void put(std::string path, std::string bytes, std::string content_type = "application/octet-stream");
    // A library file at <libraries_base>/<relative>.
    void put_library(const std::string& relative, std::string bytes);
    // An asset object under its SHA-1; answers the hash.
    std::string put_asset(std::string bytes);
    // A version JSON at /v/<id>.json, listed in the manifest with its SHA-1 (unless `with_sha1` is
    // false); the manifest lists versions in the order they were added.
    void put_version(const std::string& id, std::string json, bool with_sha1 = true);
    // Answers `status` for a path instead of its content.
    void fail_path(std::string path, int status);

    // The document of a standard version, as served.
    [[nodiscard]] const std::string& version_json(const std::string& id) const;
    // Content served at a path (the standard jars, indexes and objects).
    [[nodiscard]] const std::string& content(const std::string& path) const;
    // Every asset hash of an index served at /indexes/<id>.json.
    [[nodiscard]] std::vector<std::string> asset_hashes(const std::string& index_id) const;

    // Every successful or failed request whose path starts with `prefix`, since the last reset.
    [[nodiscard]] std::size_t requests_under(std::string_view prefix) const;
    [[nodiscard]] std::vector<std::string> paths_under(std::string_view prefix) const;
    // The most requests under `prefix` that were open at one moment: each is held open for the
    // response delay, so this is a lower bound of the client's concurrency.
    [[nodiscard]] std::size_t max_open_under(std::string_view prefix) const;
    [[nodiscard]] std::size_t connection_count() const { return server_.connection_count(); }
    void reset_counts();

    // Every answer waits this long before its status line (so that concurrent requests overlap).
    void set_delay(std::chrono::milliseconds delay);

    HttpServer& server() { return server_; }

  private:
    struct Served {
        std::shared_ptr<const std::string> bytes;  // served without a copy per request
        std::string content_type;
        int status = 200;
    };
    TestResponse answer(const TestRequest& request);
    void write_manifest();

    HttpServer server_;
    mutable std::mutex mutex_;
    std::map<std::string, Served> files_;
    std::vector<std::pair<std::string, std::string>> versions_;  // id, sha1 (empty: not listed)
    std::map<std::string, std::string> version_docs_;
    std::map<std::string, std::vector<std::string>> index_hashes_;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> arrivals_;
    std::chrono::milliseconds delay_{0};
};

}  // namespace vtx::test
