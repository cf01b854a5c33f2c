/*
 * Ends the game processes by handing the call to the platform's job.
 */
#include "game/process_guard.hpp"

#include "platform/process_group.hpp"

namespace vtx::game {

void close_process_job() {
    platform::close_job();
}

}  // namespace vtx::game
