// The group that holds every game process, so that none outlives the launcher.
#pragma once

namespace vtx::process_guard {

// Ends every process still in the group and forgets it; a second call finds nothing to do.
void close_process_job();

}  // namespace vtx::process_guard
