#pragma once

namespace vtx::commands {
// Conversations, groups and messages of the chat.
void register_chat_commands();
}  // namespace vtx::commands
