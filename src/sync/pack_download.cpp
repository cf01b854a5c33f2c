#include "sync/pack_download.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/download.hpp"
#include "base/http_status.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "config/outside_urls.hpp"
#include "config/paths.hpp"
#include "packs/cache_buster.hpp"

namespace vtx::sync {
namespace {

using namespace std::chrono_literals;

// The production limits as the messages name them.
constexpr long long kStallSeconds = 90;
constexpr long long kOverallSeconds = 1800;
constexpr std::chrono::milliseconds kShortenedLimitFloor = 5s;

Error timed_out(std::string message, std::chrono::milliseconds limit) {
    return Error::with_payload(std::move(message), ElapsedTimeout{limit});
}

Error mismatch(std::string message) {
    RemoteContentMismatch payload{message};
    return Error::with_payload(std::move(message), std::move(payload));
}

// What a download reports, for the byte counter, the size limit and the floor rate (HTTP thread
// only).
struct Watch {
    std::uint64_t received = 0;
    bool oversize = false;
    bool too_slow = false;
    // The floor rate is measured over windows of the stall limit's length, from chunk to chunk: a
    // window ends as soon as its bytes reach the floor, and one that lasts the stall limit without
    // reaching it is a stall. A pause between two chunks counts for at most half a window: a body
    // held back while its writes catch up, or a busy machine, is no slow server, and a pause long
    // enough to matter is the stall limit's.
    std::optional<std::chrono::steady_clock::time_point> last_chunk;
    std::chrono::steady_clock::duration window_time{0};
    std::uint64_t window_bytes = 0;

    // Counts the chunk that brought the total to `now_received`; true when the body is too slow.
    bool below_floor(std::uint64_t now_received, const DownloadLimits& limits) {
        const auto now = std::chrono::steady_clock::now();
        window_bytes += now_received - received;
        received = now_received;
        if (last_chunk)
            window_time += std::min<std::chrono::steady_clock::duration>(now - *last_chunk, limits.stall / 2);
        last_chunk = now;
        const std::uint64_t floor =
            limits.floor_bytes_per_second * static_cast<std::uint64_t>(limits.stall.count()) / 1000;
        if (window_bytes >= floor) {
            window_time = {};
            window_bytes = 0;
            return false;
        }
        return window_time >= limits.stall;
    }
};

// The sync's texts for each step a pack file's download can fail at.
constexpr auto kPackDownloadTexts = download::stage_texts(
    {
        {download::Stage::request, "GET {url}"},
        {download::Stage::status, "HTTP {status_text} em {url}"},
        {download::Stage::create, "criar {temp}: {cause}"},
        {download::Stage::body, "download {url}"},
        {download::Stage::write, "gravar {temp}: {cause}"},
        {download::Stage::address, "GET {url}: redirecionado para um endereço sem https: {final_url}"},
        {download::Stage::finish, "flush {temp}: {cause}"},
        {download::Stage::size, "{url}: tamanho inesperado ({received} != {size})"},
        {download::Stage::digest, "{url}: SHA-1 inválido ({obtained_digest} != {sha1})"},
        {download::Stage::commit, "renomear para {target}: {cause}"},
    },
    "GET {url}");

}  // namespace

std::string RemoteFileMissing::text() const {
    return fmt::format("{}: HTTP {} ({})", file, status, url);
}

std::string encode_path_segment(std::string_view piece) {
    return text::url_encode(piece);
}

std::string pack_file_url(std::string_view base_url, std::string_view index_path) {
    std::string joined;
    for (std::size_t start = 0;;) {
        const std::size_t end = index_path.find('/', start);
        if (start != 0)
            joined += '/';
        joined +=
            encode_path_segment(index_path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    while (base_url.ends_with('/'))
        base_url.remove_suffix(1);
    return fmt::format("{}/{}", base_url, joined);
}

DownloadLimits DownloadLimits::standard() {
    // The tests' shortened periods never bring the first two below the floor: a loopback host on a
    // loaded machine can take a few hundred milliseconds to answer, and that is no hang.
    return {std::max(runtime::scaled(30s), kShortenedLimitFloor),
            std::max(runtime::scaled(std::chrono::seconds(kStallSeconds)), kShortenedLimitFloor),
            runtime::scaled(std::chrono::seconds(kOverallSeconds))};
}

boost::asio::awaitable<Result<void>> download_verified(http::Client& client,
                                                       std::string url,
                                                       fs::path target,
                                                       std::string sha1,
                                                       std::uint64_t size,
                                                       DownloadControl control) {
    if (const fs::path parent = target.parent_path(); !parent.empty() && !control.folder_ready) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            co_return failf("mkdir {}: {}", parent.string(), os_error_text(ec));
    }
    fs::path temp = target;
    temp += ".vtxtmp";
    // A leftover of an abandoned run at `temp` is replaced as the temporary file is made.
    if (!config::is_secure_transport_url(url)) {
        std::error_code ec;
        fs::remove(temp, ec);
        co_return fail(Error::with_payload(fmt::format("GET {}", url),
                                           download::Failure{.stage = download::Stage::request}));
    }

    auto cancel = control.cancel ? control.cancel : std::make_shared<std::atomic<bool>>(false);
    auto watch = std::make_shared<Watch>();
    http::Request request;
    request.url = packs::add_cache_buster(url);
    request.headers = {{"Cache-Control", "no-cache"}};
    request.timeout = control.limits.overall;
    request.answer_timeout = control.limits.answer;
    request.stall_timeout = control.limits.stall;
    request.cancel = cancel;

    download::Options options;
    options.expected_size = size;
    options.expected_digest = download::ExpectedDigest{digest::Algorithm::sha1, sha1};
    // A redirect must not lead to an address the link itself could not have named.
    options.accept_final_url = [](std::string_view final_url) {
        return config::is_secure_transport_url(final_url);
    };
    options.progress = [watch, cancel, size, limits = control.limits, hook = std::move(control.progress)](
                           std::uint64_t received, std::optional<std::uint64_t> declared) {
        const bool too_slow = watch->below_floor(received, limits);
        if (hook)
            hook(received, declared);
        // More than the index promises is already wrong: stop instead of filling the disk.
        if (received > size) {
            watch->oversize = true;
            cancel->store(true);
        } else if (too_slow) {
            watch->too_slow = true;
            cancel->store(true);
        }
    };
    download::ToFile sink{.target = target, .temp_path = temp, .write_back = std::move(control.write_back)};
    const auto started = std::chrono::steady_clock::now();
    auto got = co_await download::fetch(client, std::move(request), std::move(sink), std::move(options));
    if (got)
        co_return Result<void>{};

    if (watch->oversize)
        co_return fail(
            mismatch(fmt::format("{}: tamanho inesperado ({} != {})", url, watch->received, size)));
    if (watch->too_slow)
        co_return fail(
            timed_out(fmt::format("download {}: sem dados por {}s (conexão travada?)", url, kStallSeconds),
                      control.limits.stall));
    const download::Failure* f = download::failure_of(got.error());
    if (f == nullptr)
        co_return fail(Error::with_payload(fmt::format("GET {}", url),
                                           download::Failure{.stage = download::Stage::request}));

    const std::string temp_text = temp.string();
    const bool after_answer = f->stage != download::Stage::request;
    if (f->transfer && f->transfer->kind == http::TransferErrorKind::Timeout) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (f->transfer->deadline == http::Deadline::stall)
            co_return fail(timed_out(
                fmt::format("download {}: sem dados por {}s (conexão travada?)", url, kStallSeconds),
                control.limits.stall));
        if (f->transfer->deadline == http::Deadline::answer ||
            (!after_answer && elapsed < control.limits.overall))
            co_return fail(
                timed_out(fmt::format("Timeout ao iniciar download {}", url), control.limits.answer));
        co_return fail(timed_out(fmt::format("download {}: timeout após {}s", url, kOverallSeconds),
                                 control.limits.overall));
    }
    if (f->transfer && f->transfer->kind == http::TransferErrorKind::Cancelled && cancel->load())
        co_return failf("download {}: cancelado", url);

    if (f->stage == download::Stage::status && f->status == 404) {
                std::string file = text::lossy_utf8(target.filename().string());
                if (file.empty())
                    file = url.substr(url.rfind('/') + 1);
                RemoteFileMissing missing{std::move(file), url, 404};
                std::string message = missing.text();
                co_return fail(Error::with_payload(std::move(message), std::move(missing)));
            }
    std::string message = download::failure_text(kPackDownloadTexts, got.error(),
                                                 {{"url", url},
                                                  {"temp", temp_text},
                                                  {"target", target.string()},
                                                  {"size", std::to_string(size)},
                                                  {"sha1", sha1}});
    switch (f->stage) {
        case download::Stage::request:
        case download::Stage::status:
        case download::Stage::body:
            // The sync's retry reads the step and the transfer's kind from these.
            co_return fail(Error::with_payload(std::move(message), *f));
        case download::Stage::size:
        case download::Stage::digest:
            co_return fail(mismatch(std::move(message)));
        default:
            co_return fail(std::move(message));
    }
}

Result<fs::path> pack_bin_cache_path(std::string_view pack_id) {
    if (auto ok = config::check_pack_id(pack_id); !ok)
        return fail(ok.error());
    return config::data_root() / "cache" / fmt::format("vantorix-{}-bin.zip", pack_id);
}

boost::asio::awaitable<Result<fs::path>> download_pack_bin(http::Client& client,
                                                           std::string pack_id,
                                                           PackBinSection section) {
    auto path = pack_bin_cache_path(pack_id);
    if (!path)
        co_return fail(std::move(path.error()));
    fs::path target = std::move(*path);
    {
        const fs::path cache = target.parent_path();
        std::error_code ec;
        fs::create_directories(cache, ec);
        if (ec)
            co_return failf("mkdir {}: {}", cache.string(), os_error_text(ec));
    }
    auto done = co_await download_verified(client, std::move(section.url), target, std::move(section.sha1),
                                           section.size);
    if (!done)
        co_return fail(std::move(done.error()));
    co_return target;
}

}  // namespace vtx::sync
