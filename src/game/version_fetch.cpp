/*
 * Downloads the version manifest and single version JSONs, parses them and keeps the raw bytes on
 * disk, from where read_cached_client_meta gets a version back without the network. Both downloads
 * go through get_body, which turns transport failures and unsuccessful statuses into messages, and
 * write_cache, which does the disk work on the blocking pool. A failed cache write is only logged,
 * so the caller still receives the parsed result.
 */
#include "game/version_fetch.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "config/outside_urls.hpp"
#include "config/paths.hpp"

namespace vtx::game {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A GET whose failures read as the version texts: "GET {}: {}" before the answer's head,
// "Ler body: {}" after it, "GET {} retornou status {}" for an unsuccessful status.
asio::awaitable<Result<std::string>> get_body(http::Client& client,
                                              std::string url,
                                              std::chrono::seconds limit) {
    http::Request request;
    // Copied rather than moved, because the messages below still name the URL after the request
    // has been given away.
    request.url = url;
    request.timeout = limit;
    auto sent = co_await client.send(std::move(request));
    if (!sent) {
        if (http::answer_started(sent.error()))
            co_return failf("Ler body: {}", sent.error().render());
        co_return failf("GET {}: {}", url, sent.error().render());
    }
    if (!sent->success())
        co_return failf("GET {} retornou status {}", url, http::status_text(sent->status));
    co_return std::move(sent->body);
}

// Writes (and flushes) a cache file on the blocking pool; `bytes` must outlive the wait.
asio::awaitable<Result<void>> write_cache(fs::path path, const std::string& bytes) {
    // The reference to `path` holds because it is a parameter kept in this coroutine's frame,
    // which stays suspended until the blocking call has ended.
    auto write = [&path, &bytes]() -> Result<void> {
        if (auto made = atomic_file::create_dirs(path.parent_path()); !made)
            return made;
        return atomic_file::write_atomic(path, bytes);
    };
    co_return co_await runtime::blocking(std::move(write));
}

}  // namespace

// The pointer leads into `manifest`, so it dangles once the manifest is gone or its list changes;
// null means that no entry matched.
const VersionEntry* find_version(const VersionManifest& manifest, std::string_view id) {
    for (const VersionEntry& entry : manifest.versions) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

asio::awaitable<Result<VersionManifest>> load_version_manifest(http::Client& client) {
    const std::string url = config::outside_url(config::OutsideService::version_manifest);
    log::info(kVersionManifestTarget, "Buscando version manifest: {}", url);
    auto body = co_await get_body(client, url, std::chrono::seconds(30));
    if (!body)
        co_return fail(body.error());
    fs::path cache = config::versions_dir() / "manifest.json";
    if (auto saved = co_await write_cache(std::move(cache), *body); !saved)
        log::warn(kVersionManifestTarget, "Falha ao atualizar cache do version manifest: {}",
                  saved.error().render());
    // Parses the downloaded text, not the file, so a failed write has no effect here; a body that
    // does not parse has already gone to the cache.
    auto manifest = json::read<VersionManifest>(*body);
    if (!manifest)
        co_return failf("Parse manifest: {}", manifest.error().render());
    log::info(kVersionManifestTarget, "Version manifest carregado: {} versões", manifest->versions.size());
    co_return std::move(*manifest);
}

asio::awaitable<Result<ClientMeta>> fetch_client_meta(http::Client& client,
                                                      std::string url,
                                                      std::optional<std::string> expected_sha1) {
    log::info(kClientMetaTarget, "Buscando client meta: {}", url);
    auto body = co_await get_body(client, url, std::chrono::seconds(60));
    if (!body)
        co_return fail(body.error());
    // An empty digest counts as none given. The digests are compared as text, so the letter case
    // of the hex digits matters.
    if (expected_sha1 && !expected_sha1->empty()) {
        const std::string obtained = digest::sha1_hex(*body);
        if (obtained != *expected_sha1)
            co_return failf("SHA1 do client meta não confere {}: esperado={} atual={}", url, *expected_sha1,
                            obtained);
    }
    auto meta = parse_client_meta(*body);
    if (!meta)
        co_return failf("Parse client meta: {}", meta.error().render());
    // Caching waits for the digest and the parse, so a body that fails either does not replace the
    // stored copy. The id comes from the body itself; when it is empty there is no file name to
    // use and the cache is skipped.
    if (!meta->id.empty()) {
        auto path = config::version_json_path(meta->id);
        if (!path)
            log::warn(kClientMetaTarget, "Falha ao gravar cache do client meta: {}", path.error().render());
        else if (auto saved = co_await write_cache(std::move(*path), *body); !saved)
            log::warn(kClientMetaTarget, "Falha ao gravar cache do client meta: {}", saved.error().render());
    }
    co_return std::move(*meta);
}

// Runs on the calling thread and compares no digest. A failed read or parse is returned as it is,
// with no download in its place.
Result<ClientMeta> read_cached_client_meta(std::string_view id) {
    auto path = config::version_json_path(id);
    if (!path)
        return failf("Ler {}: {}", id, path.error().render());
    auto bytes = atomic_file::read_file(*path, http::kDefaultMaxBodyBytes);
    if (!bytes)
        return failf("Ler {}: {}", path->string(), bytes.error().render());
    auto meta = parse_client_meta(*bytes);
    if (!meta)
        return failf("Parse cache: {}", meta.error().render());
    return std::move(*meta);
}

}  // namespace vtx::game
