// The settings of one launch: the launcher settings with the pack's own settings laid over them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/settings.hpp"

namespace vtx::game {

// The game window a launch asks for when the pack names none.
inline constexpr std::uint32_t kDefaultWindowWidth = 854;
inline constexpr std::uint32_t kDefaultWindowHeight = 480;

struct LaunchOptions {
    // The launcher's settings, with the Java path, the memory bounds and the JVM arguments taken from
    // the pack where it sets them; everything else (the game arguments too) is the launcher's own.
    config::Settings settings;
    std::string join_server_address;
    // Only when the pack overrides memory and names a size other than 0.
    std::optional<std::uint32_t> perm_gen_mb;
    std::uint32_t window_width = kDefaultWindowWidth;
    std::uint32_t window_height = kDefaultWindowHeight;
    bool show_console = false;
    bool show_console_on_error = true;
    bool auto_close_console = true;
    bool launch_maximized = false;
    bool close_after_launch = false;
    bool quit_after_game_stop = false;
    bool join_server_on_launch = false;
    bool ignore_java_compatibility = false;
    // Derived: maximized, a size other than the default, or the pack's window override set.
    bool custom_window = false;

    friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;

    // Merges the two records; reads both and changes neither.
    [[nodiscard]] static LaunchOptions resolve(const config::Settings& settings,
                                               const config::PackSettings& pack);
    // For a pack without pack_settings.json: the same as resolve() with the pack defaults.
    [[nodiscard]] static LaunchOptions from_settings(const config::Settings& settings);
};

}  // namespace vtx::game
