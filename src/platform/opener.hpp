// Handing folders and links to the desktop's default handler (xdg-open, or the program named by the
// environment variable VTX_OPENER). The handler is started and left running; the launcher never
// learns how it ends.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace vtx::platform {

// Opens `dir` (made absolute first, so it can never be taken for an option) in the file manager. The
// folder is not checked: a missing one is the handler's business. Fails with the system's text when the
// handler cannot be started.
[[nodiscard]] Result<void> open_in_file_manager(const std::filesystem::path& dir);

// Opens a link (or any address the handler knows) with its default program. A text beginning with "-"
// is refused, as no address does and the handler would read it as an option.
[[nodiscard]] Result<void> open_with_default_handler(std::string_view url);

}  // namespace vtx::platform
