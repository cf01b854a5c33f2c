// The one permit over pack operations (launch, install, reinstall, delete, the update restart): no two
// of them run at once, for any pack. Operations only try it and never wait: a busy permit answers at
// once with kPackOperationBusy.
#pragma once

#include <optional>
#include <string_view>

#include "base/tried_permit.hpp"

namespace vtx::launch {

inline constexpr std::string_view kPackOperationBusy =
    "Aguarde a operação atual do modpack terminar e tente novamente.";

// Held while an operation runs; given back when it is destroyed, on every path.
using PackOperationPermit = TriedPermit;

// The permit, or nothing while another operation holds it.
[[nodiscard]] std::optional<PackOperationPermit> try_pack_operation_permit();

}  // namespace vtx::launch
