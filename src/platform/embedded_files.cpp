/*
 * Turns a requested address into an answer with bytes, content type and headers, served from a
 * table of Brotli-compressed files in memory. resolve_asset drives the work: it reduces the
 * address to a path, turns that into a table key, and tries a series of fallbacks until one can be
 * read and decompressed. The content type then comes from the bytes where they carry a known
 * signature, otherwise from the extension. FileTable sorts its records at construction and
 * searches them by halving, so their order and keys must not change afterwards.
 */
#include "platform/embedded_files.hpp"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

#include "base/log.hpp"
#include "base/text.hpp"

namespace vtx::platform {
namespace {

constexpr std::string_view kEmbeddedFilesLog = "vantorix_lib::platform::assets";

// Lets the unique_ptr in brotli_decompress free the decoder on every return path.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

// The length test must come first: substr throws when the offset lies past the end. Input too
// short for a signature is therefore just no match.
bool has_at(std::string_view bytes, std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

using namespace std::string_view_literals;

// Recognises common binary formats by their leading bytes; nothing for text.
std::string_view sniff(std::string_view b) {
    if (has_at(b, 0, "\x89PNG\r\n\x1a\n"sv))
        return "image/png";
    if (has_at(b, 0, "\xFF\xD8\xFF"sv))
        return "image/jpeg";
    if (has_at(b, 0, "GIF87a"sv) || has_at(b, 0, "GIF89a"sv))
        return "image/gif";
    // RIFF is only a container: bytes 4 to 7 hold a length and the kind follows at 8. An unlisted
    // kind goes on to the later checks.
    if (has_at(b, 0, "RIFF"sv)) {
        if (has_at(b, 8, "WEBP"sv))
            return "image/webp";
        if (has_at(b, 8, "WAVE"sv))
            return "audio/x-wav";
        if (has_at(b, 8, "AVI "sv))
            return "video/x-msvideo";
    }
    // Two letters could easily begin a text, so the 14-byte file header and its four reserved zero
    // bytes are required as well.
    if (has_at(b, 0, "BM"sv) && b.size() >= 14 && has_at(b, 6, "\0\0\0\0"sv))
        return "image/bmp";
    // The sv suffix keeps the zero bytes in the signature; as a plain C string it would end before
    // its first byte. Byte 4 is the low byte of the image count, so an empty list does not match.
    if (has_at(b, 0, "\0\0\1\0"sv) && b.size() >= 6 && b[4] != 0)
        return "image/vnd.microsoft.icon";
    if (has_at(b, 0, "wOFF"sv) || has_at(b, 0, "wOF2"sv))
        return "application/font-woff";
    if (has_at(b, 0, "\0\1\0\0\0"sv) || has_at(b, 0, "OTTO"sv))
        return "application/font-sfnt";
    if (has_at(b, 0, "%PDF-"sv))
        return "application/pdf";
    if (has_at(b, 0, "\0asm"sv))
        return "application/wasm";
    if (has_at(b, 0, "PK\x03\x04"sv) || has_at(b, 0, "PK\x05\x06"sv))
        return "application/zip";
    if (has_at(b, 0, "\x1F\x8B"sv))
        return "application/gzip";
    if (has_at(b, 0, "BZh"sv))
        return "application/x-bzip2";
    // The literal is split because 7 is a hex digit and would otherwise be read as part of the
    // \xFD escape.
    if (has_at(b, 0,
               "\xFD"
               "7zXZ\0"sv))
        return "application/x-xz";
    if (has_at(b, 0, "\x28\xB5\x2F\xFD"sv))
        return "application/zstd";
    if (has_at(b, 0, "7z\xBC\xAF\x27\x1C"sv))
        return "application/x-7z-compressed";
    if (has_at(b, 0, "Rar!\x1A\x07"sv))
        return "application/vnd.rar";
    if (has_at(b, 257, "ustar"sv))
        return "application/x-tar";
    if (has_at(b, 0, "ID3"sv))
        return "audio/mpeg";
    // An MP3 without an ID3 tag starts directly with a frame header. The mask keeps the last three
    // sync bits and the two layer bits, so FF FB matches (FB & E6 = E2), while the UTF-16 mark FF
    // FE gives E6 and does not.
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
        (static_cast<unsigned char>(b[1]) & 0xE6) == 0xE2)
        return "audio/mpeg";
    if (has_at(b, 0, "OggS"sv))
        return "audio/ogg";
    if (has_at(b, 0, "fLaC"sv))
        return "audio/x-flac";
    // The first four bytes are the box size, so the marker sits at 4 and the brand at 8. Brands
    // not listed here count as plain MP4.
    if (has_at(b, 4, "ftyp"sv)) {
        if (has_at(b, 8, "M4A "sv))
            return "audio/mp4";
        if (has_at(b, 8, "qt  "sv))
            return "video/quicktime";
        if (has_at(b, 8, "avif"sv))
            return "image/avif";
        if (has_at(b, 8, "heic"sv))
            return "image/heic";
        return "video/mp4";
    }
    // WebM and Matroska share this signature; the document type, written as text near the start,
    // tells them apart.
    if (has_at(b, 0, "\x1A\x45\xDF\xA3"sv)) {
        std::string_view head = b.substr(0, std::min<std::size_t>(b.size(), 64));
        return head.find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
    }
    if (has_at(b, 0, "SQLite format 3\0"sv))
        return "application/vnd.sqlite3";
    return {};
}

// A path without a dot, or with an unlisted extension, counts as HTML, which suits page addresses
// such as `settings`. The comparison is case-sensitive.
std::string_view by_extension(std::string_view path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return "text/html";
    std::string_view ext = path.substr(dot + 1);
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry kTypes[] = {
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
        {"bin", "application/octet-stream"},
    };
    for (const Entry& e : kTypes)
        if (e.ext == ext)
            return e.type;
    return "text/html";
}

}  // namespace

// find depends on this order. Keys should be unique: the sort is not stable, so which of two equal
// keys would be found is not settled.
FileTable::FileTable(std::vector<EmbeddedFile> records) : records_(std::move(records)) {
    std::ranges::sort(records_, {}, &EmbeddedFile::key);
}

// The returned pointer leads into the table's own records and is valid only while the table lives.
const EmbeddedFile* FileTable::find(std::string_view key) const noexcept {
    auto it = std::ranges::lower_bound(records_, key, {}, &EmbeddedFile::key);
    // lower_bound gives the first key not below the one asked for, which may be a different key,
    // so equality still has to be checked.
    if (it == records_.end() || it->key != key)
        return nullptr;
    return &*it;
}

bool FileTable::contains(std::string_view key) const noexcept {
    return find(key) != nullptr;
}

// Decompresses anew on each call and keeps no copy; a bad stream's error is given the key as
// context.
Result<std::string> FileTable::read(std::string_view key) const {
    const EmbeddedFile* file = find(key);
    if (file == nullptr)
        return failf("no embedded file {}", key);
    auto bytes = brotli_decompress(file->data);
    if (!bytes)
        return fail(std::move(bytes.error()).context(fmt::format("embedded file {}", key)));
    return bytes;
}

Result<std::string> brotli_decompress(std::string_view compressed) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state)
        return fail("out of memory for the Brotli decoder");

    // Start with room for the compressed length and grow as the stream needs.
    std::string out;
    // The floor of 64 gives the doubling below something to work on: 10 compressed bytes start
    // with 64, then 128, then 256. Empty input also gets this far and ends as a truncated stream.
    out.resize(std::max<std::size_t>(compressed.size(), 64));
    std::size_t written = 0;
    auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t avail_in = compressed.size();
    for (;;) {
        std::size_t avail_out = out.size() - written;
        // Worked out afresh on each pass, because resize may have moved the buffer. The input
        // pointer and count carry over, as the decoder advances them itself.
        auto next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // avail_out now holds the unused room: a buffer of 128 with 28 left means 100 bytes
        // written in total.
        written = out.size() - avail_out;
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // The record must be exactly one stream, so leftover input is an error even though the
            // output is complete.
            if (avail_in != 0)
                return fail("Brotli stream followed by extra bytes");
            out.resize(written);
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        // All the input was handed over at the start, so a decoder asking for more means that the
        // data was cut short.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
            return fail("truncated Brotli stream");
        return failf("bad Brotli stream: {}",
                     BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
}

// Gives a path without its outer slash at either end: `/docs/?x=1` becomes `docs`. An address that
// is neither under kOwnOrigin nor starts with a slash leaves nothing, and so answers index.html.
std::string asset_request_path(std::string_view uri) {
    // The cut comes before percent-decoding, so an encoded question mark stays part of the name:
    // `/a%3Fb?x=1` gives `a?b`.
    uri = uri.substr(0, uri.find_first_of("?#"));
    std::string_view rest;
    if (uri.starts_with(kOwnOrigin))
        rest = uri.substr(kOwnOrigin.size());
    else if (uri.starts_with('/'))
        rest = uri;
    if (rest.ends_with('/'))
        rest.remove_suffix(1);
    std::string path = text::lossy_utf8(text::percent_decode(rest));
    if (path.empty())
        return "index.html";
    if (path.front() == '/')
        path.erase(0, 1);
    return path;
}

// Both kinds of slash separate parts, and empty and `.` parts are dropped, so `a//b/./c` becomes
// `/a/b/c`. A `..` stays an ordinary part, since the result is compared with table keys and not
// walked as a folder path.
std::string asset_key(std::string_view path) {
    std::string key;
    std::size_t i = 0;
    // The bound is inclusive so that the last part's end, set to size(), still moves `i` past it;
    // a pass that starts at size() sees an empty part.
    while (i <= path.size()) {
        std::size_t j = path.find_first_of("/\\", i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        i = j + 1;
    }
    if (key.empty())
        key = "/";
    return key;
}

std::string_view asset_content_type(std::string_view path, std::string_view bytes) {
    // An .svg goes by its name whatever its bytes are. For other names a signature wins, so PNG
    // data named `logo.bin` is image/png.
    if (!path.ends_with(".svg")) {
        std::string_view sniffed = sniff(bytes);
        if (!sniffed.empty() && sniffed != "text/plain")
            return sniffed;
    }
    return by_extension(path);
}

Result<Asset> resolve_asset(const FileTable& table,
                            std::string_view uri,
                            std::string_view origin,
                            std::string_view policy) {
    Asset asset;
    asset.path = asset_request_path(uri);

    // Fills in the asset only on success. A file that is present but cannot be decompressed is
    // logged and treated as a miss, so the next fallback still gets its turn.
    auto try_key = [&](std::string key) -> bool {
        if (!table.contains(key))
            return false;
        auto bytes = table.read(key);
        if (!bytes) {
            log::warn(kEmbeddedFilesLog, "{}", bytes.error());
            return false;
        }
        asset.key = std::move(key);
        asset.bytes = std::move(*bytes);
        return true;
    };

    const std::string& p = asset.path;
    // The candidates run from the most exact to the most general: `docs` tries /docs, /docs.html,
    // /docs/index.html and at last /index.html, so an unknown page address still gets the main
    // page.
    bool found = try_key(asset_key(p));
    if (!found) {
        log::debug(kEmbeddedFilesLog, "Asset `{}` not found; fallback to {}.html", p, p);
        found = try_key(asset_key(p + ".html"));
    }
    if (!found) {
        log::debug(kEmbeddedFilesLog, "Asset `{}` not found; fallback to {}/index.html", p, p);
        found = try_key(asset_key(p + "/index.html"));
    }
    if (!found) {
        log::debug(kEmbeddedFilesLog, "Asset `{}` not found; fallback to index.html", p);
        found = try_key(asset_key("index.html"));
    }
    // Reached only when index.html itself is absent or unreadable.
    if (!found) {
        log::error(kEmbeddedFilesLog, "Asset `{}` not found", p);
        return failf("Asset `{}` not found", p);
    }

    asset.content_type = asset_content_type(asset.path, asset.bytes);
    asset.headers.emplace_back("Access-Control-Allow-Origin", origin);
    asset.headers.emplace_back("Content-Type", asset.content_type);
    if (asset.key.ends_with(".html"))
        asset.headers.emplace_back("Content-Security-Policy", policy);
    return asset;
}

}  // namespace vtx::platform
