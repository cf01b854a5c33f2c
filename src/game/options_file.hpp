// The game's options.txt (one "key:value" setting per line) as the launcher edits it before starting
// a 1.7 or 1.8 game: the resource packs that are installed, the pack's own first, and the window size.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "game/launch_options.hpp"
#include "platform/screen.hpp"

namespace vtx::game {

// Replaces the first line that starts with "key:" by "key:value", or appends that line.
void set_option_line(std::vector<std::string>& lines, std::string_view key, std::string_view value);

// The precedence of a resource pack by its file name (ASCII letter case ignored).
enum class ResourcePackClass {
    modernity = 0,     // "modernity-gtnh..." but not the UI pack
    modernity_ui = 1,  // "modernity-gtnh-ui..."
    vtx = 2,           // exactly "vtx.zip"
    other = 3,         // everything else, the empty name included
};
[[nodiscard]] ResourcePackClass classify_resource_pack(std::string_view name);

// "Less than" for sorting names: ASCII letters lower-cased, byte by byte, a proper prefix first.
[[nodiscard]] bool compare_names_ignore_case(std::string_view a, std::string_view b);

// The names of a resourcePacks list from the text between its brackets. A name written as a quoted
// string with escapes (the form the launcher writes) is decoded; any other piece between commas is
// trimmed and loses its leading and trailing quotes. Empty names are left out.
[[nodiscard]] std::vector<std::string> split_resource_pack_list(std::string_view inner);

// The value of a resourcePacks line: the names as quoted strings with `"`, `\` and control characters
// escaped, joined with "," in brackets, so that no name can end the string or the list early.
[[nodiscard]] std::string resource_pack_list_value(std::span<const std::string> names);

// The first installed name of the class in sorted order (compare_names_ignore_case), or nothing.
[[nodiscard]] std::optional<std::string> resource_packs_of_class(std::span<const std::string> installed,
                                                                 ResourcePackClass cls);

// The installed names of class `other` that `list` does not name, in installed order.
[[nodiscard]] std::vector<std::string> other_resource_packs(std::span<const std::string> installed,
                                                            std::span<const std::string> list);

// options.txt as lines: decoded as UTF-8 (invalid bytes replaced), split at "\n" with a "\r" before it
// dropped; a missing file gives no lines.
[[nodiscard]] Result<std::vector<std::string>> read_option_lines(const std::filesystem::path& file);
// Replaces the file (atomically) with the lines, each ended by "\n".
[[nodiscard]] Result<void> write_option_lines(const std::filesystem::path& file,
                                              std::span<const std::string> lines);

// Brings the resourcePacks setting in line with the .zip packs installed in `game_dir`/resourcepacks:
// a list already there keeps its order and loses what is not installed; without one the list is
// built with the pack's own packs first. The file is written only when the list changes. A failure
// is for the caller to log; the launch goes on without it.
[[nodiscard]] Result<void> update_resource_pack_order(const std::filesystem::path& game_dir);

// When the launch wants a maximized or custom-sized window: full screen off and the window size set,
// the screen's size (at least 854 by 480; the minimum when there is no screen) for a maximized one.
// Errors are the file's own.
[[nodiscard]] Result<void> apply_window_options(const std::filesystem::path& game_dir,
                                                const LaunchOptions& options,
                                                std::optional<platform::ScreenSize> screen);
[[nodiscard]] Result<void> apply_window_options(const std::filesystem::path& game_dir,
                                                const LaunchOptions& options);

// Whether a game version edits options.txt before it starts: ids beginning "1.7" or "1.8".
[[nodiscard]] bool rewrites_options_file(std::string_view version_id);

// Both steps for a game start, when the version asks for them: the resource packs (a failure is only
// logged) and then the window (a failure is returned).
[[nodiscard]] Result<void> rewrite_options_file(const std::filesystem::path& game_dir,
                                                std::string_view version_id,
                                                const LaunchOptions& options,
                                                std::optional<platform::ScreenSize> screen);

}  // namespace vtx::game
