// What the pack-update tasks need of the application: the shell (its windows and events) and the
// general HTTP client.
#pragma once

#include <memory>

#include "base/events.hpp"
#include "base/http.hpp"
#include "platform/shell.hpp"
#include "platform/shell_events.hpp"

namespace vtx::pack_updates {

struct AppHandle {
    // Must outlive every task started with the handle (the application's relay does).
    platform::Shell* shell = nullptr;
    std::shared_ptr<http::Client> http;

    // Every event of these tasks goes to all windows.
    [[nodiscard]] events::Sink sink() const { return platform::emit_to_windows(*shell); }
};

}  // namespace vtx::pack_updates
