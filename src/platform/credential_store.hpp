// The operating system's credential store: one secret text per (service, user) entry, kept by the
// desktop's Secret Service (GNOME Keyring, KWallet and the like) over the session bus.
//
// Naming an entry never talks to the store; each read, write and delete does, so a machine without
// a Secret Service fails those calls (with the `Unavailable` kind) and the caller can fall back.
// The calls block on the bus: run them on the blocking pool, never on a task or the main thread.
// Each waits for the store at most 3 s; one that gets no answer in that time fails as `Unavailable`
// ("Secret Service indisponível (sem resposta em 3 s)"), is cancelled, and while it is still stuck
// in the bus the next calls fail so at once.
// Nothing here logs: the secrets are tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vtx::platform {

enum class CredentialFailureKind {
    Unavailable,  // no session bus, or no Secret Service on it
    Other,        // the store refused or failed the call (locked and not unlocked, say)
};

// The payload of every error of the calls below.
struct CredentialFailure {
    CredentialFailureKind kind = CredentialFailureKind::Other;
};

struct CredentialEntry {
    std::string service;
    std::string user;
};

// Names an entry; fails only for an empty service or user.
[[nodiscard]] Result<CredentialEntry> credential_entry(std::string_view service, std::string_view user);

// The entry's secret, or none when the store holds no such entry.
[[nodiscard]] Result<std::optional<std::string>> read_credential(const CredentialEntry& entry);

// Creates or replaces the entry's secret.
[[nodiscard]] Result<void> write_credential(const CredentialEntry& entry, std::string_view secret);

// Removes the entry; answers false when there was none (which is not a failure).
[[nodiscard]] Result<bool> delete_credential(const CredentialEntry& entry);

}  // namespace vtx::platform
