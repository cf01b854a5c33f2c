// The account's skin and cape at the central service: information, upload (multipart), removal and
// the upload of the built-in default skin. After a change the game session is renewed (unless a game
// runs) and the textures are exported again, so that the next game shows the new look.
//
// These requests carry the stored access token as it is (no renewal, no retry) and answer the
// English texts "Not logged in" and "Error HTTP {}" the skins page knows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "central/door.hpp"
#include "central/texture_export.hpp"
#include "central/textures.hpp"

namespace vtx::central {

inline constexpr std::string_view kTexturesTarget = "vantorix_lib::auth::textures";
inline constexpr std::string_view kTexturesNotLoggedInText = "Not logged in";

struct TextureInfo {
    std::optional<bool> has_skin;
    std::optional<bool> has_cape;
    std::optional<std::string> url;
    friend bool operator==(const TextureInfo&, const TextureInfo&) = default;
};

// "skin" or "cape", the last segment of "/api/player/{}".
[[nodiscard]] std::string_view texture_kind_segment(TextureKind kind) noexcept;

[[nodiscard]] boost::asio::awaitable<Result<TextureInfo>> fetch_texture_info(TextureKind kind);
// `model` adds a text part "model" (an empty text included).
[[nodiscard]] boost::asio::awaitable<Result<void>> upload_texture(TextureKind kind,
                                                                      std::string bytes,
                                                                      std::optional<std::string> model,
                                                                      TextureContext context);
[[nodiscard]] boost::asio::awaitable<Result<void>> delete_texture(TextureKind kind,
                                                                      TextureContext context);
// Renews the game session unless a game runs, then exports the textures; only logs its failures.
[[nodiscard]] boost::asio::awaitable<void> after_texture_change(TextureContext context);

}  // namespace vtx::central

template <>
struct vtx::json::Record<vtx::central::TextureInfo> {
    using T = vtx::central::TextureInfo;
    static constexpr std::string_view name = "TextureInfo";
    static constexpr auto fields = std::make_tuple(json::field("has_skin", &T::has_skin),
                                                   json::field("has_cape", &T::has_cape),
                                                   json::field("url", &T::url));
};
