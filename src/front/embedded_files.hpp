// The front-end files built into the program and what the hosts serve of them.
#pragma once

#include <span>
#include <string_view>

#include "base/error.hpp"
#include "platform/embedded_files.hpp"

namespace vtx::front {

// The table made when the program is built, sorted by key (defined by the generated source).
[[nodiscard]] std::span<const platform::EmbeddedFile> embedded_file_table() noexcept;

// The table of embedded_file_table(), built on first use.
[[nodiscard]] const platform::FileTable& embedded_files();

// The embedded files with the application's content security policy and link pattern: what both
// hosts are given to serve.
[[nodiscard]] platform::ServedPages served_pages();

// A request answered from the embedded files, with the application's policy.
[[nodiscard]] Result<platform::Asset> resolve_asset(std::string_view uri,
                                                    std::string_view origin = platform::kOwnOrigin);

}  // namespace vtx::front
