// The steps of a launch, each a function over one record of what the steps before it found: it
// reports its own progress and console lines and answers its own failure text, so that each can be
// run and checked on its own. launch_pack (launch.hpp) runs them in their order.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "game/java.hpp"
#include "game/launch_options.hpp"
#include "game/version_meta.hpp"
#include "launch/sinks.hpp"
#include "packs/catalogue.hpp"
#include "packs/instance.hpp"

namespace vtx::launch {

// Who plays: the game session's profile, what the account fills in, and the game's access token.
struct PlayerIdentity {
    std::string name;
    std::string uuid;
    std::string access_token;
};

// What the steps hand on to the ones after them, filled in as they run.
struct LaunchFlow {
    LaunchSinks sinks;
    std::shared_ptr<http::Client> client;
    std::string pack_id;
    packs::Instance instance;

    // The catalogue's entry for the pack (none when it lists no such pack), and the index address the
    // sync follows (none or blank: the pack is not synchronised).
    std::optional<packs::VTXPackDefinition> catalogue_entry;
    std::optional<std::string> index_link;

    // The options in force, the pack's game folder, whether the pack brings its own client (bin/),
    // and the version metadata the game starts from.
    game::LaunchOptions options;
    std::filesystem::path game_dir;
    bool pack_provided = false;
    game::ClientMeta meta;

    game::JavaCandidate java;
    std::vector<std::filesystem::path> classpath;

    PlayerIdentity player;
    std::string agent_argument;
};

// "checking_modpack": the catalogue fetched and read, the pack's entry and index address found.
[[nodiscard]] boost::asio::awaitable<Result<void>> consult_catalogue(LaunchFlow& flow);

// The pack brought in step with its index (skipped with a warning in the log when it has no
// address), the pack-update entry cleared, and the catalogue's version and changelog kept.
[[nodiscard]] boost::asio::awaitable<Result<void>> sync_pack(LaunchFlow& flow);

// "preparing_game": the settings and the pack's own, the console session and its first line, the
// version metadata (the pack's own in bin/ when it brings one), the texture export, the loader's
// version merged in and the assets ("downloading_assets" when some are missing).
[[nodiscard]] boost::asio::awaitable<Result<void>> prepare_game_files(LaunchFlow& flow);

// The managed Java 8 when the game needs it (a failure only warns on the console), then the Java
// that runs the game.
[[nodiscard]] boost::asio::awaitable<Result<void>> prepare_java(LaunchFlow& flow);

// "downloading_libraries": the libraries fetched and the class path, the pack's modpack.jar last.
[[nodiscard]] boost::asio::awaitable<Result<void>> prepare_libraries(LaunchFlow& flow);

// The last-played marks, the player's sessions made ready and the authentication agent verified.
[[nodiscard]] boost::asio::awaitable<Result<void>> prepare_session_and_agent(LaunchFlow& flow);

// "launching": the game started, its output read into the console, registered and watched, then
// "launched", "instance_started" and the activity report.
[[nodiscard]] boost::asio::awaitable<Result<void>> start_game(LaunchFlow& flow);

}  // namespace vtx::launch
