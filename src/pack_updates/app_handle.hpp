// What the pack-update tasks need of the application: where their events, the launch they may end
// in and the launcher window's requests go, and the general HTTP client.
#pragma once

#include <memory>

#include "base/events.hpp"
#include "base/http.hpp"
#include "launch/sinks.hpp"

namespace vtx::pack_updates {

struct AppHandle {
    // What they reach must outlive every task started with the handle (the application's relay does).
    launch::LaunchSinks sinks;
    std::shared_ptr<http::Client> http;

    // Every event of these tasks goes to all windows.
    [[nodiscard]] const events::Sink& sink() const { return sinks.events; }
};

}  // namespace vtx::pack_updates
