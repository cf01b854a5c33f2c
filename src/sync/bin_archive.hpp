// The pack's base archive: a zip unpacked into `.bin-tmp` of the game folder and then swapped in
// for `bin`, so that `bin` always holds exactly one archive's content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace vtx::sync {

namespace fs = std::filesystem;

// What one archive may unpack to, counted as the bytes come out (the sizes an archive declares are
// not trusted). Far above any real base layer, so only a hostile or broken archive meets them, and
// it is refused before it fills the disk.
struct BinArchiveLimits {
    std::uint64_t total = std::uint64_t{4} << 30;      // every entry together
    std::uint64_t per_entry = std::uint64_t{1} << 30;  // one entry
    // Every entry together may also reach at most `ratio` times the archive's own size, or
    // `ratio_floor` bytes where that is more (a small archive of small files is no threat).
    std::uint64_t ratio = 200;
    std::uint64_t ratio_floor = std::uint64_t{4} << 20;
};

// Blocking. Every entry must stay inside `.bin-tmp`: a name with a root, an empty or ".." part or
// a drive is refused ("bin zip: caminho inválido: {}"), and links and special entries are refused
// as well; files are written as regular files only. An archive past one of the limits is refused
// with "bin zip: entrada maior que {} recusada: {}" (one entry), "bin zip: conteúdo maior que {}
// recusado: {}" (all entries) or "bin zip: conteúdo maior que {} vezes o zip recusado: {}", each
// naming the entry being written. Any failure removes `.bin-tmp`; `bin` is replaced only by a whole
// new layer.
[[nodiscard]] Result<void> extract_bin_archive(const fs::path& game_dir,
                                               const fs::path& archive,
                                               const BinArchiveLimits& limits = {});

// extract_bin_archive for the pack's game folder, on the blocking pool.
[[nodiscard]] boost::asio::awaitable<Result<void>> extract_pack_bin(std::string pack_id, fs::path archive);

}  // namespace vtx::sync
