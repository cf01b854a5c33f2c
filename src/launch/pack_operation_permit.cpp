#include "launch/pack_operation_permit.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "base/log.hpp"
#include "config/paths.hpp"
#include "launch/game_process.hpp"

namespace vtx::launch {

std::optional<PackOperationPermit> try_pack_operation_permit() {
    static std::atomic<bool> taken{false};
    std::optional<TriedPermit> here = TriedPermit::try_take(taken);
    if (!here)
        return std::nullopt;
    // Only the holder of this process's permit looks at the file, so it is tried once at a time here.
    const std::filesystem::path root = config::data_root();
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    auto locked = platform::try_lock_file(root / kPackOperationLockFile);
    if (!locked) {
        // A data folder that cannot hold the file fails every operation with its own text soon
        // enough; refusing here would only name another launcher that may not exist.
        log::warn(kLaunchLog, "Trava das operações de modpack indisponível: {}", locked.error());
        return PackOperationPermit(std::move(*here), std::nullopt);
    }
    if (!*locked)
        return std::nullopt;
    return PackOperationPermit(std::move(*here), std::move(*locked));
}

}  // namespace vtx::launch
