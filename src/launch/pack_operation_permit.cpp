#include "launch/pack_operation_permit.hpp"

#include <atomic>

namespace vtx::launch {
namespace {

std::atomic<bool>& permit_taken() {
    static std::atomic<bool> taken{false};
    return taken;
}

}  // namespace

PackOperationPermit::~PackOperationPermit() {
    if (held_)
        permit_taken().store(false, std::memory_order_release);
}

std::optional<PackOperationPermit> try_pack_operation_permit() {
    bool expected = false;
    if (!permit_taken().compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return std::nullopt;
    return PackOperationPermit{};
}

}  // namespace vtx::launch
