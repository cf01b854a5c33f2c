/*
 * Hands the ending of the group to the platform layer.
 */
#include "process_guard.hpp"

#include "platform/process_group.hpp"

namespace vtx::process_guard {

void close_process_job() {
    platform::close_job();
}

}  // namespace vtx::process_guard
