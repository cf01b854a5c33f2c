#pragma once

namespace vtx::commands {
// The account commands: sign-in, registration, sign-out, the password reset mail, the stored
// session and the reloads of the player's record and of the session's tokens.
void register_account_commands();
}  // namespace vtx::commands
