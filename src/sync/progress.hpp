// The "install_progress" event: installation, the sync step and the launch tell the pages what
// they are doing as a stage, a percent and a Portuguese message (an events::Progress).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/events.hpp"

namespace vtx::sync {

inline constexpr std::string_view kInstallProgressEvent = "install_progress";
// The stage of the sync step and of the file sync.
inline constexpr std::string_view kSyncingStage = "syncing_modpack";

// One "install_progress" step.
inline void report_install_progress(const events::Sink& sink,
                                    std::string_view stage,
                                    std::uint8_t percent,
                                    std::string_view message) {
    events::send_progress(sink, kInstallProgressEvent,
                          events::Progress{std::string(stage), percent, std::string(message)});
}

// The sync step's own progress: its stage, a percent and a message.
inline void report_sync_progress(const events::Sink& sink, std::uint8_t percent, std::string_view message) {
    report_install_progress(sink, kSyncingStage, percent, message);
}

}  // namespace vtx::sync
