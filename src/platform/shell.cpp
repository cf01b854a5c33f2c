/*
 * Gates requests before the launcher acts on them: a command is refused, passed to the invoke
 * handler or rejected as unknown, and a URL is measured against a size limit.
 */
#include "platform/shell.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"

namespace vtx::platform {

// The responder and name are copied out first because call is moved into the handler, yet both are
// needed to reject afterwards.
void admit_call(const Handlers& handlers, CommandCall call, std::string_view log_target) {
    auto responder = call.responder;
    if (call.name.starts_with("plugin:")) {
        responder->reject(fmt::format("Comando indisponível: {}", call.name));
        return;
    }
    std::string name = call.name;
    bool handled = false;
    if (handlers.invoke) {
        try {
            handled = handlers.invoke(std::move(call));
        } catch (const std::exception& e) {
            log::error(log_target, "command {} failed: {}", name, e.what());
            responder->reject(fmt::format("command {} failed: {}", name, e.what()));
            return;
        }
    }
    // Also reached when no handler is set.
    if (!handled)
        responder->reject(fmt::format("Command {} not found", name));
}

Result<void> check_url_size(std::string_view url) {
    if (url.size() > kMaxOpenUrlBytes)
        return failf("Endereço longo demais para abrir: {} bytes (o limite é {}).", url.size(),
                     kMaxOpenUrlBytes);
    return {};
}

}  // namespace vtx::platform
