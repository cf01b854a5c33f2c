// The account's local library of skins and capes: PNG files in `{data}/skins/{username}` and
// `{data}/capes/{username}`, listed as data URLs, imported, deleted and opened in the file manager.
// Nothing here talks to the central service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "central/door.hpp"
#include "central/textures.hpp"

namespace vtx::central {

struct LocalTextureFile {
    std::string name;
    std::string path;
    std::string base64;  // the whole file as "data:image/png;base64,..."
};

inline constexpr std::string_view kBadTextureFileNameText = "Nome de arquivo inválido.";

// "data:image/png;base64,{}" of the bytes.
[[nodiscard]] std::string png_data_url(std::string_view bytes);

// The account's library folder, created with its parents; "Falha ao criar pasta skins: {}" (or
// capes) when it cannot be, also for a username that is not a plain file name.
[[nodiscard]] Result<std::filesystem::path> library_dir(TextureKind kind, std::string_view username);

// The folder's files whose extension is exactly "png", in the listing's order; never fails.
[[nodiscard]] std::vector<LocalTextureFile> list_local_textures(const std::filesystem::path& dir);

// The library commands: the stored session's account, then the file. A file name holding "/", "\",
// ":" or ".." is "Nome de arquivo inválido.". An import replaces the file atomically.
[[nodiscard]] Result<std::vector<LocalTextureFile>> list_library(TextureKind kind);
[[nodiscard]] Result<void> import_library_file(TextureKind kind,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::string_view filename);
[[nodiscard]] Result<void> delete_library_file(TextureKind kind, std::string_view filename);
[[nodiscard]] Result<void> open_library_folder(TextureKind kind);

}  // namespace vtx::central

template <>
struct vtx::json::Record<vtx::central::LocalTextureFile> {
    using T = vtx::central::LocalTextureFile;
    static constexpr std::string_view name = "LocalTextureFile";
    static constexpr auto fields = std::make_tuple(json::field("name", &T::name),
                                                   json::field("path", &T::path),
                                                   json::field("base64", &T::base64));
};
