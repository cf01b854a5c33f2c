// Skin and cape pictures for the pages as data URLs: the signed-in player's, chosen as the
// companion-mod export chooses them, any player's by uuid (with the vendor skin when the central
// service has only its default for them), and the signed-in player's vendor skin as bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "central/door.hpp"

namespace vtx::central {

// Trimmed, without any "-", in lower case; only 32 characters 0-9 and a-f are a uuid.
[[nodiscard]] std::optional<std::string> normalize_player_uuid(std::string_view text);

// Each on the `general` client. Without a session the own skin and the vendor bytes fail with
// "Nao logado."; the cape is then null.
[[nodiscard]] boost::asio::awaitable<Result<std::string>> own_skin_data_url();
[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> own_cape_data_url();
[[nodiscard]] boost::asio::awaitable<std::string> skin_data_url_by_uuid(std::string uuid,
                                                                        std::optional<std::string> username);
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> own_mojang_skin();

}  // namespace vtx::central
