#include "launch/pack_operation_permit.hpp"

#include <atomic>

namespace vtx::launch {

std::optional<PackOperationPermit> try_pack_operation_permit() {
    static std::atomic<bool> taken{false};
    return TriedPermit::try_take(taken);
}

}  // namespace vtx::launch
