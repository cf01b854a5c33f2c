#include "sync/progress.hpp"

#include <exception>

namespace vtx::sync {

bool emit_install_progress(platform::Shell& shell,
                           std::string_view stage,
                           std::uint8_t percent,
                           std::string_view message) {
    const InstallProgress progress{std::string(stage), percent, std::string(message)};
    try {
        shell.emit(kInstallProgressEvent, json::to_value(progress));
        return true;
    } catch (const std::exception&) {
        // A window that cannot be reached misses one step; the operation goes on.
        return false;
    }
}

}  // namespace vtx::sync
