// Validation of names and relative paths that come from pages, files or the network before they
// are joined into a path on disk.
#pragma once

#include <string_view>

namespace vtx::names {

// One plain file or folder name: not empty, not "." or "..", and without "/", "\" or ":".
// A NUL byte is refused as well, since no file system takes it.
[[nodiscard]] bool is_plain_name(std::string_view name) noexcept;

// A relative path of plain names joined by "/" (or "\"): not empty, no drive, no root,
// no "." or ".." component, no empty component, no NUL.
[[nodiscard]] bool is_safe_relative_path(std::string_view path) noexcept;

}  // namespace vtx::names
