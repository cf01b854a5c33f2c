// The data folder and the one set of path operations every subsystem uses to name the shared game
// files and the folders of installed packs. The operations only compute paths.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace vtx::config {

namespace fs = std::filesystem;

// $APPDATA/Vantorix, else $HOME/.Vantorix, else ./Vantorix; computed afresh on every call.
[[nodiscard]] fs::path data_root();

// The one check of an id that becomes a folder or file name in the data folder: a single plain name
// (no "/", "\", ":" or NUL, not "." or "..", not empty) without a leading or trailing blank, so no
// caller can reach outside its folder. Fails with "Identificador inválido: {id}".
[[nodiscard]] Result<void> check_pack_id(std::string_view id);

// Operations that take an id refuse one that check_pack_id refuses, with its text.
[[nodiscard]] Result<fs::path> instance_dir(std::string_view pack_id);
[[nodiscard]] Result<fs::path> pack_settings_path(std::string_view pack_id);
[[nodiscard]] Result<fs::path> instance_json_path(std::string_view pack_id);
[[nodiscard]] Result<fs::path> instance_minecraft_dir(std::string_view pack_id);
[[nodiscard]] fs::path instances_dir();
[[nodiscard]] fs::path internal_dir();
[[nodiscard]] fs::path versions_dir();
[[nodiscard]] Result<fs::path> version_json_path(std::string_view version_id);
[[nodiscard]] Result<fs::path> natives_dir(std::string_view version_id);
[[nodiscard]] fs::path libraries_dir();
[[nodiscard]] fs::path jars_dir();
[[nodiscard]] Result<fs::path> client_jar_path(std::string_view version_id);
[[nodiscard]] fs::path assets_dir();
[[nodiscard]] fs::path logs_dir();
[[nodiscard]] fs::path settings_path();
[[nodiscard]] fs::path config_path();

}  // namespace vtx::config
