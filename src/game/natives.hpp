// Unpacking the native libraries of the classifier jars of a version into its flat natives folder.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "game/rules.hpp"
#include "game/version_meta.hpp"

namespace vtx::game {

inline constexpr std::string_view kNativesTarget = "vantorix_lib::core::minecraft::natives";

// For every library with a natives entry for `os` whose classifier jar is on disk, writes each
// native file of the jar (".so", ".dll", ".dylib", ".jnilib", any letter case) under its own file
// name into natives_dir(version_id), leaving out the entries the library's `extract.exclude` names.
// Blocks while it reads and writes.
[[nodiscard]] Result<void> extract_natives(const std::vector<Library>& libraries,
                                           std::string_view version_id,
                                           std::string_view os = kOsName);

}  // namespace vtx::game
