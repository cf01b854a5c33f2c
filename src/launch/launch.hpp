// The road from the play button to a running game: the pack checked against the catalogue and
// brought in step with its published index, the game's files and Java made ready, the player's
// sessions renewed, the authentication agent verified, and the game started and handed over to the
// console, the running-game registry, the exit watcher and the activity report.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/events.hpp"
#include "base/http.hpp"
#include "game/java.hpp"
#include "launch/sinks.hpp"
#include "packs/instance.hpp"

namespace vtx::launch {

inline constexpr std::string_view kLaunchCommandLog = "vantorix_lib::commands::launch";

// The launch's own refusal of a pack whose game runs (the registry has its own, unaccented text).
inline constexpr std::string_view kPackAlreadyRunning = "Este modpack já está em execução.";

// What a launch does with the pack's record once its files are current: the pack-update list drops
// the pack's entry when the record now holds the published revision. Start-up installs it; without
// one the launch goes on without it.
using InstalledUpdateClear = std::function<void(const events::Sink& sink, const packs::Instance& record)>;
void set_installed_update_clear(InstalledUpdateClear clear);

// Stands in for the machine's Java discovery in tests (none: the real one).
void set_java_discovery_for_tests(std::function<std::vector<game::JavaCandidate>()> discover);

// Launches the pack's game and answers once it runs and is registered, or with the first failure's
// text. Unless `skip_sync` is set the catalogue is consulted and the pack synchronised first.
// Progress goes to the event sink as "install_progress", the launch's lines to the pack's console.
// Takes no permit: its callers hold the pack-operation permit. What the sinks reach must outlive
// the game.
[[nodiscard]] boost::asio::awaitable<Result<void>> launch_pack(LaunchSinks sinks,
                                                               std::shared_ptr<http::Client> client,
                                                               std::string pack_id,
                                                               bool skip_sync);

}  // namespace vtx::launch
