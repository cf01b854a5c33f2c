#include "process_guard.hpp"

namespace vtx::process_guard {

// No game process can be started yet, so the group is always empty.
void close_process_job() {}

}  // namespace vtx::process_guard
