#include "config/paths.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/env.hpp"
#include "base/names.hpp"
#include "base/text.hpp"

namespace vtx::config {
namespace {

// An environment variable that is set and holds valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    return env::text(name);
}

Result<fs::path> join_id(const fs::path& base, std::string_view id, std::string_view suffix = {}) {
    if (auto ok = check_pack_id(id); !ok)
        return fail(ok.error());
    return base / (std::string(id) + std::string(suffix));
}

// The path below a folder that may itself be an error.
Result<fs::path> child(Result<fs::path> folder, std::string_view name) {
    if (!folder)
        return folder;
    return *folder / name;
}

}  // namespace

Result<void> check_pack_id(std::string_view id) {
    // A blank at either end is legal on disk but shows as another pack's name in every list, and
    // some file systems drop a trailing one.
    if (!names::is_plain_name(id) || text::trim_unicode(id).size() != id.size())
        return failf("Identificador inválido: {}", id);
    return {};
}

fs::path data_root() {
    // An empty variable counts as unset (Windows cannot even hold one); taken literally it would
    // put the data folder in whatever the working folder is.
    if (auto appdata = env_text("APPDATA"); appdata && !appdata->empty())
        return fs::path(*appdata) / "Vantorix";
    if (auto home = env_text("HOME"); home && !home->empty())
        return fs::path(*home) / ".Vantorix";
    return fs::path(".") / "Vantorix";
}

fs::path instances_dir() {
    return data_root() / "instances";
}
fs::path internal_dir() {
    return data_root() / "internal";
}
fs::path versions_dir() {
    return internal_dir() / "versions";
}
fs::path libraries_dir() {
    return internal_dir() / "libraries";
}
fs::path jars_dir() {
    return internal_dir() / "jars";
}
fs::path assets_dir() {
    return internal_dir() / "assets";
}
fs::path logs_dir() {
    return data_root() / "logs";
}
fs::path settings_path() {
    return data_root() / "settings.json";
}
fs::path config_path() {
    return data_root() / "config.json";
}

Result<fs::path> instance_dir(std::string_view pack_id) {
    return join_id(instances_dir(), pack_id);
}

Result<fs::path> pack_settings_path(std::string_view pack_id) {
    return child(instance_dir(pack_id), "pack_settings.json");
}

Result<fs::path> instance_json_path(std::string_view pack_id) {
    return child(instance_dir(pack_id), "instance.json");
}

Result<fs::path> instance_minecraft_dir(std::string_view pack_id) {
    return child(instance_dir(pack_id), ".minecraft");
}

Result<fs::path> version_json_path(std::string_view version_id) {
    return join_id(versions_dir(), version_id, ".json");
}

Result<fs::path> natives_dir(std::string_view version_id) {
    return child(join_id(versions_dir(), version_id), "natives");
}

Result<fs::path> client_jar_path(std::string_view version_id) {
    return join_id(jars_dir(), version_id, "_client.jar");
}

}  // namespace vtx::config
