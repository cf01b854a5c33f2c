// The player's choice of local skin and cape (active_textures.json in the data folder).
#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"

namespace vtx::central {

struct ActiveTexturesPrefs {
    std::optional<std::string> active_skin_path;
    std::optional<std::string> active_cape_path;
    bool use_launcher_default_skin = false;
    friend bool operator==(const ActiveTexturesPrefs&, const ActiveTexturesPrefs&) = default;
};

// The stored choice, or the defaults when the file is missing or not a valid record; never fails.
[[nodiscard]] ActiveTexturesPrefs read_active_textures();

}  // namespace vtx::central

template <>
struct vtx::json::Record<vtx::central::ActiveTexturesPrefs> {
    using T = vtx::central::ActiveTexturesPrefs;
    static constexpr std::string_view name = "ActiveTexturesPrefs";
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields =
        std::make_tuple(json::field("active_skin_path", &T::active_skin_path, D),
                        json::field("active_cape_path", &T::active_cape_path, D),
                        json::field("use_launcher_default_skin", &T::use_launcher_default_skin, D));
};
