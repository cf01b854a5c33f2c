// The console window's own command.
#include "commands/console.hpp"

#include <string>

#include "commands/dispatch.hpp"
#include "launch/console.hpp"

namespace vtx::commands {

void register_console_commands() {
    // Attached with on_main, so the body runs and answers before the dispatcher returns; a failure
    // reaches the page as the error's rendered text.
    on_main("console_window_ready", [](Invocation&, std::string pack_id) -> Answer {
        auto backlog = launch::console_window_ready(pack_id);
        if (!backlog)
            return reject(backlog.error());
        return std::move(*backlog);
    });
}

}  // namespace vtx::commands
