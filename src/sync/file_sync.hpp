// Brings a pack's game folder in step with its index while the player's own changes stay: hashes
// the files under the tracked names, decides per index file (download, keep, keep the player's
// copy), downloads up to six at a time, removes what left the pack and answers the new baseline
// of the player's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "packs/instance.hpp"
#include "base/events.hpp"
#include "sync/destinations.hpp"
#include "sync/pack_index.hpp"

namespace vtx::sync {

namespace fs = std::filesystem;

// Relative path → SHA-1 (40 lower-case hexadecimal characters).
using LocalFileMap = std::map<std::string, std::string>;

struct PackSyncReport {
    std::uint64_t local_files = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t removed = 0;
    std::uint64_t preserved = 0;
    // The new baseline of the player's files, stored as the instance's `pack_files`.
    std::map<std::string, std::string> player_files;
    friend bool operator==(const PackSyncReport&, const PackSyncReport&) = default;
};

struct DownloadJob {
    std::string index_path;
    std::string dest;
    std::string sha1;
    std::uint64_t size = 0;
};

// The most downloads that run at once.
inline constexpr std::size_t kMaxParallelDownloads = 6;

// The file sync of one pack against a fetched index, reporting "syncing_modpack" progress to
// `sink`. The index must stay alive until it ends.
[[nodiscard]] boost::asio::awaitable<Result<PackSyncReport>> sync_pack_files(http::Client& client,
                                                                             std::string pack_id,
                                                                             const PackIndex& index,
                                                                             events::Sink sink);

// Records a first baseline of the player's files for an instance that never had one (the files
// that are still as the pack shipped them), and saves the record.
[[nodiscard]] boost::asio::awaitable<Result<void>> record_delta_baseline(std::string pack_id,
                                                                         const PackIndex& index,
                                                                         packs::Instance& record);

// Blocking: player-owned destination → the index's SHA-1, for each that is on disk unchanged.
[[nodiscard]] Result<std::map<std::string, std::string>> scan_local_pack_files(const fs::path& game_dir,
                                                                               const PackIndex& index);

// Blocking: every regular file under the tracked names below `folder`, hashed into `map` by its path
// relative to `base`. Symbolic links are never followed; what cannot be read is left out.
void hash_tracked_files(const fs::path& base,
                        const fs::path& folder,
                        std::span<const std::string> tracked,
                        LocalFileMap& map);

// The same walk, with the hashing spread over the blocking pool.
[[nodiscard]] boost::asio::awaitable<Result<LocalFileMap>> hash_local_files(fs::path game_dir,
                                                                            std::vector<std::string> tracked);

// Local paths that are tracked, not the player's, not under a folder whose files are never removed
// and not a destination, sorted by bytes.
[[nodiscard]] std::vector<std::string> list_stale_files(const LocalFileMap& local,
                                                        std::span<const std::string> tracked,
                                                        const DestinationMap& destinations);

// Deletes one stale file and then the folders it leaves empty, never the game folder itself.
[[nodiscard]] Result<void> remove_stale_file(const fs::path& game_dir, std::string_view relative);

// The file's SHA-1 read in 256 KiB blocks: "abrir {}: {}" or "ler {}: {}" on failure.
[[nodiscard]] Result<std::string> sha1_file_hex(const fs::path& path);

}  // namespace vtx::sync
