// Zip archives made at test time, entry by entry, with any of the compression methods the packs
// use (stored, deflate, bzip2, lzma, zstd, xz), Windows or Unix names and Unix file types. The
// compressed streams come from libarchive's own filters; the zip structure is written here.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace vtx::test::zips {

enum class ZipMethod : std::uint16_t { store = 0, deflate = 8, bzip2 = 12, lzma = 14, zstd = 93, xz = 95 };

struct ZipItem {
    std::string name;
    std::string data;
    ZipMethod method = ZipMethod::store;
    std::uint32_t unix_mode = 0100644;  // S_IFLNK (0120000) with the target as data makes a link
};

namespace zip_detail {

inline std::uint32_t crc32(std::string_view data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// One stream of libarchive's "raw" format through a compression filter.
inline std::string filtered(int (*add_filter)(struct archive*), std::string_view data) {
    std::string out(data.size() * 2 + 4096, '\0');
    std::size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_set_format_raw(a);
    add_filter(a);
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    if (!data.empty())
        archive_write_data(a, data.data(), data.size());
    archive_write_close(a);
    archive_entry_free(e);
    archive_write_free(a);
    out.resize(used);
    return out;
}

inline std::string compress(ZipMethod method, std::string_view data, std::uint16_t& flags) {
    switch (method) {
        case ZipMethod::store:
            return std::string(data);
        case ZipMethod::deflate: {
            // A gzip member without a name: 10 bytes of header, the raw deflate data, 8 of trailer.
            const std::string gz = filtered(archive_write_add_filter_gzip, data);
            return gz.substr(10, gz.size() - 18);
        }
        case ZipMethod::bzip2:
            return filtered(archive_write_add_filter_bzip2, data);
        case ZipMethod::zstd:
            return filtered(archive_write_add_filter_zstd, data);
        case ZipMethod::xz:
            return filtered(archive_write_add_filter_xz, data);
        case ZipMethod::lzma: {
            // The "lzma alone" stream: 5 bytes of properties, 8 of size, then the raw stream with its
            // end marker; zip keeps a version, the properties' length and the properties before it.
            const std::string alone = filtered(archive_write_add_filter_lzma, data);
            flags |= 0x0002;
            return std::string("\x09\x14\x05\x00", 4) + alone.substr(0, 5) + alone.substr(13);
        }
    }
    return {};
}

inline void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace zip_detail

inline std::string make_zip(const std::vector<ZipItem>& items) {
    using namespace zip_detail;
    std::string body;
    std::string directory;
    for (const ZipItem& item : items) {
        std::uint16_t flags = 0;
        const std::string packed = compress(item.method, item.data, flags);
        const std::uint16_t needed =
            item.method == ZipMethod::store || item.method == ZipMethod::deflate ? 20 : 63;
        const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
        auto common = [&](std::string& out) {
            put16(out, needed);
            put16(out, flags);
            put16(out, static_cast<std::uint16_t>(item.method));
            put16(out, 0);       // time
            put16(out, 0x5821);  // date
            put32(out, crc32(item.data));
            put32(out, static_cast<std::uint32_t>(packed.size()));
            put32(out, static_cast<std::uint32_t>(item.data.size()));
            put16(out, static_cast<std::uint16_t>(item.name.size()));
            put16(out, 0);  // extra
        };
        put32(body, 0x04034b50);
        common(body);
        body += item.name;
        body += packed;

        put32(directory, 0x02014b50);
        put16(directory, static_cast<std::uint16_t>((3 << 8) | 63));  // made on Unix
        common(directory);
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, item.unix_mode << 16);
        put32(directory, offset);
        directory += item.name;
    }
    std::string out = body + directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(items.size()));
    put16(out, static_cast<std::uint16_t>(items.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, static_cast<std::uint32_t>(body.size()));
    put16(out, 0);
    return out;
}

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << make_zip(items);
}

}  // namespace vtx::test::zips
