// The game's Java libraries: which apply to this system, where each comes from and where it lives
// in the shared libraries folder, and their download with bounded parallelism and SHA-1 checks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "game/rules.hpp"
#include "game/version_meta.hpp"

namespace vtx::game {

inline constexpr std::string_view kLibrariesTarget = "vantorix_lib::core::minecraft::libraries";
inline constexpr std::size_t kParallelLibraryDownloads = 16;

// No rules (or none listed): allowed; otherwise the last rule that applies to `os` decides.
[[nodiscard]] bool library_allowed(const Library& library, std::string_view os);

// "{artifact}-{version}[-{classifier}].jar" of a coordinate "group:artifact:version"; Forge's own
// jar without a classifier is its "-universal" one; a coordinate of fewer pieces is itself + ".jar".
[[nodiscard]] std::string library_jar_file_name(std::string_view coordinate,
                                                std::optional<std::string_view> classifier);

struct LibraryLocation {
    std::string url;
    std::filesystem::path path;
    friend bool operator==(const LibraryLocation&, const LibraryLocation&) = default;
};

// The repository address and the local file of a coordinate under a base address (the vendor's
// library host when none). Fails when the file would not stay inside the libraries folder.
[[nodiscard]] Result<LibraryLocation> library_location(std::string_view coordinate,
                                                       std::optional<std::string_view> base,
                                                       std::optional<std::string_view> classifier);

// The libraries folder joined with a relative path taken from a version JSON or a coordinate;
// refused when the path is empty, rooted, carries a drive or has an empty, "." or ".." part.
[[nodiscard]] Result<std::filesystem::path> library_file(std::string_view relative);

// Where the library's own jar lives in the libraries folder, the one place both its download and
// the class path look: the artifact's `path`, else the coordinate's jar name (library_jar_file_name)
// directly in the folder; without an artifact, the repository layout of library_location. Nothing
// for a library whose only jar is a native one (`natives` without an artifact). Fails when the
// path would leave the folder.
[[nodiscard]] Result<std::optional<std::filesystem::path>> library_jar_path(const Library& library);

// The classifier of a natives map for `os`: its entry unchanged, else "natives-{os}".
[[nodiscard]] std::string native_classifier(const std::map<std::string, std::string>& natives,
                                            std::string_view os = kOsName);

// Lower-case hexadecimal SHA-1 of the bytes.
[[nodiscard]] std::string sha1_hex(std::string_view bytes);

// Fetches `address` onto `path` (through a temporary file, so a broken transfer leaves the old file
// as it was). With an expected SHA-1 the body must have exactly that digest; without one the
// address must be https (or loopback), since nothing else vouches for the bytes.
[[nodiscard]] boost::asio::awaitable<Result<void>> download_library_file(
    http::Client& client,
    std::string address,
    std::optional<std::string> expected_sha1,
    std::filesystem::path path);

// Keeps a file whose size is the artifact's; else fetches it with the artifact's SHA-1.
[[nodiscard]] boost::asio::awaitable<Result<void>> ensure_library(http::Client& client,
                                                                  Artifact artifact,
                                                                  std::filesystem::path path);

// One library of download_libraries: the path of an ordinary library that is in place, nothing for
// a natives jar, or the failure (also logged).
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::filesystem::path>>>
download_one_library(http::Client& client, Library library, std::string os);

struct LibrariesReport {
    std::vector<std::filesystem::path> paths;  // ordinary libraries in place, in list order
    std::size_t selected = 0;                  // libraries whose rules allow them
    std::size_t failed = 0;                    // of those, how many are not in place
};

// Every allowed library, 16 at a time. Never fails as a whole: single failures are logged and
// counted, so that a launch can refuse to start with libraries missing.
[[nodiscard]] boost::asio::awaitable<LibrariesReport> download_libraries(http::Client& client,
                                                                         std::vector<Library> libraries,
                                                                         std::string os);

}  // namespace vtx::game
