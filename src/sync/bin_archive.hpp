// The pack's base archive: a zip unpacked into `.bin-tmp` of the game folder and then swapped in
// for `bin`, so that `bin` always holds exactly one archive's content.
#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace vtx::sync {

namespace fs = std::filesystem;

// Blocking. Every entry must stay inside `.bin-tmp`: a name with a root, an empty or ".." part or
// a drive is refused ("bin zip: caminho inválido: {}"), and links and special entries are refused
// as well; files are written as regular files only.
[[nodiscard]] Result<void> extract_bin_archive(const fs::path& game_dir, const fs::path& archive);

// extract_bin_archive for the pack's game folder, on the blocking pool.
[[nodiscard]] boost::asio::awaitable<Result<void>> extract_pack_bin(std::string pack_id, fs::path archive);

}  // namespace vtx::sync
