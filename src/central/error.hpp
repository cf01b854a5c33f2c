// The error of every central call and of the session store. It travels as the payload of an
// `Error` whose rendered text is what a command hands to the page; where the failure has a source
// (the HTTP client's or the JSON reader's error) that source is the error's cause, so the text
// reads "Falha de rede (url): {source}".
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vtx::central {

enum class CentralErrorKind {
    Message,
    NotLoggedIn,
    SessionExpired,
    Network,
    ResponseRead,
    Json,
    AuthDir,
    SessionWrite,
    Keyring,
    SessionJson,
};

struct CentralError {
    CentralErrorKind kind = CentralErrorKind::Message;
    // A refusal worth another attempt (its answer names a transfer failure of the service's own).
    bool transient = false;
    // An answer that broke off after its status came: that status.
    int status = 0;
};

// The two answers to a call made while nobody is signed in: most areas' calls answer the first
// (the default of a call's `not_signed_in`); the account's and the session's own look-ups
// (`load_signed_in`, security, the skin library) the second.
inline constexpr std::string_view kNotLoggedInText = "Faca login.";
inline constexpr std::string_view kNotSignedInText = "Nao logado.";
inline constexpr std::string_view kSessionExpiredText = "Sessao expirada. Faca login novamente.";

// One constructor per kind; the texts are the ones the pages look for.
[[nodiscard]] Error message_error(std::string text);
[[nodiscard]] Error not_logged_in_error();
[[nodiscard]] Error not_logged_in_error(std::string_view text);
// A refusal of the service, `transient` when worth another attempt.
[[nodiscard]] Error refusal_error(std::string text, bool transient);
[[nodiscard]] Error session_expired_error();
[[nodiscard]] Error network_error(std::string_view url, Error source);
[[nodiscard]] Error response_read_error(Error source);
// The same two with the caller's words ("{words} ({url})", "{words}"); an empty `words` leaves the
// source's own text.
[[nodiscard]] Error network_error(std::string_view words, std::string_view url, Error source);
[[nodiscard]] Error response_read_error(std::string_view words, Error source, int status = 0);
[[nodiscard]] Error json_error(Error source);
[[nodiscard]] Error auth_dir_error(Error source);
[[nodiscard]] Error session_write_error(Error source);
[[nodiscard]] Error keyring_error(std::string_view store_text);
// `kind` is "arquivo" (the session file) or "keyring" (the credential store).
[[nodiscard]] Error session_json_error(std::string_view kind, Error source);

// The kind of the first CentralError along the chain, if any.
[[nodiscard]] const CentralError* find_central_error(const Error& e) noexcept;
[[nodiscard]] bool is_central_error(const Error& e, CentralErrorKind kind) noexcept;
// A failure another attempt may cure: a network failure, an unreadable answer or a transient
// refusal.
[[nodiscard]] bool is_transient(const Error& e) noexcept;

}  // namespace vtx::central
