// The registry of running games.
#pragma once

namespace vtx::instance_runtime {

// Kills every registered game process and empties the registry; harmless when repeated.
void kill_all_instances();

}  // namespace vtx::instance_runtime
