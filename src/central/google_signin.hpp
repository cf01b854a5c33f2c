// Google sign-in through the central service: the consent address (with the optional loopback
// callback), the poll that ends a sign-in with tokens or a request to register, the registration
// that completes it, and the storing of a completed sign-in as the login session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "central/door.hpp"
#include "central/session.hpp"

namespace vtx::central {

inline constexpr std::string_view kGoogleCallbackInvalidText = "Callback local do Google invalido.";
inline constexpr std::string_view kGoogleAddressInvalidText =
    "Endereço do Google inválido recebido da Central.";

// The answer of the consent-address requests (sign-in and account linking).
struct GoogleAuthUrlResponse {
    std::string url;
    std::string state;
    friend bool operator==(const GoogleAuthUrlResponse&, const GoogleAuthUrlResponse&) = default;
};

// The answer of the sign-in poll and of the Google registration.
struct GoogleLoginPollResult {
    bool completed = false;
    bool needs_setup = false;
    std::optional<std::string> google_email;
    std::optional<std::string> google_name;
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> token_type;
    std::optional<PlayerInfo> player;
    std::optional<YggdrasilGameSession> yggdrasil;
    std::optional<std::string> error;
};

// "?callback_port={port}&callback_nonce={nonce}" when both are given (the nonce 32 to 128 of
// A-Z, a-z, 0-9, "-", "_"), "" when neither is; anything else is "Callback local do Google invalido.".
[[nodiscard]] Result<std::string> google_callback_query(std::optional<std::uint16_t> port,
                                                            const std::optional<std::string>& nonce);

// The failure text of an unsuccessful Google answer: the body's `detail` text, else
// "HTTP {status}: {body}".
[[nodiscard]] std::string google_failure_text(const http::Response& response);

// A successful answer read as the consent address, refused unless the address is http(s): it is
// opened in the player's browser.
[[nodiscard]] Result<GoogleAuthUrlResponse> read_google_address(std::string_view body);

// GET "/api/auth/google/login/url" + the callback query on the `quick` client, without a token.
[[nodiscard]] boost::asio::awaitable<Result<GoogleAuthUrlResponse>> google_login_url(
    std::optional<std::uint16_t> port,
    std::optional<std::string> nonce);

// GET "/api/auth/google/login/result/{state}?_t={ms}" on the `quick` client; a completed sign-in is
// stored as the session (save_google_login_result) before the result is answered.
[[nodiscard]] boost::asio::awaitable<Result<GoogleLoginPollResult>> google_login_poll(std::string state);

// POST "/api/auth/google/register" on the `general` client; stored like the poll.
struct GoogleRegistration {
    std::string state;
    std::string username;
    std::string password;
    std::optional<std::string> referrer_nickname;  // sent trimmed, and only when not blank
};
[[nodiscard]] json::Value google_registration_body(const GoogleRegistration& registration);
[[nodiscard]] boost::asio::awaitable<Result<GoogleLoginPollResult>> google_register(
    GoogleRegistration registration);

// The session a completed result stands for: none unless `completed` with an access token and a
// player; a missing refresh token is "", expires_in 900, token type "bearer".
[[nodiscard]] std::optional<AuthSession> google_login_session(const GoogleLoginPollResult& result);

// Stores the session of a completed result (nothing to do for any other). A session that cannot be
// stored fails, so the page does not take the sign-in for done; a missing refresh token is logged
// as a warning, as the session cannot be renewed later.
[[nodiscard]] Result<void> save_google_login_result(const GoogleLoginPollResult& result);

// The result as the pages get it: every member, the refresh token and the game credentials null
// (they stay in the session store, out of reach of page script).
[[nodiscard]] json::Value google_login_for_pages(const GoogleLoginPollResult& result);

}  // namespace vtx::central

template <>
struct vtx::json::Record<vtx::central::GoogleAuthUrlResponse> {
    using T = vtx::central::GoogleAuthUrlResponse;
    static constexpr std::string_view name = "GoogleAuthUrlResponse";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::make_tuple(json::field("url", &T::url), json::field("state", &T::state));
};

template <>
struct vtx::json::Record<vtx::central::GoogleLoginPollResult> {
    using T = vtx::central::GoogleLoginPollResult;
    static constexpr std::string_view name = "GoogleLoginPollResult";
    static constexpr bool positional = true;
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields = std::make_tuple(json::field("completed", &T::completed, D),
                                                   json::field("needs_setup", &T::needs_setup, D),
                                                   json::field("google_email", &T::google_email),
                                                   json::field("google_name", &T::google_name),
                                                   json::field("access_token", &T::access_token),
                                                   json::field("refresh_token", &T::refresh_token),
                                                   json::field("expires_in", &T::expires_in),
                                                   json::field("token_type", &T::token_type),
                                                   json::field("player", &T::player),
                                                   json::field("yggdrasil", &T::yggdrasil),
                                                   json::field("error", &T::error));
};
