// The game-session credentials beside the login: their renewal at the central service (which acts
// as the game's authentication server), the session steps a launch takes before starting a game,
// the token file the companion mod inside a running game reads, the start-up renewal and the
// keep-alive that renews the credentials while a game runs.
//
// Nothing here logs a token: log lines carry fixed texts and error texts only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "central/door.hpp"
#include "central/session.hpp"

namespace vtx::central {

inline constexpr std::string_view kRefreshTarget = "vantorix_lib::auth::refresh";
inline constexpr std::string_view kYggdrasilLiveTarget = "vantorix_lib::auth::yggdrasil_live";
inline constexpr std::string_view kLaunchTarget = "vantorix_lib::commands::launch";
inline constexpr std::string_view kYggdrasilLiveName = "yggdrasil_live.json";

// The answer of "/authserver/refresh"; `selectedProfile` may be null or any other value.
struct YggRefreshResponse {
    std::string accessToken;
    std::string clientToken;
    json::Value selectedProfile;
};

// Whether the session holds game credentials: `yggdrasil` with a non-empty access and client token.
[[nodiscard]] bool has_game_credentials(const AuthSession& session) noexcept;

// Validates the session's game credentials and renews them when the service refuses them. Success
// without a request when the session has no game credentials; a validate request that gets no
// answer counts as valid. Answers the session, its game credentials replaced by a renewal, which is
// stored with save_session_if_current.
[[nodiscard]] boost::asio::awaitable<Result<AuthSession>> refresh_yggdrasil_session(AuthSession session);

// The text the player sees for a failed API token renewal.
[[nodiscard]] std::string refresh_error_message(std::string_view failure);

// `yggdrasil_live.json` directly in the data folder.
[[nodiscard]] std::filesystem::path yggdrasil_live_path();
// Writes the token file from the session's game credentials: two-space JSON with `access_token`,
// `client_token`, `updated_at` (Unix seconds) and `profile`, replaced atomically and readable by the
// user alone (0600). Fails with "Sessao Yggdrasil ausente." without a game access token (an empty
// client token is still written), or with the folder's or the file's failure text. Logs nothing.
[[nodiscard]] Result<void> write_yggdrasil_live(const AuthSession& session);
// The same, only while the session generation is still `generation` (the sign-in `session` belongs
// to): answers false, writing nothing, after a sign-out or another sign-in. The generation is
// compared while the file's lock is held, and a sign-out moves it on before it removes the file, so
// the file is never left behind by a sign-out that came in between.
[[nodiscard]] Result<bool> write_yggdrasil_live_if_current(std::uint64_t generation,
                                                           const AuthSession& session);
// Deletes the token file (at logout); a missing file is fine, another failure is logged.
void remove_yggdrasil_live();

// The session steps before a game starts: load, renew the API tokens when at most 60 s of their
// life are left (or their expiry is unknown), validate or renew the game credentials unless that
// renewal just issued new ones, and publish the token file (a failure there is only logged). Answers
// the ready session, or the failure text the launch shows. A sign-out during these steps ends them
// as not signed in, the token file not written.
[[nodiscard]] boost::asio::awaitable<Result<AuthSession>> prepare_launch_session();

// One pass at start-up: renews the API tokens unless they have more than 60 s left, then the game
// credentials; stores with save_session_if_current. Its outcome is only logged.
[[nodiscard]] boost::asio::awaitable<void> bootstrap_session_refresh();
// Runs bootstrap_session_refresh as a background task that nothing waits for.
void start_bootstrap_session_refresh();

// The pack ids of the games running now (the launch passes the running-game registry's query).
using RunningGames = std::function<std::vector<std::string>()>;
// Starts the keep-alive once: after a first wait it looks for running games every idle period; while
// one runs it validates or renews the game credentials, stores the session and publishes the token
// file, then pauses. Later calls do nothing while it runs. Returns at once.
void start_yggdrasil_keepalive(RunningGames running_games);

// Ends the background tasks of this module (the keep-alive and the start-up renewal): their waits
// end, their requests are cancelled, and the call waits up to `wait` for them. Answers how many
// tasks ended in that time. A later start begins a new keep-alive. Called at shutdown before the
// runtime stops, and by tests.
std::size_t stop_session_tasks(std::chrono::milliseconds wait = std::chrono::seconds(2));

// The keep-alive's waits: before its first look, between looks while no game runs, and after a pass.
// The test time scale leaves them as they are: every launch starts the keep-alive, and a test of a
// launch wants no pass of it; a test of the keep-alive sets its own.
inline constexpr runtime::Period kKeepaliveFirstLook{"keep-alive first look", std::chrono::seconds(180),
                                                     runtime::Scaling::Fixed};
inline constexpr runtime::Period kKeepaliveIdleLook{"keep-alive idle look", std::chrono::seconds(60),
                                                    runtime::Scaling::Fixed};
inline constexpr runtime::Period kKeepalivePassPause{"keep-alive pass pause", std::chrono::seconds(300),
                                                     runtime::Scaling::Fixed};
// The game-session requests' total time-out: the general central client's.
inline constexpr runtime::Period kGameSessionRequestLimit{"game-session request limit", kGeneralClientTimeout,
                                                          runtime::Scaling::Fixed};

}  // namespace vtx::central

template <>
struct vtx::json::Record<vtx::central::YggRefreshResponse> {
    using T = vtx::central::YggRefreshResponse;
    static constexpr std::string_view name = "YggRefreshResponse";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("accessToken", &T::accessToken),
                                                   json::field("clientToken", &T::clientToken),
                                                   json::field("selectedProfile", &T::selectedProfile));
};
