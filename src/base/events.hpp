// What a subsystem tells the pages while it works, without knowing the shell or its windows: an
// event name and its payload handed to a sink. The command body or the app wires the sink to the
// shell (platform/shell_events.hpp makes such sinks); tests collect what it receives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.hpp"

namespace vtx::events {

// Called from whichever thread the work runs on; the sink marshals what it must.
using Sink = std::function<void(std::string_view event, const json::Value& payload)>;

// The payload of every progress event: a stage, a percent (0 to 100) and the message shown.
struct Progress {
    std::string stage;
    std::uint8_t percent = 0;
    std::string message;
    friend bool operator==(const Progress&, const Progress&) = default;
};

// Hands one event to the sink; an empty sink drops it.
inline void send(const Sink& sink, std::string_view event, const json::Value& payload) {
    if (sink)
        sink(event, payload);
}

}  // namespace vtx::events

template <>
struct vtx::json::Record<vtx::events::Progress> {
    using T = vtx::events::Progress;
    static constexpr std::string_view name = "Progress";
    static constexpr auto fields = std::make_tuple(json::field("stage", &T::stage),
                                                   json::field("percent", &T::percent),
                                                   json::field("message", &T::message));
};

namespace vtx::events {

inline void send_progress(const Sink& sink, std::string_view event, const Progress& progress) {
    if (sink)
        sink(event, json::to_value(progress));
}

}  // namespace vtx::events
