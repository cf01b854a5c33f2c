#pragma once

namespace vtx::commands {
// The friends' view of the player: what is being played and the presence report.
void register_social_commands();
// Friends, likes and referrals.
void register_friends_commands();
}  // namespace vtx::commands
