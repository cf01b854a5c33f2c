// Brings a freshly started game's window forward and maximises it: a timer on the runtime looks for
// the window, the window system is asked on the blocking pool.
#pragma once

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

namespace vtx::launch {

// Starts the maximizer for the game `pid` as a background task and returns at once; nothing for
// pid 0. It ends with the runtime at shutdown.
void start_window_maximizer(pid_t pid);

// The maximizer's body: waits for the game's first top-level window, then restores and maximises it.
// Its outcome only reaches the log.
boost::asio::awaitable<void> maximize_game_window(pid_t pid);

}  // namespace vtx::launch
