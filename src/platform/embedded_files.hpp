// A table of page files, and how a request on the shell's own scheme is answered from it. The web
// view never reads pages from the disk.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace vtx::platform {

// One file of the table: its path inside the front-end folder with a leading "/" (UTF-8), and its
// bytes as one Brotli stream.
struct EmbeddedFile {
    std::string_view key;
    std::string_view data;
};

// An exact-match index over a set of records; immutable, so it is shared by every request without
// a lock. Each read decompresses into a buffer of its own.
class FileTable {
  public:
    // The records need not be sorted; the views must outlive the table.
    explicit FileTable(std::vector<EmbeddedFile> records);

    [[nodiscard]] std::size_t size() const noexcept { return records_.size(); }
    [[nodiscard]] std::span<const EmbeddedFile> records() const noexcept { return records_; }
    [[nodiscard]] bool contains(std::string_view key) const noexcept;
    // The decompressed bytes; an error when the key is absent or its data does not decompress.
    [[nodiscard]] Result<std::string> read(std::string_view key) const;

  private:
    [[nodiscard]] const EmbeddedFile* find(std::string_view key) const noexcept;
    std::vector<EmbeddedFile> records_;
};

// Decodes one complete Brotli stream.
[[nodiscard]] Result<std::string> brotli_decompress(std::string_view compressed);

// The origin of the pages on the shell's own scheme, and the prefix that URIs of that scheme carry.
inline constexpr std::string_view kOwnScheme = "vtx";
inline constexpr std::string_view kOwnOrigin = "vtx://localhost";

// The path a request names: cut at the first "?" or "#", the own scheme's origin removed (a
// request target such as "/js/core.js" is taken as it stands; anything else names no path), one
// trailing "/" removed, percent-decoded (bytes that are not UTF-8 become U+FFFD) and the leading
// "/" dropped. Empty becomes "index.html".
[[nodiscard]] std::string asset_request_path(std::string_view uri);

// The table key of a path: "/" and the path's components joined with "/". Both "/" and "\"
// separate components; empty and "." components are dropped; ".." stays (no key holds one).
[[nodiscard]] std::string asset_key(std::string_view path);

// The content type of an answer: the bytes' signature first (except for ".svg" paths), then the
// extension of `path`; anything unknown is "text/html".
[[nodiscard]] std::string_view asset_content_type(std::string_view path, std::string_view bytes);

struct Asset {
    std::string key;   // the key served (after fallbacks)
    std::string path;  // the path requested
    std::string content_type;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a request: the file named, else "{path}.html", "{path}/index.html" and "index.html" in
// turn. The headers are "Access-Control-Allow-Origin" (`origin`), "Content-Type" and, for an HTML
// file, "Content-Security-Policy" with `policy`. Fails only when not even index.html is there.
[[nodiscard]] Result<Asset> resolve_asset(const FileTable& table,
                                          std::string_view uri,
                                          std::string_view origin,
                                          std::string_view policy);

// What a host serves: the pages, the policy sent with every HTML answer and the pattern of the
// addresses its link facility may open. The application builds it; the host only reads it.
struct ServedPages {
    const FileTable* files = nullptr;
    std::string content_security_policy;
    std::function<bool(std::string_view url)> link_allowed;
};

}  // namespace vtx::platform
