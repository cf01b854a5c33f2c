// The process environment, read and changed through one lock.
//
// getenv and setenv may not run at the same time (the C library gives no guarantee for that), and
// the tests change variables while the runtime's threads read them. Every read of this program and
// every change of its tests goes through here, so the two never overlap.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::env {

// The variable's value, or nothing when it is not set.
[[nodiscard]] std::optional<std::string> get(std::string_view name);

// The same, counting a value that is not valid UTF-8 as not set.
[[nodiscard]] std::optional<std::string> text(std::string_view name);

// Every "name=value" entry as it is now: the environment a child process inherits.
[[nodiscard]] std::vector<std::string> snapshot();

// Sets the variable (only when it is not set yet, unless `replace`).
void set(std::string_view name, std::string_view value, bool replace = true);
void unset(std::string_view name);

}  // namespace vtx::env
