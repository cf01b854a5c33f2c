// The account requests under "/api/auth/": sign-in, registration, sign-out, the password reset mail,
// the profile reload and the renewal of a session close to its expiry. Each keeps the stored session
// in step with what the service answers and fails with the one text the pages show or match
// ("2FA_REQUIRED", "HTTP 422", "Sessao expirada").
//
// Every request goes on the process-wide `general` central client to the central base address,
// resolved afresh each time. Nothing here logs a password, a code, a token or a request body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "central/door.hpp"
#include "central/session.hpp"

namespace vtx::central {

inline constexpr std::string_view kAccountTarget = "vantorix_lib::auth::api";
inline constexpr std::string_view kPasswordResetUnavailableText =
    "Recuperacao de senha indisponivel no servidor. Atualize a Central ou tente mais tarde.";

// The answer of "/api/auth/me".
struct MeResponse {
    PlayerInfo player;
};

struct LoginRequest {
    std::string email;
    std::string password;
    std::optional<std::string> totp_code;  // sent only when given, also when empty
};

struct RegistrationRequest {
    std::string username;
    std::string email;
    std::string password;
    std::optional<std::string> referrer_nickname;  // sent trimmed, and only when not blank
};

// A session as the pages get it: the session's JSON form with `refresh_token` and `yggdrasil` null.
// The pages need the access token (for the real-time channel), its type and expiry and the player;
// the long-lived secrets stay in the store, out of reach of page script.
[[nodiscard]] json::Value session_for_pages(const AuthSession& session);

// The request bodies, members in the order the service documents.
[[nodiscard]] json::Value login_body(const LoginRequest& request);
[[nodiscard]] json::Value registration_body(const RegistrationRequest& request);

// Sign-in and registration: the new session is stored (replacing any other) and the game-session
// token file written from it (a failure there is only a warning). Answers the stored session.
[[nodiscard]] boost::asio::awaitable<Result<AuthSession>> login(LoginRequest request);
[[nodiscard]] boost::asio::awaitable<Result<AuthSession>> register_account(RegistrationRequest request);

// Tells the service when a session is stored (whatever it answers), then forgets the session and the
// game-session token file. A stored session that cannot be read is forgotten all the same, without
// a request, so that a damaged store never keeps the player signed in.
[[nodiscard]] boost::asio::awaitable<Result<void>> logout();

// Asks the service to mail a password reset link.
[[nodiscard]] boost::asio::awaitable<Result<void>> forgot_password(std::string email);

// Reloads the player's record from "/api/auth/me" (renewing the tokens once after a 401) and puts it
// into the stored session. Also run by the store commands after a purchase.
[[nodiscard]] boost::asio::awaitable<Result<PlayerInfo>> refresh_player_profile();

// Renews the stored session's tokens unless they have more than 60 s of life left.
[[nodiscard]] boost::asio::awaitable<Result<void>> refresh_session_if_due();

}  // namespace vtx::central

template <>
struct vtx::json::Record<vtx::central::MeResponse> {
    using T = vtx::central::MeResponse;
    static constexpr std::string_view name = "MeResponse";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("player", &T::player));
};
