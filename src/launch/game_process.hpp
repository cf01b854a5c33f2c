// The start of a game: its folder prepared, the Java command line built from the version metadata,
// the launch options and the player's game session, and the Java process started in a process group
// of its own inside the launcher's job, with its output piped back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "game/java.hpp"
#include "game/launch_options.hpp"
#include "game/version_meta.hpp"
#include "platform/process_group.hpp"
#include "platform/screen.hpp"

namespace vtx::launch {

inline constexpr std::string_view kLaunchLog = "vantorix_lib::core::launch";
inline constexpr std::uint16_t kDefaultServerPort = 25565;
// What stands in the "Cmd:" log line wherever the game-session token would appear.
inline constexpr std::string_view kTokenMask = "***";

// The values of one launch that are not launch options, prepared by the launch sequence.
struct GameLaunchContext {
    std::string version_id;
    std::string pack_id;
    std::string player_name;
    std::string player_uuid;
    std::string access_token;
    // The Java chosen for this launch: its executable, and its major for the options it accepts.
    game::JavaCandidate java;
    std::optional<std::string> agent_argument;
};

// The folders and the classpath a start has settled on, as the command line names them.
struct GamePaths {
    std::string game_dir;
    std::string natives_dir;
    std::string assets_root;
    std::string classpath;
};

// The step that registers the pack's game bridge (with the pack-update flow); start-up installs it.
// None by default: the start then goes on without it. A failure ends the start with its error.
// Answers the step it replaces, so that one who puts another in for a while can put it back.
using PackBridgeStep = std::function<Result<void>(const std::string& pack_id)>;
PackBridgeStep set_pack_bridge_step(PackBridgeStep step);

// The server a join address names: the text before its last ":" and the port after it when that is
// a port ("+" allowed, decimal digits only, at most 65535); otherwise the whole trimmed address and
// 25565. Nothing for a blank address.
[[nodiscard]] std::optional<std::pair<std::string, std::uint16_t>> join_server_target(
    std::string_view address);

// The Java arguments (without the program) in their fixed order: the agent, the natives folder, the
// classpath, the user's and the version's JVM arguments without memory options, the heap bounds
// (sorted), PermGen for a 1.7 game on a Java older than 8, the main class, the game arguments, the
// user's game arguments, the window size for versions after 1.8 and the server to join. `screen`
// sizes a maximized window (at least 854 by 480).
[[nodiscard]] std::vector<std::string> game_process_arguments(const game::ClientMeta& meta,
                                                              const game::LaunchOptions& options,
                                                              const GameLaunchContext& context,
                                                              const GamePaths& paths,
                                                              std::optional<platform::ScreenSize> screen);

// The command as the "Cmd:" line shows it: each argument quoted, the token masked.
[[nodiscard]] std::string render_command(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments,
                                         std::string_view access_token);

// Prepares the game folder (the pack's instance folder's ".minecraft"), rewrites options.txt for 1.7
// and 1.8 games, registers the bridge, picks the natives folder (the pack's own when it holds a
// ".so", else the version's shared folder, extracted when the pack's has none), joins the classpath
// with ":" (the client jar last when it exists) and starts Java there with the launcher's environment
// and both output streams piped. Fails with the failing step's error, or "spawn java: {} (path={})".
// Blocks: run it on the blocking pool.
[[nodiscard]] Result<platform::StartedProcess> spawn_game_process(
    const game::ClientMeta& meta,
    const std::vector<std::filesystem::path>& classpath_entries,
    const game::LaunchOptions& options,
    const GameLaunchContext& context,
    const std::optional<std::filesystem::path>& pack_client_jar,
    const std::optional<std::filesystem::path>& pack_natives_dir);

}  // namespace vtx::launch
