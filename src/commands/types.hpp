// Types shared by the command bodies: the managed state and the small argument records.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "central/door.hpp"

namespace vtx::commands {

// The state the shell hands to commands; built once at start-up and never changed.
struct AppState {
    // General client: product user agent, 30 s connect time-out, 3600 s per request.
    // The central clients are not here: every central request takes its client from
    // central::central_client.
    std::shared_ptr<http::Client> http;

    // Builds the general client and builds the central ones. A client that cannot be built fails
    // ("Falha ao criar o cliente HTTP: {}" for the general one); start-up ends the program on it.
    [[nodiscard]] static Result<AppState> create();
};

}  // namespace vtx::commands
