/*
 * Checks an address, downloads it to a path through download::fetch and words any failure from one
 * table. Whether a SHA-1 was given decides which guard applies: with one, the digest is handed to
 * the download; without one, the address is checked before the request and again where the
 * redirects end. On failure, the stage recorded in the error selects the text, and the caller's
 * mismatch_text is asked only about a digest that differs.
 */
#include "game/file_fetch.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/download.hpp"
#include "base/http_status.hpp"
#include "config/outside_urls.hpp"

namespace vtx::game {

namespace fs = std::filesystem;

namespace {

using download::Stage;

// fetch_game_file fills in {address}, {path} and {mismatch}, so a placeholder renamed here must be
// renamed in its list too.
constexpr auto kGameFileTexts = download::stage_texts(
    {
        {Stage::request, "GET {address}: {cause}"},
        {Stage::status, "GET {address} status {status_text}"},
        {Stage::create, "write {path}: {cause}"},
        {Stage::body, "body {address}: {cause}"},
        {Stage::write, "write {path}: {cause}"},
        {Stage::address, "GET {address}: redirecionado para endereço sem https: {final_url}"},
        {Stage::finish, "write {path}: {cause}"},
        {Stage::size, "body {address}: {cause}"},
        {Stage::digest, "{mismatch}"},
        {Stage::commit, "write {path}: {cause}"},
    },
    "GET {address}: {cause}");

}  // namespace

boost::asio::awaitable<Result<void>> fetch_game_file(http::Client& client,
                                                     std::string address,
                                                     std::optional<std::string> expected_sha1,
                                                     fs::path path,
                                                     DigestMismatchText mismatch_text,
                                                     bool flush) {
    const bool unverified = !expected_sha1.has_value();
    if (unverified && !config::is_secure_transport_url(address))
        co_return failf("GET {}: arquivo sem SHA-1 só é baixado por https", address);

    download::Options options;
    if (expected_sha1)
        options.expected_digest = download::ExpectedDigest{digest::Algorithm::sha1, *expected_sha1};
    // The check above saw only the address asked for; a redirect can end elsewhere, so the final
    // one must pass the same test.
    if (unverified)
        options.accept_final_url = [](std::string_view url) { return config::is_secure_transport_url(url); };

    http::Request request;
    // Copied rather than moved, because the failure texts below still need the address; the path
    // is copied for the same reason.
    request.url = address;
    download::Sink sink = download::ToFile{.target = path, .to_disk = flush};
    auto fetched = co_await download::fetch(client, std::move(request), std::move(sink), std::move(options));
    if (fetched)
        co_return Result<void>{};

    const Error& e = fetched.error();
    const download::Failure* f = download::failure_of(e);
    // Stays empty for the other stages, whose texts have no {mismatch}.
    std::string mismatch;
    if (f != nullptr && f->stage == download::Stage::digest)
        mismatch = mismatch_text(address, f->expected_digest, f->obtained_digest);
    co_return fail(download::failure_text(
        kGameFileTexts, e, {{"address", address}, {"path", path.string()}, {"mismatch", mismatch}}));
}

}  // namespace vtx::game
