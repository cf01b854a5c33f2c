// The job that holds every game process, so that none outlives the launcher.
#pragma once

namespace vtx::game {

// Ends every process still in the job (the games and whatever they started) and forgets the job; a
// second call finds nothing to do. Never fails.
void close_process_job();

}  // namespace vtx::game
