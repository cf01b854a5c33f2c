#pragma once

namespace vtx::commands {
// The battle pass, the daily quests and the daily-login campaign.
void register_progression_commands();
}  // namespace vtx::commands
