/*
 * Declares the registration of the settings commands, which register_all_commands calls.
 */
#pragma once

namespace vtx::commands {
void register_settings_commands();
}
