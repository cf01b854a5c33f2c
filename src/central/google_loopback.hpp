// The local callback of a Google sign-in: a listener on 127.0.0.1 that the browser reaches at the end
// of the consent, so that the pages can ask the central service at once instead of at their next
// poll. It is only a wake-up; the session itself always comes from the poll.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/events.hpp"
#include "base/runtime.hpp"

namespace vtx::central {

struct GoogleLoopbackStart {
    std::uint16_t port = 0;
    std::string nonce;  // 48 letters and digits
    friend bool operator==(const GoogleLoopbackStart&, const GoogleLoopbackStart&) = default;
};

// How long a listener waits for its callback (read when it starts: a running listener keeps the
// length it read), and how often it looks at its socket, cancel flag and completion signal.
inline constexpr runtime::Period kGoogleLoopbackLimit{"Google sign-in loopback wait",
                                                      std::chrono::seconds(300)};
inline constexpr std::chrono::milliseconds kGoogleLoopbackPoll{25};
inline constexpr std::size_t kGoogleLoopbackNonceLength = 48;
// At most this many sign-ins await their callback; a further start cancels the oldest of them.
inline constexpr std::size_t kGoogleLoopbackCap = 4;

// Opens a listener on 127.0.0.1 with a port the system picks, registers a fresh nonce and starts
// the listener as a task on the runtime, which is not waited for; each connection is answered by a
// task of its own. When kGoogleLoopbackCap sign-ins are already awaited, the oldest is cancelled
// first. On failure nothing is left open or registered. When the callback with the nonce
// arrives, the listener reports "google-oauth-loopback-complete" {nonce} to `on_complete`, from a
// runtime thread (the command wires it to bring the main window forward and wake the pages).
//
// What the sink reaches must outlive every listener: call stop_google_loopbacks() before it goes.
[[nodiscard]] Result<GoogleLoopbackStart> start_google_loopback(events::Sink on_complete);

// Marks the listener of `nonce` as cancelled; it ends at its next poll without an event. An unknown
// nonce changes nothing. Fails only when the registry's lock cannot be taken.
[[nodiscard]] Result<void> cancel_google_loopback(std::string_view nonce);

// Cancels every running listener and waits (a bounded while) until they have ended, so that none of
// them reaches the shell afterwards. For the end of the program and of tests.
void stop_google_loopbacks();

}  // namespace vtx::central
