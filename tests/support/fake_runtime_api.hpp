// A fake Java runtime API on 127.0.0.1: answers the latest-assets query with one asset whose package
// links to an archive it serves itself, and records every request. Also the writer of the archives
// it serves (real tar.gz and zip files made with libarchive) and of a stub Java 8 runtime.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.hpp"

namespace vtx::test {

struct ArchiveItem {
    enum class Type { file, directory, symlink, hardlink };
    std::string name;
    std::string data;
    Type type = Type::file;
    std::string link;  // symlink target or hardlink source
    unsigned mode = 0644;
};

enum class ArchiveKind { tar_gz, zip };

// The archive's bytes.
[[nodiscard]] std::string make_archive(ArchiveKind kind, const std::vector<ArchiveItem>& items);

// Bytes that no compressor can shrink, the same for the same size.
[[nodiscard]] std::string incompressible_bytes(std::size_t size);

// A Java 8 runtime home named `home`: bin/java (0755) prints `openjdk version "1.8.0_392"` on the error
// stream for -version and otherwise runs the system's java; lib/rt.jar is incompressible filler that
// carries the archive past the API's minimum size; lib/amd64/libjsig.so is reached again through a
// link inside the home, as in real runtimes.
[[nodiscard]] std::vector<ArchiveItem> stub_jre_items(const std::string& home = "jdk8u392-b08-jre",
                                                      std::size_t filler = 5'200'000);

class FakeRuntimeApi {
  public:
    static constexpr std::string_view kAssetsPath = "/v3/assets/latest/8/hotspot";

    FakeRuntimeApi();

    // Serves `bytes` at `archive_path` and announces it with this checksum (none: no checksum member).
    void serve_archive(std::string bytes,
                       std::optional<std::string> checksum,
                       std::string archive_path = "/archive/OpenJDK8U-jre_x64_linux_hotspot_8u392b08.tar.gz");
    // The same with the archive's own SHA-256 announced.
    void serve_archive(std::string bytes);
    // Replaces the answer to the assets query.
    void answer_assets(TestResponse response);

    // The value of VTX_TEST_OUTSIDE_URLS that points the launcher's runtime API here.
    [[nodiscard]] std::string outside_urls() const;
    [[nodiscard]] std::size_t requests_to(std::string_view path) const;
    [[nodiscard]] HttpServer& server() { return server_; }

  private:
    HttpServer server_;
};

}  // namespace vtx::test
