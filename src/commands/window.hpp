#pragma once

#include <optional>
#include <string_view>

#include "platform/shell.hpp"

namespace vtx::commands {

inline constexpr std::string_view kBuildProfile = "client";

// Minimum size min(w, 960) × min(h, 600); size and centre only when not maximised; flags when given.
void apply_window_size(platform::Window& window,
                       double width,
                       double height,
                       bool center,
                       std::optional<bool> resizable,
                       std::optional<bool> maximizable);

void register_window_commands();

}  // namespace vtx::commands
