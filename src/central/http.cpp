#include "central/http.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace vtx::central {

std::string user_agent() {
    return fmt::format("Vantorix/{}", VTX_VERSION);
}

std::shared_ptr<http::Client> build_central_client(std::string_view agent,
                                                   std::chrono::seconds total_timeout) {
    auto client = http::Client::create(http::ClientOptions{
        .user_agent = std::string(agent),
        .connect_timeout = std::chrono::seconds(30),
        .total_timeout = total_timeout,
    });
    if (!client) {
        std::fprintf(stderr, "Falha ao criar o cliente HTTP da Central: %s\n",
                     client.error().render().c_str());
        std::exit(101);
    }
    return *client;
}

CentralClients build_central_clients() {
    const std::string agent = user_agent();
    using std::chrono::seconds;
    return CentralClients{
        .general = build_central_client(agent, seconds(15)),
        .quick = build_central_client(agent, seconds(10)),
        .upload = build_central_client(agent, seconds(30)),
        .update_check = build_central_client(agent, seconds(20)),
        .update_download = build_central_client(agent, seconds(600)),
    };
}

const CentralClients& central_clients() {
    static const CentralClients clients = build_central_clients();
    return clients;
}

}  // namespace vtx::central
