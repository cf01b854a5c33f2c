// The process-wide HTTP clients of the central service.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/http.hpp"

namespace vtx::central {

// "Vantorix/2.0.11": the product name, a slash and the version.
[[nodiscard]] std::string user_agent();

// Five clients built together on first use and kept for the life of the process; each has the
// product user agent, a 30 s connect time-out and its own total time-out.
struct CentralClients {
    std::shared_ptr<http::Client> general;          // 15 s: every other central request
    std::shared_ptr<http::Client> quick;            // 10 s: texture information, Google sign-in polls
    std::shared_ptr<http::Client> upload;           // 30 s: texture uploads
    std::shared_ptr<http::Client> update_check;     // 20 s: the launcher update check
    std::shared_ptr<http::Client> update_download;  // 600 s: the launcher update download
};

// One client; a client that cannot be built fails with "Falha ao criar o cliente HTTP da Central: {}"
// (nothing works without it, so start-up ends the program on it).
[[nodiscard]] Result<std::shared_ptr<http::Client>> build_central_client(std::string_view user_agent,
                                                                         std::chrono::seconds total_timeout);
[[nodiscard]] Result<CentralClients> build_central_clients();
// The process-wide record, built on first use; handles on its clients (a failed build stays failed).
[[nodiscard]] Result<CentralClients> central_clients();

}  // namespace vtx::central
