#include "instance_runtime.hpp"

namespace vtx::instance_runtime {

// Games cannot be launched yet, so the registry is always empty.
void kill_all_instances() {}

}  // namespace vtx::instance_runtime
