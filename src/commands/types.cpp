/*
 * Builds the general HTTP client for the commands' shared state.
 */
#include "commands/types.hpp"

namespace vtx::commands {

Result<AppState> AppState::create() {
    auto general = http::Client::create(http::ClientOptions{
        .user_agent = central::user_agent(),
        .connect_timeout = std::chrono::seconds(30),
        .total_timeout = std::chrono::seconds(3600),
    });
    if (!general)
        return failf("Falha ao criar o cliente HTTP: {}", general.error().render());
    // Checked only for failure and not stored: without the central clients, create fails although
    // the general client exists.
    auto central = central::central_clients();
    if (!central)
        return fail(central.error());
    return AppState{.http = std::move(*general)};
}

}  // namespace vtx::commands
