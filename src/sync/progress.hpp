// The "install_progress" event: installation, the sync step and the launch tell the pages what
// they are doing as a stage, a percent and a Portuguese message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.hpp"
#include "platform/shell.hpp"

namespace vtx::sync {

inline constexpr std::string_view kInstallProgressEvent = "install_progress";
// The stage of the sync step and of the file sync.
inline constexpr std::string_view kSyncingStage = "syncing_modpack";

struct InstallProgress {
    std::string stage;
    std::uint8_t percent = 0;
    std::string message;
    friend bool operator==(const InstallProgress&, const InstallProgress&) = default;
};

// Sends the event to every window. Answers whether it was delivered; callers go on either way.
bool emit_install_progress(platform::Shell& shell,
                           std::string_view stage,
                           std::uint8_t percent,
                           std::string_view message);

// The sync step's own progress: its stage, a percent and a message.
inline void emit_sync_progress(platform::Shell& shell, std::uint8_t percent, std::string_view message) {
    (void)emit_install_progress(shell, kSyncingStage, percent, message);
}

}  // namespace vtx::sync

template <>
struct vtx::json::Record<vtx::sync::InstallProgress> {
    using T = vtx::sync::InstallProgress;
    static constexpr std::string_view name = "InstallProgress";
    static constexpr auto fields = std::make_tuple(json::field("stage", &T::stage),
                                                   json::field("percent", &T::percent),
                                                   json::field("message", &T::message));
};
