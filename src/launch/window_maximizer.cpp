#include "launch/window_maximizer.hpp"

namespace vtx::launch {

void start_window_maximizer(pid_t) {}
void maximize_game_window(pid_t) {}

}  // namespace vtx::launch
