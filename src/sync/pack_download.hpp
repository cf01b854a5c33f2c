// Verified pack downloads: every byte a pack brings in is streamed into "{target}.vtxtmp" while its
// SHA-1 and length are computed, checked against the index, and only then moved onto the target.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/download.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "base/write_back.hpp"
#include "sync/pack_index.hpp"

namespace vtx::sync {

namespace fs = std::filesystem;

// The server answered 404 for a pack file: the publisher's files are not in place (yet).
struct RemoteFileMissing {
    std::string file;  // the target's file name
    std::string url;   // without the cache buster
    std::uint16_t status = 404;
    [[nodiscard]] std::string text() const;
    friend bool operator==(const RemoteFileMissing&, const RemoteFileMissing&) = default;
};

// The body's size or SHA-1 is not what the index promises; `message` is the error's text.
struct RemoteContentMismatch {
    std::string message;
    friend bool operator==(const RemoteContentMismatch&, const RemoteContentMismatch&) = default;
};

// A time limit of a download ran out.
struct ElapsedTimeout {
    std::chrono::milliseconds limit{0};
};

// The index's base address without its trailing "/", then each piece of the path encoded.
[[nodiscard]] std::string pack_file_url(std::string_view base_url, std::string_view index_path);
// Every byte but ASCII letters, digits and "-", ".", "_", "~" as "%XX" (upper-case hexadecimal).
[[nodiscard]] std::string encode_path_segment(std::string_view piece);

// The limits of one download: the answer, the wait between two chunks, the whole transfer, and the
// slowest body that still counts as moving: one that brings fewer than `floor_bytes_per_second`
// times the stall limit's seconds within a stall limit's time (a pause between two chunks counted
// as half that time at most) is stalled as well, so that a server dripping a byte now and then
// cannot hold the sync for the whole transfer's limit.
struct DownloadLimits {
    std::chrono::milliseconds answer{0};
    std::chrono::milliseconds stall{0};
    std::chrono::milliseconds overall{0};
    std::uint64_t floor_bytes_per_second = 1024;
    // 30 s, 90 s and 1800 s (shortened by the test time scale), and 1 KiB/s.
    [[nodiscard]] static DownloadLimits standard();
};

struct DownloadControl {
    // Called with the bytes received so far as each chunk arrives, on the HTTP thread: keep it short.
    download::Progress progress;
    // Set to true to abandon the download (its temporary file is removed).
    std::shared_ptr<std::atomic<bool>> cancel;
    DownloadLimits limits = DownloadLimits::standard();
    // When set, the file is moved into place unflushed and made durable by this set together with
    // the others of a sync; otherwise it is flushed before it is moved into place.
    std::shared_ptr<WriteBack> write_back;
    // The caller has just seen the target's folder there: it is not looked at or made again.
    bool folder_ready = false;
};

// GETs `url` (cache-busted, "Cache-Control: no-cache") into `target`, checked against `size` and
// `sha1` (compared byte for byte with the lower-case digest). Errors keep their kind for the retry
// rule: RemoteFileMissing (404), RemoteContentMismatch (size or digest), ElapsedTimeout, a
// download::Failure of the HTTP client, or a plain message. Only https (or http on a loopback host)
// is fetched, redirects included.
[[nodiscard]] boost::asio::awaitable<Result<void>> download_verified(http::Client& client,
                                                                     std::string url,
                                                                     fs::path target,
                                                                     std::string sha1,
                                                                     std::uint64_t size,
                                                                     DownloadControl control = {});

// "vantorix-{id}-bin.zip" in the data folder's `cache`: where the base archive is downloaded to.
[[nodiscard]] Result<fs::path> pack_bin_cache_path(std::string_view pack_id);

// Downloads the pack's base archive to its cache path and answers that path.
[[nodiscard]] boost::asio::awaitable<Result<fs::path>> download_pack_bin(http::Client& client,
                                                                         std::string pack_id,
                                                                         PackBinSection section);

}  // namespace vtx::sync
