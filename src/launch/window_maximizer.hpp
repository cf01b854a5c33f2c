// Brings a freshly started game's window forward and maximises it, on a thread of its own.
#pragma once

#include <sys/types.h>

namespace vtx::launch {

// Starts the maximizer for the game `pid` and returns at once; nothing for pid 0.
void start_window_maximizer(pid_t pid);

// The maximizer's body: waits for the game's first top-level window, then restores and maximises it.
// Its outcome only reaches the log.
void maximize_game_window(pid_t pid);

}  // namespace vtx::launch
