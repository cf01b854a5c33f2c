// The launcher settings (settings.json in the data folder) and one pack's settings
// (pack_settings.json beside its instance record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vtx::config {

struct Settings {
    std::string manifest_url;
    std::string nick = "Player";
    std::optional<std::string> nick_uuid;
    std::uint32_t min_memory_mb = 1024;
    std::uint32_t max_memory_mb = 4608;
    std::optional<std::string> java_path;
    std::vector<std::string> extra_jvm_args;
    std::vector<std::string> extra_game_args;
    // Stored and handed back; no path follows it.
    std::optional<std::string> instances_dir_override;
    std::optional<std::string> last_played;
    std::uint32_t schema_version = 1;
    std::map<std::string, bool> features;

    friend bool operator==(const Settings&, const Settings&) = default;

    // Reads settings.json; writes the defaults when the file is missing and derives `nick_uuid`
    // when it is absent (saving the file again, unless a save replaced it in the meantime).
    [[nodiscard]] static Result<Settings> load();
    // Replaces settings.json with the whole record.
    [[nodiscard]] Result<void> save() const;
};

struct PackSettings {
    bool override_java_location = false;
    bool override_memory = false;
    bool override_java_args = false;
    bool override_window = false;
    bool override_misc = false;
    bool override_console = false;
    std::optional<std::string> java_path;
    bool ignore_java_compatibility = false;
    std::uint32_t min_memory_mb = 1024;
    std::uint32_t max_memory_mb = 4608;
    std::uint32_t perm_gen_mb = 128;
    std::vector<std::string> extra_jvm_args;
    bool launch_maximized = false;
    std::uint32_t window_width = 854;
    std::uint32_t window_height = 480;
    bool close_after_launch = false;
    bool quit_after_game_stop = false;
    bool show_console = false;
    bool show_console_on_error = true;
    bool auto_close_console = true;
    bool join_server_on_launch = false;
    std::string join_server_address;

    friend bool operator==(const PackSettings&, const PackSettings&) = default;

    // The pack's record, or the defaults while it has no file; never writes.
    [[nodiscard]] static Result<PackSettings> load(std::string_view pack_id);
    [[nodiscard]] Result<void> save(std::string_view pack_id) const;
    // Deletes the pack's file (nothing to do when there is none).
    [[nodiscard]] static Result<void> reset(std::string_view pack_id);
};

// Version-3 style id over the MD5 of the nick's UTF-8 bytes ("Player" →
// 636da1d3-5e80-3b00-aae0-fcd8333f9234).
[[nodiscard]] std::string derive_nick_uuid(std::string_view nick);

// The exact file text of a record: two-space indentation, no final line break.
[[nodiscard]] std::string settings_file_text(const Settings& settings);
[[nodiscard]] std::string pack_settings_file_text(const PackSettings& settings);

// Removes what saves and downloads killed mid-write left behind (the temporaries of the one naming
// rule whose process is gone) in every folder the launcher saves into: the data folder, `auth`,
// `bin` (the agent jar), the skin and cape libraries (`skins`, `capes` and each account's folder in
// them), the texture export folders (`skins` of the data folder, of `instances` and of each game
// folder), the game's version and asset index caches, and each installed pack's folder, its game
// folder and every folder of its `config`.
// For start-up, before anything saves; answers the count.
std::size_t remove_interrupted_saves();

// What an operation on a pack that is not installed answers.
inline constexpr std::string_view kNotInstalledText = "Serverpack não instalado.";

// True when the pack has an instance record (its instance.json exists); false for an id that
// check_pack_id refuses.
[[nodiscard]] bool is_instance_installed(std::string_view pack_id);

}  // namespace vtx::config

template <>
struct vtx::json::Record<vtx::config::Settings> {
    using T = vtx::config::Settings;
    static constexpr std::string_view name = "Settings";
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields =
        std::make_tuple(json::field("manifest_url", &T::manifest_url, D),
                        json::field("nick", &T::nick, D),
                        json::field("nick_uuid", &T::nick_uuid, D),
                        json::field("min_memory_mb", &T::min_memory_mb, D),
                        json::field("max_memory_mb", &T::max_memory_mb, D),
                        json::field("java_path", &T::java_path, D),
                        json::field("extra_jvm_args", &T::extra_jvm_args, D),
                        json::field("extra_game_args", &T::extra_game_args, D),
                        json::field("instances_dir_override", &T::instances_dir_override, D),
                        json::field("last_played", &T::last_played, D),
                        json::field("schema_version", &T::schema_version, D),
                        json::field("features", &T::features, D));
};

template <>
struct vtx::json::Record<vtx::config::PackSettings> {
    using T = vtx::config::PackSettings;
    static constexpr std::string_view name = "PackSettings";
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields =
        std::make_tuple(json::field("override_java_location", &T::override_java_location, D),
                        json::field("override_memory", &T::override_memory, D),
                        json::field("override_java_args", &T::override_java_args, D),
                        json::field("override_window", &T::override_window, D),
                        json::field("override_misc", &T::override_misc, D),
                        json::field("override_console", &T::override_console, D),
                        json::field("java_path", &T::java_path, D),
                        json::field("ignore_java_compatibility", &T::ignore_java_compatibility, D),
                        json::field("min_memory_mb", &T::min_memory_mb, D),
                        json::field("max_memory_mb", &T::max_memory_mb, D),
                        json::field("perm_gen_mb", &T::perm_gen_mb, D),
                        json::field("extra_jvm_args", &T::extra_jvm_args, D),
                        json::field("launch_maximized", &T::launch_maximized, D),
                        json::field("window_width", &T::window_width, D),
                        json::field("window_height", &T::window_height, D),
                        json::field("close_after_launch", &T::close_after_launch, D),
                        json::field("quit_after_game_stop", &T::quit_after_game_stop, D),
                        json::field("show_console", &T::show_console, D),
                        json::field("show_console_on_error", &T::show_console_on_error, D),
                        json::field("auto_close_console", &T::auto_close_console, D),
                        json::field("join_server_on_launch", &T::join_server_on_launch, D),
                        json::field("join_server_address", &T::join_server_address, D));
};
