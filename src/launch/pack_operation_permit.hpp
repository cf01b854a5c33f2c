// The one permit over pack operations (launch, install, reinstall, delete, the update restart): no two
// of them run at once, for any pack, in this launcher or in another one on the same data folder.
// Operations only try it and never wait: a busy permit answers at once with kPackOperationBusy.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "base/tried_permit.hpp"
#include "platform/file_lock.hpp"

namespace vtx::launch {

inline constexpr std::string_view kPackOperationBusy =
    "Aguarde a operação atual do modpack terminar e tente novamente.";

// The file in the data folder whose lock is the permit's share seen by other processes.
inline constexpr std::string_view kPackOperationLockFile = "pack-operation.lock";

// Held while an operation runs; given back when it is destroyed, on every path (and by the system
// when the process ends, for the other launchers); moving the permit moves the hold.
class PackOperationPermit {
  public:
    PackOperationPermit(PackOperationPermit&&) noexcept = default;
    PackOperationPermit& operator=(PackOperationPermit&&) = delete;
    PackOperationPermit(const PackOperationPermit&) = delete;
    PackOperationPermit& operator=(const PackOperationPermit&) = delete;
    ~PackOperationPermit() = default;

  private:
    friend std::optional<PackOperationPermit> try_pack_operation_permit();
    PackOperationPermit(TriedPermit here, std::optional<platform::FileLock> data_folder)
        : here_(std::move(here)), data_folder_(std::move(data_folder)) {}

    // Members go in reverse order: the data folder's lock first, so no task of this process that
    // takes the permit next can find the file still locked by this hold.
    TriedPermit here_;
    std::optional<platform::FileLock> data_folder_;  // none when the data folder could not hold it
};

// The permit, or nothing while another operation holds it here or in another process.
[[nodiscard]] std::optional<PackOperationPermit> try_pack_operation_permit();

}  // namespace vtx::launch
