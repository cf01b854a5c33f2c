#include "game/authlib.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/download.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "config/central_url.hpp"
#include "config/outside_urls.hpp"
#include "config/paths.hpp"

namespace vtx::game {
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kAuthlibLog = "vantorix_lib::core::authlib_injector";

// Far above any release of the agent (a few hundred kilobytes), far below what would hurt in memory.
constexpr std::size_t kMaxAgentJarBytes = 64 * 1024 * 1024;
constexpr std::size_t kMaxMetaBytes = 1024 * 1024;

bool same_digest(std::string_view published, std::string_view computed) {
    return published.size() == computed.size() && text::ascii_iequals(published, computed);
}

// The publisher's metadata, or nothing (with a warning) when it cannot be had.
asio::awaitable<std::optional<AuthlibMeta>> fetch_meta(http::Client& client) {
    http::Request request;
    request.url = config::outside_url(config::OutsideService::agent_publisher) + "/artifact/latest.json";
    request.max_body_bytes = kMaxMetaBytes;
    auto sent = co_await client.send(std::move(request));
    if (!sent) {
        log::warn(kAuthlibLog, "authlib meta request: {}", sent.error().render());
        co_return std::nullopt;
    }
    if (!sent->success()) {
        log::warn(kAuthlibLog, "authlib meta HTTP {}", sent->status);
        co_return std::nullopt;
    }
    auto meta = parse_authlib_meta(sent->body);
    if (!meta) {
        log::warn(kAuthlibLog, "authlib meta JSON: {}", meta.error().render());
        co_return std::nullopt;
    }
    co_return std::move(*meta);
}

// Each step's own text. It is the whole of what the launch shows; the download's cause stays
// beneath it in the error, for the log.
constexpr auto kAgentDownloadTexts = download::stage_texts(
    {
        {download::Stage::request, "download authlib-injector"},
        {download::Stage::status, "HTTP authlib-injector"},
        {download::Stage::create, "gravar {jar}"},
        {download::Stage::body, "ler bytes authlib-injector"},
        {download::Stage::write, "gravar {jar}"},
        {download::Stage::address, "Endereço do authlib-injector recusado (use https): {final_url}"},
        {download::Stage::finish, "gravar {jar}"},
        {download::Stage::size, "ler bytes authlib-injector"},
        {download::Stage::digest,
         "SHA-256 do authlib-injector invalido (esperado {expected}, obtido {obtained_digest})"},
        {download::Stage::commit, "gravar {jar}"},
    },
    "download authlib-injector");

Error download_failure(const Error& error, const fs::path& jar, const std::optional<std::string>& expected) {
    // A body too short to be the agent is suspect; one past the bound broke off its reading.
    if (const download::Failure* f = download::failure_of(error);
        f != nullptr && f->stage == download::Stage::size && f->received < kMinAgentJarBytes)
        return Error(fmt::format("authlib-injector.jar suspeito ({} bytes)", f->received));
    return download::step_failure(
        download::failure_text(kAgentDownloadTexts, error,
                               {{"jar", jar.string()}, {"expected", expected.value_or("")}}),
        error);
}

}  // namespace

fs::path authlib_jar_path() {
    return config::data_root() / "bin" / "authlib-injector.jar";
}

std::string authlib_api_url() {
    std::string base = config::central_base_url();
    while (base.ends_with('/'))
        base.pop_back();
    return base + "/authlib-injector";
}

Result<AuthlibMeta> parse_authlib_meta(std::string_view body) {
    return json::read<AuthlibMeta>(body);
}

bool authlib_jar_is_valid(const fs::path& jar, const std::optional<std::string>& expected) {
    auto bytes = atomic_file::read_file(jar, kMaxAgentJarBytes);
    if (!bytes || bytes->size() < kMinAgentJarBytes)
        return false;
    if (!expected || expected->empty())
        return true;
    return same_digest(*expected, digest::sha256_hex(*bytes));
}

asio::awaitable<Result<fs::path>> ensure_authlib_injector(http::Client& client) {
    const fs::path jar = authlib_jar_path();
    if (auto made = atomic_file::create_dirs(jar.parent_path()); !made)
        co_return fail(made.error().context(fmt::format("criar {}", jar.parent_path().string())));

    std::optional<AuthlibMeta> meta = co_await fetch_meta(client);
    std::optional<std::string> expected;
    if (meta)
        expected = meta->checksums.sha256;

    auto check = [jar, expected] { return authlib_jar_is_valid(jar, expected); };
    if (co_await runtime::blocking(std::move(check)))
        co_return jar;

    if (!meta) {
        std::error_code ec;
        const auto size = fs::file_size(jar, ec);
        if (!ec && size >= kMinAgentJarBytes) {
            log::warn(kAuthlibLog, "Usando authlib-injector.jar em cache (meta indisponivel)");
            co_return jar;
        }
        co_return fail("Nao foi possivel baixar authlib-injector (meta indisponivel e JAR ausente)");
    }

    log::info(kAuthlibLog, "Baixando authlib-injector: {}", meta->download_url);
    // The jar runs inside the game with the player's session: it comes over a protected connection.
    if (!config::is_secure_transport_url(meta->download_url))
        co_return failf("Endereço do authlib-injector recusado (use https): {}", meta->download_url);

    // Streamed into a temporary file beside the jar and checked there (its size, then its digest
    // when the publisher names one); only a jar that passes replaces the one in place.
    http::Request request;
    request.url = meta->download_url;
    download::Options options;
    options.min_size = kMinAgentJarBytes;
    options.max_size = kMaxAgentJarBytes;
    if (expected)
        options.expected_digest =
            download::ExpectedDigest{digest::Algorithm::sha256, text::ascii_lower(*expected)};
    options.accept_final_url = [](std::string_view url) { return config::is_secure_transport_url(url); };
    download::Sink sink = download::ToFile{.target = jar};
    auto fetched = co_await download::fetch(client, std::move(request), std::move(sink), std::move(options));
    if (!fetched)
        co_return fail(download_failure(fetched.error(), jar, expected));
    log::info(kAuthlibLog, "authlib-injector.jar pronto em {}", jar.string());
    co_return jar;
}

}  // namespace vtx::game
