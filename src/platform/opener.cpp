/*
 * Starts a detached program with one argument, a folder's absolute path or a link that passed a
 * small check; success means only that the program started.
 */
#include "platform/opener.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/env.hpp"
#include "platform/process.hpp"

namespace vtx::platform {
namespace fs = std::filesystem;

namespace {

std::string opener_program() {
    auto configured = env::get("VTX_OPENER");
    // A variable set to nothing counts as unset.
    return configured && !configured->empty() ? std::move(*configured) : std::string("xdg-open");
}

}  // namespace

Result<void> open_in_file_manager(const fs::path& dir) {
    std::error_code ec;
    fs::path absolute = fs::absolute(dir, ec);
    if (ec)
        return fail_os(ec.value());
    return start_detached({opener_program(), absolute.string()});
}

Result<void> open_with_default_handler(std::string_view url) {
    // Emptiness is tested first because front() on an empty view is undefined.
    if (url.empty() || url.front() == '-')
        return failf("Endereço inválido: {}", url);
    return start_detached({opener_program(), std::string(url)});
}

}  // namespace vtx::platform
