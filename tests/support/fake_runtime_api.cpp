/*
 * Builds small archives in memory and serves them through a local imitation of a Java runtime
 * download API. Items go through make_archive; serve_archive then publishes the resulting bytes
 * and makes the assets answer describe them with size, link and, if given, checksum. A client
 * follows the link from that answer to the archive route on the same server. Until serve_archive
 * or answer_assets is called, the assets answer is an empty list.
 */
#include "support/fake_runtime_api.hpp"

#include <cstdint>
#include <memory>
#include <utility>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/digest.hpp"

namespace vtx::test {

// Names and link targets go in as given, so a test can build archives with unusual paths. Errors
// from libarchive become test failures through EXPECT, and the function carries on and returns
// what was written.
std::string make_archive(ArchiveKind kind, const std::vector<ArchiveItem>& items) {
    std::string out;
    struct archive* a = archive_write_new();
    if (kind == ArchiveKind::tar_gz) {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    } else {
        archive_write_set_format_zip(a);
        archive_write_zip_set_compression_deflate(a);
    }
    struct Sink {
        static la_ssize_t write(struct archive*, void* self, const void* data, size_t size) {
            static_cast<std::string*>(self)->append(static_cast<const char*>(data), size);
            // Returning the full size tells libarchive that the whole block was taken.
            return static_cast<la_ssize_t>(size);
        }
    };
    // No padding of the last block: the byte count of the archive is what the test made.
    archive_write_set_bytes_in_last_block(a, 1);
    EXPECT_EQ(archive_write_open(a, &out, nullptr, &Sink::write, nullptr), ARCHIVE_OK)
        << archive_error_string(a);
    for (const ArchiveItem& item : items) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_copy_pathname(e, item.name.c_str());
        switch (item.type) {
            case ArchiveItem::Type::directory:
                archive_entry_set_filetype(e, AE_IFDIR);
                archive_entry_set_perm(e, 0755);
                break;
            case ArchiveItem::Type::symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_perm(e, 0777);
                archive_entry_copy_symlink(e, item.link.c_str());
                break;
            // A hard link is a regular file entry whose link field names another entry; size 0
            // says that no data follows.
            case ArchiveItem::Type::hardlink:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_perm(e, item.mode);
                archive_entry_copy_hardlink(e, item.link.c_str());
                archive_entry_set_size(e, 0);
                break;
            case ArchiveItem::Type::file:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_perm(e, item.mode);
                archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
                break;
        }
        EXPECT_GE(archive_write_header(a, e), ARCHIVE_WARN) << item.name << ": " << archive_error_string(a);
        if (item.type == ArchiveItem::Type::file && !item.data.empty()) {
            EXPECT_EQ(archive_write_data(a, item.data.data(), item.data.size()),
                      static_cast<la_ssize_t>(item.data.size()));
        }
        archive_entry_free(e);
    }
    // Closing flushes the compressor and writes the trailer, so `out` is complete only from here.
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
    return out;
}

std::string incompressible_bytes(std::size_t size) {
    std::string out(size, '\0');
    // The size takes part in the seed: equal sizes give equal bytes, other sizes another stream.
    // Deflate cannot shrink such noise, so an archive stays about as large as asked.
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ size;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    return out;
}

std::vector<ArchiveItem> stub_jre_items(const std::string& home, std::size_t filler) {
    // With -version the script prints a version to stderr and exits 0; any other call is handed to
    // the java found on PATH.
    const std::string java =
        "#!/bin/sh\n"
        "if [ \"$1\" = \"-version\" ]; then\n"
        "  echo 'openjdk version \"1.8.0_392\"' >&2\n"
        "  echo 'OpenJDK Runtime Environment (Temurin)(build 1.8.0_392-b08)' >&2\n"
        "  exit 0\n"
        "fi\n"
        "exec java \"$@\"\n";
    using Type = ArchiveItem::Type;
    // The bin and lib folders have no entries of their own, so unpacking has to create them. The
    // link resolves from lib/amd64/server to lib/amd64/libjsig.so.
    return {
        {home + "/", "", Type::directory},
        {home + "/bin/java", java, Type::file, "", 0755},
        {home + "/lib/rt.jar", incompressible_bytes(filler)},
        {home + "/lib/amd64/libjsig.so", "ELF stand-in", Type::file, "", 0755},
        {home + "/lib/amd64/server/libjsig.so", "", Type::symlink, "../libjsig.so"},
    };
}

FakeRuntimeApi::FakeRuntimeApi() {
    answer_assets(TestResponse::json("[]"));
}

void FakeRuntimeApi::serve_archive(std::string bytes,
                                   std::optional<std::string> checksum,
                                   std::string archive_path) {
    // Size and link are taken here, before bytes and archive_path are moved away below.
    nlohmann::json package = {
        {"name", "OpenJDK8U-jre.tar.gz"}, {"size", bytes.size()}, {"link", server_.url(archive_path)}};
    if (checksum)
        package["checksum"] = *checksum;
    const nlohmann::json answer =
        nlohmann::json::array({{{"binary", {{"os", "linux"}, {"image_type", "jre"}, {"package", package}}},
                                {"release_name", "jdk8u392-b08"}}});
    answer_assets(TestResponse::json(answer.dump()));
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    server_.on("GET", std::move(archive_path), [shared](const TestRequest&) {
        TestResponse r;
        r.headers = {{"Content-Type", "application/octet-stream"}};
        r.body = *shared;
        return r;
    });
}

void FakeRuntimeApi::serve_archive(std::string bytes) {
    // Hashed in a statement of its own: as an argument next to std::move(bytes) it could run after
    // the move, since the order of argument evaluation is unspecified.
    std::string checksum = digest::sha256_hex(bytes);
    serve_archive(std::move(bytes), std::move(checksum));
}

void FakeRuntimeApi::answer_assets(TestResponse response) {
    server_.on("GET", std::string(kAssetsPath),
               [response = std::move(response)](const TestRequest&) { return response; });
}

std::string FakeRuntimeApi::outside_urls() const {
    return nlohmann::json({{"java_runtime_api", server_.url("")}}).dump();
}

std::size_t FakeRuntimeApi::requests_to(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests())
        n += r.path == path ? 1 : 0;
    return n;
}

}  // namespace vtx::test
