#include "game/file_fetch.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/download.hpp"
#include "base/http_status.hpp"
#include "config/outside_urls.hpp"

namespace vtx::game {

namespace fs = std::filesystem;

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
    if (unverified)
        options.accept_final_url = [](std::string_view url) { return config::is_secure_transport_url(url); };

    http::Request request;
    request.url = address;
    download::Sink sink = download::ToFile{.target = path, .to_disk = flush};
    auto fetched = co_await download::fetch(client, std::move(request), std::move(sink), std::move(options));
    if (fetched)
        co_return Result<void>{};

    const Error& e = fetched.error();
    const download::Failure* f = download::failure_of(e);
    if (f == nullptr)
        co_return failf("GET {}: {}", address, e.render());
    switch (f->stage) {
        case download::Stage::request:
            co_return failf("GET {}: {}", address, e.render());
        case download::Stage::status:
            co_return failf("GET {} status {}", address, http::status_text(f->status));
        case download::Stage::body:
        case download::Stage::size:
            co_return failf("body {}: {}", address, e.render());
        case download::Stage::address:
            co_return failf("GET {}: redirecionado para endereço sem https: {}", address, f->effective_url);
        case download::Stage::digest:
            co_return fail(mismatch_text(address, f->expected_digest, f->obtained_digest));
        case download::Stage::create:
        case download::Stage::write:
        case download::Stage::finish:
        case download::Stage::commit:
            break;
    }
    co_return failf("write {}: {}", path.string(), e.render());
}

}  // namespace vtx::game
