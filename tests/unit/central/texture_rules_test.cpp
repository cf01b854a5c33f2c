// The pure rules of the skin code: uuids, the loopback callback query, the names the textures are
// exported under and the folders they go to.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "central/google_signin.hpp"
#include "central/skin_images.hpp"
#include "central/texture_export.hpp"
#include "config/paths.hpp"
#include "support/temp_home.hpp"

namespace vtx::central {
namespace {

namespace fs = std::filesystem;

// Outer white space and hyphens are dropped, wherever the hyphens stand, and letters become lower
// case; what is left must be exactly 32 hex digits. The refused rows have 31 digits, 33 digits, a
// `g` among 32 characters, and nothing at all.
TEST(TextureRules, PlayerUuidsAreNormalisedOrRefused) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {id, id},
        {" 01234567-89AB-CDEF-0123-456789ABCDEF\t", id},
        {"-0123456789abcdef-0123456789abcdef-", id},
        {id.substr(1), std::nullopt},
        {id + "0", std::nullopt},
        {"g" + id.substr(1), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(normalize_player_uuid(given), expected) << given;
}

// Neither half given means an empty query and no error, but one half alone is refused. Nonces of
// 31 and 129 characters fail on length. Those ending in `.` and `%` have 33 characters, between
// the two refused lengths, so there the character itself is at fault.
TEST(TextureRules, TheCallbackQueryNeedsBothHalvesAndAPlainNonce) {
    const std::string nonce(32, 'a');
    EXPECT_EQ(google_callback_query(std::nullopt, std::nullopt), "");
    EXPECT_EQ(google_callback_query(8080, nonce), "?callback_port=8080&callback_nonce=" + nonce);
    for (const auto& [port, n] :
         std::vector<std::pair<std::optional<std::uint16_t>, std::optional<std::string>>>{
             {8080, std::nullopt},
             {std::nullopt, nonce},
             {8080, std::string(31, 'a')},
             {8080, std::string(129, 'a')},
             {8080, nonce + "."},
             {8080, nonce + "%"}}) {
        EXPECT_EQ(google_callback_query(port, n), std::unexpected(vtx::Error(std::string(kGoogleCallbackInvalidText))));
    }
}

// Without a profile the session has no game session at all, which is a different case from a
// profile that lacks a usable `name`.
AuthSession session_of(std::string username, std::optional<json::Value> profile) {
    AuthSession s;
    s.player.username = std::move(username);
    if (profile)
        s.yggdrasil = YggdrasilGameSession{"at", "ct", *profile};
    return s;
}

// The profile's name is trimmed and comes first. The username follows only if it differs by more
// than letter case, so `steve` beside `Steve` gives one entry. A missing or non-text `name` leaves
// the trimmed username alone.
TEST(TextureRules, TexturesGoUnderTheInGameNameAndADifferentUsername) {
    EXPECT_EQ(texture_player_names(session_of("steve", json::Value{{"name", " Steve "}})),
              (std::vector<std::string>{"Steve"}));
    EXPECT_EQ(texture_player_names(session_of("Alex2", json::Value{{"name", "Steve"}})),
              (std::vector<std::string>{"Steve", "Alex2"}));
    EXPECT_EQ(texture_player_names(session_of(" Ana ", json::Value{{"id", "x"}})),
              (std::vector<std::string>{"Ana"}));
    EXPECT_EQ(texture_player_names(session_of("Ana", json::Value{{"name", 5}})),
              (std::vector<std::string>{"Ana"}));
    EXPECT_EQ(texture_player_name(session_of("Ana", std::nullopt)), "Ana");
}

TEST(TextureRules, ExportFoldersStartAtTheGameAndHoldEachFolderOnce) {
    vtx::test::TempHome home;
    const fs::path data = config::data_root();
    TextureContext context;
    context.instance_skin_dirs = [&] {
        return std::vector<fs::path>{data / "instances" / "p" / ".minecraft" / "skins",
                                     data / "instances" / "q" / ".minecraft" / "skins"};
    };
    const fs::path game = data / "instances" / "p" / ".minecraft";
    // The game folder gives its own `skins`, then those two and three levels up: from
    // `data/instances/p/.minecraft` these are `data/instances/skins` and `data/skins`. The list
    // from the context repeats p's folder, which is dropped, and adds q's at the end.
    EXPECT_EQ(vtxcore_skin_dirs(game, context),
              (std::vector<fs::path>{game / "skins", data / "instances" / "skins", data / "skins",
                                     data / "instances" / "q" / ".minecraft" / "skins"}));
    // Without a game folder or an instance list the two data folders remain, here with
    // `data/skins` first.
    EXPECT_EQ(vtxcore_skin_dirs(std::nullopt, TextureContext{}),
              (std::vector<fs::path>{data / "skins", data / "instances" / "skins"}));
    // A game folder elsewhere adds its own three in front; repeated separators are one folder.
    context.instance_skin_dirs = [&] { return std::vector<fs::path>{fs::path(data.string() + "//skins")}; };
    EXPECT_EQ(vtxcore_skin_dirs(fs::path("/games/x/.minecraft"), context),
              (std::vector<fs::path>{"/games/x/.minecraft/skins", "/games/skins", "/skins", data / "skins",
                                     data / "instances" / "skins"}));
}

}  // namespace
}  // namespace vtx::central
