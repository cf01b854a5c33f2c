#include "commands/types.hpp"

#include <cstdio>
#include <cstdlib>

namespace vtx::commands {

AppState AppState::create() {
    auto general = http::Client::create(http::ClientOptions{
        .user_agent = central::user_agent(),
        .connect_timeout = std::chrono::seconds(30),
        .total_timeout = std::chrono::seconds(3600),
    });
    if (!general) {
        std::fprintf(stderr, "Falha ao criar o cliente HTTP: %s\n", general.error().render().c_str());
        std::exit(101);
    }
    const auto& central = central::central_clients();
    return AppState{
        .http = *general,
        .central_general = central.general,
        .central_quick = central.quick,
        .central_upload = central.upload,
        .central_update_check = central.update_check,
        .central_update_download = central.update_download,
    };
}

}  // namespace vtx::commands
