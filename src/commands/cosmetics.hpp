#pragma once

namespace vtx::commands {
// Profile cosmetics and nick styles: catalogue, equipping, public cosmetics, unlocks and the style.
void register_cosmetics_commands();
}  // namespace vtx::commands
