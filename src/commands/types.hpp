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

// The nick style a player picks: every member may be absent or null.
struct PlayerNickColorUpdate {
    std::optional<std::string> nickColor;
    std::optional<std::string> nickEffect;
    std::optional<std::string> nickFont;
    std::optional<std::vector<std::string>> nickPrismStops;
};

}  // namespace vtx::commands

template <>
struct vtx::json::Record<vtx::commands::PlayerNickColorUpdate> {
    using T = vtx::commands::PlayerNickColorUpdate;
    static constexpr std::string_view name = "PlayerNickColorUpdate";
    static constexpr auto fields = std::make_tuple(json::field("nickColor", &T::nickColor),
                                                   json::field("nickEffect", &T::nickEffect),
                                                   json::field("nickFont", &T::nickFont),
                                                   json::field("nickPrismStops", &T::nickPrismStops));
};
