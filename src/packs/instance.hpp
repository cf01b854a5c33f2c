// The record of an installed pack (instance.json in its folder under `instances`), the view of it
// that the pages see, and the small version file that a pack's base archive ships in `bin`.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "config/settings.hpp"

namespace vtx::packs {

namespace fs = std::filesystem;

inline constexpr std::string_view kInstanceLog = "vantorix_lib::core::instance";

struct Instance {
    std::string id;
    std::string name;
    std::string pack_version;
    std::string mc_version;
    std::string source_url;
    std::optional<std::string> index_url;
    std::optional<std::string> pack_revision;
    std::optional<std::string> bin_sha1;
    // Relative path ("/"-separated) of a player-owned pack file → the SHA-1 the pack shipped for it.
    std::map<std::string, std::string> pack_files;
    bool pack_files_migrated = false;
    std::string installed_at;
    std::optional<std::string> last_played;
    std::string icon;
    std::string changelog;

    friend bool operator==(const Instance&, const Instance&) = default;
};

// What the pages see of a record.
struct InstanceInfo {
    std::string id;
    std::string name;
    std::string pack_version;
    std::string mc_version;
    std::string installed_at;
    std::optional<std::string> last_played;
    std::string icon;
    bool installed = true;

    friend bool operator==(const InstanceInfo&, const InstanceInfo&) = default;
};

// bin/version.json of a pack's game folder; only `minecraft` is used.
struct TechnicVersionInfo {
    std::string minecraft;
    std::optional<std::string> platform;
    std::optional<std::string> version;
};

// Reads the pack's instance.json: "Ler {path}: {cause}" when it cannot be read (also when missing or
// not UTF-8), "Parse {path}: {cause}" when it is not a valid record, each one message. An id that
// config::check_pack_id refuses fails with its text before anything is read.
[[nodiscard]] Result<Instance> load_instance(std::string_view pack_id);

// Creates the instance folder of the record's id and replaces instance.json atomically, so a reader
// (or a crash) never meets half a record. The error is the bare system or id-check text.
[[nodiscard]] Result<void> save_instance(const Instance& instance);

// Removes the pack's instance folder with everything in it; nothing to do when it does not exist.
// Only a valid id is acted on, so the removal can never reach above `instances`. A link in the
// folder's place is removed itself, never followed. Fails with "Remover {path}: {cause}".
[[nodiscard]] Result<void> delete_instance_dir(std::string_view pack_id);

// True when the pack's instance.json exists (its content is not read).
using config::is_instance_installed;

// Every readable record among the folders of `instances`, in listing order; links are not followed.
// A folder without a readable record is skipped silently, one that cannot be looked at is skipped
// with a warning; only a listing that cannot be opened fails. No `instances` folder: an empty list.
[[nodiscard]] Result<std::vector<Instance>> list_installed_instances();

[[nodiscard]] InstanceInfo to_instance_info(const Instance& instance);

// The `minecraft` text of game_dir/bin/version.json when the file reads as the record and the text
// is not empty; the fallback in every other case.
[[nodiscard]] std::string read_pack_version_json(const fs::path& game_dir, std::string_view fallback);

// The exact file text: the fourteen members in order, two-space indentation, none as null, no final
// line break.
[[nodiscard]] std::string instance_file_text(const Instance& instance);

}  // namespace vtx::packs

template <>
struct vtx::json::Record<vtx::packs::Instance> {
    using T = vtx::packs::Instance;
    static constexpr std::string_view name = "Instance";
    static constexpr auto R = json::Presence::Required;
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields =
        std::make_tuple(json::field("id", &T::id, R),
                        json::field("name", &T::name, R),
                        json::field("pack_version", &T::pack_version, R),
                        json::field("mc_version", &T::mc_version, R),
                        json::field("source_url", &T::source_url, R),
                        json::field("index_url", &T::index_url, R),
                        json::field("pack_revision", &T::pack_revision, R),
                        json::field("bin_sha1", &T::bin_sha1, R),
                        json::field("pack_files", &T::pack_files, D),
                        json::field("pack_files_migrated", &T::pack_files_migrated, D),
                        json::field("installed_at", &T::installed_at, R),
                        json::field("last_played", &T::last_played, R),
                        json::field("icon", &T::icon, R),
                        json::field("changelog", &T::changelog, R));
};

template <>
struct vtx::json::Record<vtx::packs::InstanceInfo> {
    using T = vtx::packs::InstanceInfo;
    static constexpr std::string_view name = "InstanceInfo";
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("name", &T::name),
                                                   json::field("pack_version", &T::pack_version),
                                                   json::field("mc_version", &T::mc_version),
                                                   json::field("installed_at", &T::installed_at),
                                                   json::field("last_played", &T::last_played),
                                                   json::field("icon", &T::icon),
                                                   json::field("installed", &T::installed));
};

template <>
struct vtx::json::Record<vtx::packs::TechnicVersionInfo> {
    using T = vtx::packs::TechnicVersionInfo;
    static constexpr std::string_view name = "TechnicVersionInfo";
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields = std::make_tuple(json::field("minecraft", &T::minecraft, D),
                                                   json::field("platform", &T::platform, D),
                                                   json::field("version", &T::version, D));
};
