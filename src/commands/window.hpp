#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

#include "platform/shell.hpp"

namespace vtx::commands {

inline constexpr std::string_view kBuildProfile = "client";

// Minimum size min(w, 960) × min(h, 600); size and centre only when not maximised; flags when given.
// A call that makes the window not maximizable (`maximizable` false) restores a maximised window
// first, so that it takes the size and the centre too.
void apply_window_size(platform::Window& window,
                       double width,
                       double height,
                       bool center,
                       std::optional<bool> resizable,
                       std::optional<bool> maximizable);

// A window of its own beside the launcher's (the console, the configuration editor): resizable,
// centred, without the system frame, and on the pages' own background until its page paints.
[[nodiscard]] platform::WindowConfig side_window_config(std::string label,
                                                        std::string page,
                                                        std::string title,
                                                        double width,
                                                        double height,
                                                        double min_width,
                                                        double min_height);

// Brings an open configuration editor forward and hands it the file through "open-config-file"
// {pack_id, file_name, repo}; else opens the editor window on the file (900 × 600, at least
// 600 × 400, resizable, centred, without the system frame). Fails with "Falha ao criar janela do
// editor: {}", or the id check's text for a pack id that could never name an installed pack. Safe
// to call from any thread; two calls at once still make one window.
[[nodiscard]] Result<void> open_config_editor_window(platform::Shell& shell,
                                                     std::string_view pack_id,
                                                     std::string_view file_name,
                                                     bool repo);

void register_window_commands();

}  // namespace vtx::commands
