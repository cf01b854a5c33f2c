/*
 * Gets the catalogue from the network and shapes it into the view the pages show, with the cached
 * copy and then a built-in pack to fall back on. fetch_manifest_view leads: it finds the address,
 * has fetch_manifest_text download and check the text, and passes that text to
 * build_manifest_view, which merges and sorts the news. The cache file is the link between runs.
 * It is written only after the text has parsed, so a bad answer does not replace a good copy.
 */
#include "packs/manifest_fetch.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "config/central_url.hpp"
#include "config/outside_urls.hpp"
#include "config/paths.hpp"
#include "packs/cache_buster.hpp"
#include "packs/catalogue_handoff.hpp"

namespace vtx::packs {

namespace asio = boost::asio;

namespace {

// Sorts below the date of any real year, so undated news ends up last. Its length, 10, is also the
// length of each sort key.
constexpr std::string_view kUndatedKey = "0000-00-00";

// The code point that starts at each of the first `count` characters, or fewer when the text is shorter.
std::vector<char32_t> leading_characters(std::string_view text, std::size_t count) {
    std::vector<char32_t> out;
    for (std::size_t at = 0; at < text.size() && out.size() < count;) {
        // A malformed sequence counts as one replacement character, which can never pass for the
        // '-' that news_date_key looks for.
        const text::Utf8Step step = text::decode_utf8(text, at);
        out.push_back(step.valid ? step.code_point : U'\uFFFD');
        at += step.length;
    }
    return out;
}

ManifestView fallback_view() {
    return ManifestView{.packs = fallback_packs(), .news = {}, .news_type_colors = {}};
}

// Other unusual statuses are not refusals: a 304, for instance, is neither this nor a redirect,
// and its body goes to the parser like any answer.
bool is_refusal(int status) {
    return status >= 400 && status <= 599;
}

constexpr int kMaxRedirects = 10;

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop of the catalogue's request: the address as it stands, the body within the catalogue's bound.
http::Request catalogue_request(std::string_view address, std::chrono::milliseconds timeout) {
    http::Request request;
    request.url = std::string(address);
    request.headers.emplace_back("Cache-Control", "no-cache");
    request.timeout = timeout;
    // Left to fetch_manifest_text, which must see each new address before it is requested.
    request.follow_redirects = false;
    request.max_body_bytes = kMaxManifestBytes;
    return request;
}

// A transfer that failed once the answer had begun (as the HTTP engine reports it) failed on the
// body, unless the status itself refused the request.
Error transfer_failure(const Error& error) {
    // Three outcomes: a 503 whose body broke off is reported as HTTP 503, a 200 whose body broke
    // off as a catalogue that could not be read, and a connection that never got an answer as a
    // failed update check.
    const std::optional<int> status =
        http::answer_started(error) ? std::optional<int>(http::transfer_error(error)->status) : std::nullopt;
    if (status && is_refusal(*status))
        return Error(
            fmt::format("Não foi possível verificar atualizações: HTTP {}", http::status_text(*status)));
    const http::TransferError* transfer = http::transfer_error(error);
    std::string text = status || (transfer != nullptr && transfer->kind == http::TransferErrorKind::Body)
                           ? fmt::format("Não foi possível ler o catálogo: {}", error.render())
                           : fmt::format("Não foi possível verificar atualizações: {}", error.render());
    // The transfer's kind stays readable, so that a caller can tell a time-out by its kind.
    if (transfer != nullptr)
        return Error::with_payload(std::move(text), *transfer);
    return Error(std::move(text));
}

// The address from the settings, or from the defaults when they cannot be read. Reads the disk.
std::string configured_manifest_url() {
    auto loaded = config::Settings::load();
    if (loaded)
        return resolve_manifest_url(*loaded);
    log::warn(kManifestTarget, "Settings::load falhou no fetch_manifest ({}) — usando default",
              loaded.error().render());
    return resolve_manifest_url(config::Settings{});
}

}  // namespace

std::filesystem::path manifest_cache_path() {
    return config::data_root() / "manifest.json";
}

std::string resolve_manifest_url(const config::Settings& settings) {
    const std::string_view configured = text::trim_unicode(settings.manifest_url);
    // The setting wins unless it is blank or still holds the retired address; both of those lead
    // to the address built from the central base.
    if (!configured.empty() && configured != kRetiredManifestUrl)
        return std::string(configured);
    std::string base = config::central_base_url();
    // A base ending in two slashes loses both, so that the path is joined with exactly one.
    while (base.ends_with('/'))
        base.pop_back();
    return base + "/api/launcher/manifest";
}

asio::awaitable<Result<std::string>> fetch_manifest_text(http::Client& client,
                                                         std::string url,
                                                         std::chrono::milliseconds timeout,
                                                         std::shared_ptr<std::atomic<bool>> cancel) {
    // The catalogue names the pack indexes, which name every file the game runs: it comes over https
    // (plain http only from a loopback host), and so does every address a redirect leads to. The
    // redirects are followed here, so that each one is checked before it is requested.
    std::string address = add_cache_buster(url);
    // With a timeout of 10 seconds and a first hop that takes 4, the second hop gets 6, not a
    // fresh 10.
    const auto deadline = std::chrono::steady_clock::now() + timeout;  // for the whole exchange
    http::Response answer;
    for (int hops = 0;; ++hops) {
        if (!config::is_secure_transport_url(address))
            co_return failf("Não foi possível verificar atualizações: endereço sem https recusado: {}",
                            address);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once the deadline has passed, `left` is zero or negative; the floor keeps the timeout
        // given to the client positive.
        http::Request request = catalogue_request(address, std::max(left, std::chrono::milliseconds(1)));
        request.cancel = cancel;
        auto sent = co_await client.send(std::move(request));
        if (!sent)
            co_return fail(transfer_failure(sent.error()));
        // A redirect status without a Location header leads nowhere, so it is taken as the final
        // answer.
        const std::optional<std::string> location =
            is_redirect(sent->status) ? sent->header("Location") : std::nullopt;
        if (!location) {
            answer = std::move(*sent);
            break;
        }
        // `hops` counts the redirects already followed, so up to 11 requests are sent: a redirect
        // in the answer to the eleventh ends the fetch.
        if (hops == kMaxRedirects)
            co_return failf("Não foi possível verificar atualizações: mais de {} redirecionamentos",
                            kMaxRedirects);
        // Resolved against the address of this hop, not the first one: after a move to another
        // host, a Location of "/b" means that host's "/b".
        std::optional<std::string> next = url::resolve_reference(address, *location);
        if (!next)
            co_return failf("Não foi possível verificar atualizações: redirecionamento inválido: {}",
                            *location);
        address = std::move(*next);
    }
    // Tested before parsing, so that an error page is reported by its status and not as malformed
    // JSON.
    if (is_refusal(answer.status))
        co_return failf("Não foi possível verificar atualizações: HTTP {}", http::status_text(answer.status));

    std::string text = std::move(answer.body);
    // The parsed records are dropped: this is only the gate in front of the cache. The text itself
    // is what gets cached, handed over and later parsed again for the view.
    if (auto parsed = parse_manifest(text); !parsed)
        co_return fail(std::move(parsed.error()));

    // Capturing by reference works because `text` lives in the coroutine's frame and the write is
    // awaited before the text is returned. A failed write costs only the cache, not the fetch.
    auto save = [&text] { return atomic_file::write_atomic(manifest_cache_path(), text); };
    auto saved = co_await runtime::blocking(std::move(save));
    if (!saved)
        log::warn(kManifestTarget, "Falha ao gravar cache do manifest: {}", saved.error().render());
    co_return text;
}

// The pack has no `url`, so `index_url` is the one address it carries. Its `instance_id` lets
// find_manifest_pack match it by the older folder name too.
std::vector<VTXPackDefinition> fallback_packs() {
    return {VTXPackDefinition{
        .id = "gravemire",
        .name = "Gravemire Ascent",
        .version = "2.0.0",
        .url = "",
        .changelog = "Modpack principal da rede VTX — Gravemire Ascent 1.7.10 v2.0.0.",
        .icon = "technic",
        .instance_id = "Gravemire Ascent",
        .index_url = std::string(kFallbackIndexUrl),
        .server_id = "",
    }};
}

// Cuts a date down to a key that sorts as text: "1999-12-31T08:00" gives "1999-12-31", while
// "31/12/1999" has no '-' in fifth place and gives the undated key. Only the two dashes are
// checked, not the digits.
std::string news_date_key(std::string_view date) {
    const std::string_view trimmed = text::trim_unicode(date);
    if (trimmed.size() < kUndatedKey.size())
        return std::string(kUndatedKey);
    const std::vector<char32_t> leading = leading_characters(trimmed, 8);
    // Ten bytes can be fewer than eight characters (five of two bytes each), so the count is
    // tested before the indexing.
    if (leading.size() < 8 || leading[4] != U'-' || leading[7] != U'-')
        return std::string(kUndatedKey);
    // Bytes, not characters: a key that ends inside a character still orders the same way.
    return std::string(trimmed.substr(0, kUndatedKey.size()));
}

Result<ManifestView> build_manifest_view(std::string_view text) {
    auto manifest = parse_manifest(text);
    if (!manifest)
        return fail(std::move(manifest.error()));

    ManifestView view;
    view.packs = manifest_pack_list(*manifest);
    // The entries move from the document, which is dropped here: no second copy of every text.
    view.news = std::move(manifest->news);
    view.news.reserve(view.news.size() + manifest->changelog.size());
    view.news.insert(view.news.end(), std::make_move_iterator(manifest->changelog.begin()),
                     std::make_move_iterator(manifest->changelog.end()));
    if (view.news.size() >= 2) {
        // Pairing each entry with its key works the key out once per entry instead of at every
        // comparison.
        std::vector<std::pair<std::string, VTXNewsItem>> keyed;
        keyed.reserve(view.news.size());
        // The date is read before the entry is emptied: std::move only passes a reference, and the
        // move itself happens inside emplace_back.
        for (VTXNewsItem& item : view.news)
            keyed.emplace_back(news_date_key(item.date), std::move(item));
        // Newest first, and stable: entries with the same key keep their document order, those of
        // `news` before those of `changelog`.
        std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first > b.first; });
        view.news.clear();
        for (auto& [key, item] : keyed)
            view.news.push_back(std::move(item));
    }
    // Reached when the document offers no pack and also when every id was refused. The document's
    // news and colours are kept either way.
    if (view.packs.empty()) {
        log::warn(kManifestTarget, "Manifest sem packs — usando fallback Gravemire");
        view.packs = fallback_packs();
    }
    view.news_type_colors = std::move(manifest->news_type_colors);
    return view;
}

std::optional<ManifestView> read_cached_manifest_view() {
    auto text = atomic_file::read_file(manifest_cache_path(), kMaxManifestBytes);
    if (!text)
        return std::nullopt;
    auto view = build_manifest_view(*text);
    if (!view)
        return std::nullopt;
    return std::move(*view);
}

// Has no error to return: each failure leads one step down, from the network to the cache to the
// built-in pack, so the caller gets a view in every case.
asio::awaitable<ManifestView> fetch_manifest_view(http::Client& client, std::chrono::milliseconds timeout) {
    auto locate = [] { return configured_manifest_url(); };
    std::string url = co_await runtime::blocking(std::move(locate));
    log::info(kManifestTarget, "Buscando manifest: {}", url);
    auto fetched = co_await fetch_manifest_text(client, std::move(url), timeout);
    if (fetched) {
        hand_over_catalogue_text(*fetched);
        auto view = build_manifest_view(*fetched);
        if (view)
            co_return std::move(*view);
        // Puts the view's error in place of the text, so that both kinds of failure share the log
        // line and the cache path below.
        fetched = fail(std::move(view.error()));
    }

    log::warn(kManifestTarget, "{} — exibindo catálogo em cache", fetched.error().render());
    hand_over_cached_catalogue_text();
    auto read_cache = [] { return read_cached_manifest_view(); };
    auto cached = co_await runtime::blocking(std::move(read_cache));
    if (cached)
        co_return std::move(*cached);
    co_return fallback_view();
}

}  // namespace vtx::packs
