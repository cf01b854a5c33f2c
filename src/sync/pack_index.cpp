/*
 * Fetches a pack index over HTTP, turns its JSON into a PackIndex, and compares a stored archive
 * digest with the one the index names. The fetch is a coroutine that goes through fixed stages:
 * check the link, send, check the status, parse. The first stage to fail ends it with its own
 * message prefix, so the text tells where it stopped. Nothing is retried here.
 */
#include "sync/pack_index.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "config/outside_urls.hpp"
#include "packs/cache_buster.hpp"

namespace vtx::sync {

using namespace std::chrono_literals;

Result<PackIndex> parse_pack_index(std::string_view text) {
    return json::read<PackIndex>(text);
}

boost::asio::awaitable<Result<PackIndex>> fetch_pack_index(http::Client& client,
                                                           std::string link,
                                                           std::optional<std::chrono::milliseconds> timeout,
                                                           std::shared_ptr<std::atomic<bool>> cancel) {
    log::info(kPackSyncLog, "Buscando índice do modpack: {}", link);
    // Checked before the request is built, so a refused link causes no traffic.
    if (!config::is_secure_transport_url(link))
        co_return failf("GET índice: endereço sem https recusado: {}", link);
    http::Request request;
    request.url = packs::add_cache_buster(link);
    request.headers = {{"Cache-Control", "no-cache"}};
    // Under the tests' shortened periods the index still gets 5 s: a loaded machine's loopback host
    // can take longer than a hundredth of the 30 s.
    request.timeout = timeout.value_or(std::max(runtime::scaled(30s), std::chrono::milliseconds(5s)));
    request.cancel = std::move(cancel);
    auto sent = co_await client.send(std::move(request));
    if (!sent) {
        const http::TransferError* t = http::transfer_error(sent.error());
        // A transfer that broke while the body was being read is told apart from one that failed
        // earlier. The pointer is null when the error carries no transfer cause, and that case
        // falls to the GET message.
        if (t != nullptr && t->kind == http::TransferErrorKind::Body)
            co_return failf("Ler índice: {}", sent.error().render());
        co_return failf("GET índice: {}", sent.error().render());
    }
    // Must come before the parse, or an error page would be reported as a malformed index.
    if (!sent->success())
        co_return failf("GET índice status {}", http::status_text(sent->status));
    auto index = parse_pack_index(sent->body);
    if (!index)
        co_return failf("Parse índice: {}", index.error().render());
    co_return std::move(*index);
}

BinShaMatch bin_sha1_matches(const std::optional<PackBinSection>& section,
                             const std::optional<std::string>& stored_sha1) {
    if (!section)
        return BinShaMatch::no_section;
    // A missing stored digest counts as no_match. The comparison is exact text, so "ab" and "AB"
    // differ.
    return stored_sha1 && *stored_sha1 == section->sha1 ? BinShaMatch::match : BinShaMatch::no_match;
}

}  // namespace vtx::sync
