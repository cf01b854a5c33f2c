// The launcher's built-in default skin: a 64 x 64 palette PNG with one transparent entry, the same
// picture as the pages' img/default_skin.png. The last resort of the texture export, the answer for a
// player without a skin and the upload of the "default skin" action.
#pragma once

#include <string_view>

namespace vtx::central {

[[nodiscard]] std::string_view default_skin_png() noexcept;

}  // namespace vtx::central
