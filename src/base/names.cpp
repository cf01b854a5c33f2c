/*
 * Checks names and relative paths by their characters alone, without touching the disk; a path
 * passes when each piece between separators passes as a plain name.
 */
#include "base/names.hpp"

namespace vtx::names {

bool is_plain_name(std::string_view name) noexcept {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == ':' || c == '\0')
            return false;
    }
    return true;
}

bool is_safe_relative_path(std::string_view path) noexcept {
    if (path.empty())
        return false;
    std::size_t start = 0;
    // The bound is inclusive, so "a/" yields a last, empty piece at start == 2 and is refused.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (!is_plain_name(path.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace vtx::names
