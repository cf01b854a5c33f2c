// A pack's published file index: its revision, where its files live, the top-level names it owns,
// every file with its SHA-1 and size, and optionally the base archive unpacked into `bin`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"

namespace vtx::sync {

// The log target of the whole sync step.
inline constexpr std::string_view kPackSyncLog = "vantorix_lib::core::pack_sync";

struct PackFile {
    std::string sha1;
    std::uint64_t size = 0;
    friend bool operator==(const PackFile&, const PackFile&) = default;
};

struct PackBinSection {
    std::string url;
    std::string sha1;
    std::uint64_t size = 0;
    friend bool operator==(const PackBinSection&, const PackBinSection&) = default;
};

struct PackIndex {
    std::string revision;
    std::string base_url;
    std::vector<std::string> tracked;
    // Published path → entry. A path given twice keeps its later entry.
    std::map<std::string, PackFile> files;
    std::optional<PackBinSection> bin;
    friend bool operator==(const PackIndex&, const PackIndex&) = default;
};

// Reads an index text under the strict record rules; the error is the reader's message.
[[nodiscard]] Result<PackIndex> parse_pack_index(std::string_view text);

// GETs the index (cache-busted, "Cache-Control: no-cache", 30 s for the whole exchange) and reads
// it. Fails with one message and no typed cause: "GET índice: {}", "GET índice status {}",
// "Ler índice: {}" or "Parse índice: {}". Only an https link (or http on a loopback host) is
// fetched: the index decides every file the game will run. `timeout` replaces the 30 s; `cancel` set
// to true aborts the transfer.
[[nodiscard]] boost::asio::awaitable<Result<PackIndex>> fetch_pack_index(
    http::Client& client,
    std::string link,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt,
    std::shared_ptr<std::atomic<bool>> cancel = nullptr);

// Whether the base archive in place is the one the index names.
enum class BinShaMatch { no_section, match, no_match };
[[nodiscard]] BinShaMatch bin_sha1_matches(const std::optional<PackBinSection>& section,
                                           const std::optional<std::string>& stored_sha1);

}  // namespace vtx::sync

template <>
struct vtx::json::Record<vtx::sync::PackFile> {
    using T = vtx::sync::PackFile;
    static constexpr std::string_view name = "PackFile";
    static constexpr auto fields =
        std::make_tuple(json::field("sha1", &T::sha1), json::field("size", &T::size));
};

template <>
struct vtx::json::Record<vtx::sync::PackBinSection> {
    using T = vtx::sync::PackBinSection;
    static constexpr std::string_view name = "PackBinSection";
    static constexpr auto fields = std::make_tuple(json::field("url", &T::url),
                                                   json::field("sha1", &T::sha1),
                                                   json::field("size", &T::size));
};

template <>
struct vtx::json::Record<vtx::sync::PackIndex> {
    using T = vtx::sync::PackIndex;
    static constexpr std::string_view name = "PackIndex";
    static constexpr auto R = json::Presence::Required;
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields = std::make_tuple(json::field("revision", &T::revision, R),
                                                   json::field("base_url", &T::base_url, D),
                                                   json::field("tracked", &T::tracked, D),
                                                   json::field("files", &T::files, R),
                                                   json::field("bin", &T::bin, D));
};
