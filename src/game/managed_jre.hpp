// The Java 8 runtime the launcher keeps for itself in data_root()/runtime/jre8, fetched from the Java
// runtime API when it is missing or does not answer, for the game versions that need Java 8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"

namespace vtx::game {

// An archive smaller than this is no Java runtime.
inline constexpr std::uint64_t kMinJreArchiveBytes = 5'000'000;

struct AdoptiumPackage {
    std::string link;                     // the archive's address
    std::optional<std::string> checksum;  // its SHA-256 in hexadecimal, when the API gives one
};
struct AdoptiumBinary {
    AdoptiumPackage package;
};
struct AdoptiumAsset {
    AdoptiumBinary binary;
};

// The Java runtime API's whole answer: an array of assets (each an object or the array of its
// member), in the answer's order, nothing but blanks after it; an empty array is a valid answer.
// Errors read "{cause} at line {} column {}".
[[nodiscard]] Result<std::vector<AdoptiumAsset>> parse_adoptium_assets(std::string_view body);

// data_root()/runtime/_jre8-staging: where one installation downloads and unpacks.
[[nodiscard]] std::filesystem::path jre8_staging_dir();

// The API's address of the latest Java 8 JRE for this system (a tar.gz).
[[nodiscard]] std::string jre8_assets_url();

// Makes sure the managed runtime answers: when its probe fails, fetches the latest Java 8 JRE (over
// https, checked against the API's SHA-256 when it gives one), unpacks it into the staging folder
// and puts its home in place of the old runtime, which goes only once the new one is there.
[[nodiscard]] boost::asio::awaitable<Result<void>> ensure_managed_jre8(http::Client& client);

// Unpack an archive into `dest`. The zip leaves out names that would leave `dest` and never makes
// links; the tar.gz refuses such names and links leading out, and keeps the stored modes.
[[nodiscard]] Result<void> extract_jre_zip(const std::filesystem::path& archive,
                                           const std::filesystem::path& dest);
[[nodiscard]] Result<void> extract_jre_tar_gz(const std::filesystem::path& archive,
                                              const std::filesystem::path& dest);

// The first folder directly inside `folder` (by name) that holds bin/java as a file, or nothing.
[[nodiscard]] std::optional<std::filesystem::path> find_jre_home(const std::filesystem::path& folder);

// Copies a tree: real folders are walked, everything else is copied as a file over what is there.
// Answers the first failure.
[[nodiscard]] Result<void> copy_dir_recursive(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

}  // namespace vtx::game

template <>
struct vtx::json::Record<vtx::game::AdoptiumPackage> {
    using T = vtx::game::AdoptiumPackage;
    static constexpr std::string_view name = "AdoptiumPackage";
    static constexpr bool positional = true;
    static constexpr std::size_t positional_members = 1;  // `checksum` only by name
    static constexpr auto fields =
        std::make_tuple(json::field("link", &T::link),
                        json::field("checksum", &T::checksum, json::Presence::Default));
};

template <>
struct vtx::json::Record<vtx::game::AdoptiumBinary> {
    using T = vtx::game::AdoptiumBinary;
    static constexpr std::string_view name = "AdoptiumBinary";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("package", &T::package));
};

template <>
struct vtx::json::Record<vtx::game::AdoptiumAsset> {
    using T = vtx::game::AdoptiumAsset;
    static constexpr std::string_view name = "AdoptiumAsset";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("binary", &T::binary));
};
