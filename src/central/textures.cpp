#include "central/textures.hpp"

#include <filesystem>

#include "base/atomic_file.hpp"
#include "config/paths.hpp"

namespace vtx::central {

ActiveTexturesPrefs read_active_textures() {
    const auto path = config::data_root() / "active_textures.json";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return {};
    auto text = atomic_file::read_file(path);
    if (!text)
        return {};
    auto prefs = json::read<ActiveTexturesPrefs>(*text);
    return prefs ? *prefs : ActiveTexturesPrefs{};
}

}  // namespace vtx::central
