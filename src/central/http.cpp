/*
 * Builds the shared clients from one agent string and differing total time-outs, then keeps the
 * outcome in a function-local static. Copies of the record copy shared handles, so its callers
 * work on the same client objects. The first client that cannot be built ends the build, and that
 * error is kept just as a success would be.
 */
#include "central/http.hpp"

#include <fmt/format.h>

namespace vtx::central {

std::string user_agent() {
    return fmt::format("Vantorix/{}", VTX_VERSION);
}

Result<std::shared_ptr<http::Client>> build_central_client(std::string_view agent,
                                                           std::chrono::seconds total_timeout) {
    auto client = http::Client::create(http::ClientOptions{
        .user_agent = std::string(agent),
        .connect_timeout = std::chrono::seconds(30),
        .total_timeout = total_timeout,
    });
    if (!client)
        return failf("Falha ao criar o cliente HTTP da Central: {}", client.error().render());
    return *client;
}

Result<CentralClients> build_central_clients() {
    const std::string agent = user_agent();
    using std::chrono::seconds;
    CentralClients clients;
    // In the record's order; the first failure is the answer.
    const std::pair<std::shared_ptr<http::Client>*, seconds> slots[] = {
        {&clients.general, seconds(15)},          {&clients.quick, seconds(10)},
        {&clients.upload, seconds(30)},           {&clients.update_check, seconds(20)},
        {&clients.update_download, seconds(600)},
    };
    // Each slot points into `clients`, so the loop fills the record in place.
    for (const auto& [slot, timeout] : slots) {
        auto client = build_central_client(agent, timeout);
        if (!client)
            return fail(client.error());
        *slot = std::move(*client);
    }
    return clients;
}

Result<CentralClients> central_clients() {
    // Threads arriving together wait for one initialisation instead of each building a set.
    static const Result<CentralClients> clients = build_central_clients();
    return clients;
}

}  // namespace vtx::central
