#include "front/embedded_files.hpp"

#include <vector>

#include "front/app_context.hpp"

namespace vtx::front {

const platform::FileTable& embedded_files() {
    static const platform::FileTable table(
        std::vector<platform::EmbeddedFile>(embedded_file_table().begin(), embedded_file_table().end()));
    return table;
}

platform::ServedPages served_pages() {
    return platform::ServedPages{
        .files = &embedded_files(),
        .content_security_policy = content_security_policy(),
        .link_allowed = [](std::string_view url) { return link_allowed(url); },
    };
}

Result<platform::Asset> resolve_asset(std::string_view uri, std::string_view origin) {
    return platform::resolve_asset(embedded_files(), uri, origin, content_security_policy());
}

}  // namespace vtx::front
