// The size of the primary screen, for a game window sized to it.
#pragma once

#include <cstdint>
#include <optional>

namespace vtx::platform {

struct ScreenSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// The default screen of the X display named by DISPLAY, in pixels; nothing when there is no display
// or it cannot be reached. Opens a connection of its own, so it may run on any thread.
[[nodiscard]] std::optional<ScreenSize> primary_screen_size();

}  // namespace vtx::platform
