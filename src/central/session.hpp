// The player's login session: API tokens, account record and game-session credentials.
//
// It lives in the operating system's credential store (service "Vantorix", user "auth-session").
// Where that store cannot take it, `auth/session.json` in the data folder holds it instead,
// readable by the user alone (0600 in a 0700 folder). A process-wide in-memory copy answers every
// load once a load or a save has set it.
//
// Every operation may be called from any thread, but all except update_cached_player may block on
// the disk and the session bus: from a coroutine, call them through runtime::blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "platform/credential_store.hpp"

namespace vtx::central {

inline constexpr std::string_view kSessionTarget = "vantorix_lib::central::session";
inline constexpr std::string_view kKeyringService = "Vantorix";
inline constexpr std::string_view kKeyringUser = "auth-session";

// The signed-in player's account record as the central service answers it.
struct PlayerInfo {
    std::int64_t id = 0;
    std::string uuid;
    std::string username;
    std::string email;
    std::string status;
    bool totp_enabled = false;
    std::optional<std::string> google_id;
    std::optional<std::string> google_avatar;
    std::int64_t cash = 0;
    bool cpf_cnpj_saved = false;
    std::optional<std::string> cpf_cnpj_last4;
    std::string role;
    std::vector<std::string> permissions;
    std::optional<std::vector<std::string>> badges;
    std::optional<std::string> nick_color;
    std::optional<std::string> nick_effect;
    std::optional<std::string> nick_font;
    std::optional<std::vector<std::string>> nick_prism_stops;
    std::uint64_t like_count = 0;
    std::uint32_t account_level = 1;
    std::uint64_t account_xp = 0;
    std::uint64_t account_xp_next = 100;
    std::uint64_t total_playtime_seconds = 0;

    friend bool operator==(const PlayerInfo&, const PlayerInfo&) = default;
};

// The game-session credentials; `profile` is kept and written back exactly as received.
struct YggdrasilGameSession {
    std::string access_token;
    std::string client_token;
    json::Value profile;

    friend bool operator==(const YggdrasilGameSession&, const YggdrasilGameSession&) = default;
};

struct AuthSession {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 0;  // seconds of validity the service announced
    std::string token_type;
    PlayerInfo player;
    std::optional<YggdrasilGameSession> yggdrasil;
    std::optional<std::int64_t> expires_at;  // Unix seconds (UTC) at which the access token expires

    friend bool operator==(const AuthSession&, const AuthSession&) = default;
};

// The current time in whole seconds since 1970-01-01 UTC, as `expires_at` counts it.
[[nodiscard]] std::int64_t unix_now();

// Whether the API tokens have more than a minute of life left; an unknown expiry never has.
[[nodiscard]] bool api_tokens_fresh(const AuthSession& session);

// A session from its JSON text (strict: members in any order, unknown ones skipped, a repeated or
// missing required one refused with its place in the text).
[[nodiscard]] Result<AuthSession> read_auth_session(std::string_view text);
// One line of JSON, members in declaration order, none written as null.
[[nodiscard]] std::string write_auth_session(const AuthSession& session);

// The stored session, or none. Errors: AuthDir, SessionJson (the file or the credential store holds
// something that is not a session). When neither holds one (or the credential store cannot be
// asked), "nobody is stored" is remembered: later loads answer none without asking again, until a
// sign-in or a sign-out changes it.
[[nodiscard]] Result<std::optional<AuthSession>> load_session();

// The number of the current sign-in: every sign-in (save_session) and every sign-out
// (clear_session) moves it on. Work that began from the stored session, a renewal say, stores its
// result only while the number is still the one it began under, so a sign-out (or another sign-in)
// that came in between is never undone.
struct StoredSession {
    std::optional<AuthSession> session;
    std::uint64_t generation = 0;
};
// load_session together with the generation it was read under.
[[nodiscard]] Result<StoredSession> load_stored_session();
[[nodiscard]] std::uint64_t session_generation();

// Stores a session that a sign-in made (memory first, then the credential store or the fallback
// file) and answers the generation it starts. Errors: AuthDir, SessionWrite.
[[nodiscard]] Result<std::uint64_t> save_session(const AuthSession& session);
// Saves only while the generation is still `generation`; answers whether it saved. The comparison
// and the save hold the lock that every save and clear takes.
[[nodiscard]] Result<bool> save_session_if_generation(std::uint64_t generation, const AuthSession& session);
// Saves only while the stored session still has `expected_refresh_token` (the one the caller's
// session had when its work began); a skipped save is a success. Nothing stored (a sign-out came in
// between) skips too. The comparison and the save hold one lock that every save takes, so neither a
// login nor a sign-out that came meanwhile is ever overwritten by a background renewal.
[[nodiscard]] Result<void> save_session_if_current(std::string_view expected_refresh_token,
                                                   const AuthSession& session);
// Puts `player` into the in-memory session and answers a copy of it; none when the memory holds no
// session. Writes nothing: pass the answer to save_session to keep it.
[[nodiscard]] std::optional<AuthSession> update_cached_player(const PlayerInfo& player);
// The sign-out: moves the generation on and forgets the session in memory, in the credential store,
// in the fallback file and in any temporary an interrupted save of that file left in `auth`.
[[nodiscard]] Result<void> clear_session();
// Forgets the in-memory copy (and a remembered "nobody is stored") only, so that the next load reads
// the file and the store again.
void drop_cached_session();


// `auth/session.json` in the data folder; creates `auth` (mode 0700) and its parents.
[[nodiscard]] Result<std::filesystem::path> session_file_path();
[[nodiscard]] Result<platform::CredentialEntry> session_keyring_entry();

}  // namespace vtx::central

template <>
struct vtx::json::Record<vtx::central::PlayerInfo> {
    using T = vtx::central::PlayerInfo;
    static constexpr std::string_view name = "PlayerInfo";
    static constexpr bool positional = true;
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields =
        std::make_tuple(json::field("id", &T::id),
                        json::field("uuid", &T::uuid),
                        json::field("username", &T::username),
                        json::field("email", &T::email),
                        json::field("status", &T::status),
                        json::field("totp_enabled", &T::totp_enabled, D),
                        json::field("google_id", &T::google_id),
                        json::field("google_avatar", &T::google_avatar),
                        json::field("cash", &T::cash, D),
                        json::field("cpf_cnpj_saved", &T::cpf_cnpj_saved, D),
                        json::field("cpf_cnpj_last4", &T::cpf_cnpj_last4),
                        json::field("role", &T::role, D),
                        json::field("permissions", &T::permissions, D),
                        json::field("badges", &T::badges),
                        json::field("nick_color", &T::nick_color),
                        json::field("nick_effect", &T::nick_effect),
                        json::field("nick_font", &T::nick_font),
                        json::field("nick_prism_stops", &T::nick_prism_stops),
                        json::field("like_count", &T::like_count, D),
                        json::field("account_level", &T::account_level, D),
                        json::field("account_xp", &T::account_xp, D),
                        json::field("account_xp_next", &T::account_xp_next, D),
                        json::field("total_playtime_seconds", &T::total_playtime_seconds, D));
};

template <>
struct vtx::json::Record<vtx::central::YggdrasilGameSession> {
    using T = vtx::central::YggdrasilGameSession;
    static constexpr std::string_view name = "YggdrasilGameSession";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("access_token", &T::access_token),
                                                   json::field("client_token", &T::client_token),
                                                   json::field("profile", &T::profile));
};

template <>
struct vtx::json::Record<vtx::central::AuthSession> {
    using T = vtx::central::AuthSession;
    static constexpr std::string_view name = "AuthSession";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("access_token", &T::access_token),
                                                   json::field("refresh_token", &T::refresh_token),
                                                   json::field("expires_in", &T::expires_in),
                                                   json::field("token_type", &T::token_type),
                                                   json::field("player", &T::player),
                                                   json::field("yggdrasil", &T::yggdrasil),
                                                   json::field("expires_at", &T::expires_at));
};
