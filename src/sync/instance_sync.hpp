// The sync step of installation and launch: fetch the index, decide whether the instance is
// current, otherwise run one attempt (file sync, base archive, record update) with up to two
// retries on a fresh index when a download failed in a way republishing may cure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/events.hpp"
#include "sync/pack_index.hpp"

namespace vtx::sync {

struct SyncCounts {
    std::uint64_t downloaded = 0;
    std::uint64_t removed = 0;
    std::uint64_t preserved = 0;
    friend bool operator==(const SyncCounts&, const SyncCounts&) = default;
};

struct SyncOutcome {
    bool already_current = false;
    SyncCounts counts;  // of the attempt that succeeded; zero when already current
};

// The payload of the error the sync step ends with when the index still names files the server does
// not have (or has other bytes of) after every retry: the pack is being republished right now.
struct PackUpdatePending {};

inline constexpr std::string_view kPackUpdatePendingText =
    "O modpack está recebendo uma atualização agora. Aguarde um minuto e clique em Jogar novamente.";

[[nodiscard]] Error pack_update_pending_error();

// The most retries of one step, and the pause before each.
inline constexpr int kMaxSyncRetries = 2;

// Progress goes to `sink` as "install_progress". The index link is compared and stored without
// surrounding white space, whoever passes it. A sync that is not current first removes what an
// interrupted one left: the downloads' temporary files in the game folder, the base archive's
// staging folder and the cached base archive. A failed extraction removes the cached archive too.
[[nodiscard]] boost::asio::awaitable<Result<SyncOutcome>> sync_pack_instance(events::Sink sink,
                                                                             http::Client& client,
                                                                             std::string pack_id,
                                                                             std::string index_link);

// One attempt with the index in hand (which must outlive it).
[[nodiscard]] boost::asio::awaitable<Result<SyncCounts>> apply_pack_index(events::Sink sink,
                                                                          http::Client& client,
                                                                          std::string pack_id,
                                                                          std::string index_link,
                                                                          const PackIndex& index);

// A missing remote file, a content mismatch, a time-out, or an HTTP client failure that a retry
// may cure (time-out, connection, sending, reading the body, status 429 or 5xx).
[[nodiscard]] bool is_retryable_sync_error(const Error& error);

}  // namespace vtx::sync
