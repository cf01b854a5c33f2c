#include "platform/shell_events.hpp"

#include <exception>
#include <string>
#include <utility>

namespace vtx::platform {

void show_main_window(Shell& shell) {
    if (auto main = shell.window("main")) {
        (void)main->show();
        (void)main->set_focus();
    }
}

events::Sink emit_to_windows(Shell& shell) {
    return [&shell](std::string_view event, const json::Value& payload) {
        try {
            shell.emit(event, payload);
        } catch (const std::exception&) {
            // One missed step of a progress bar or one stale list; the next event corrects it.
        }
    };
}

events::Sink bring_main_forward_and_emit(Shell& shell) {
    return [&shell](std::string_view event, const json::Value& payload) {
        shell.run_on_main([&shell, name = std::string(event), payload] {
            show_main_window(shell);
            shell.emit(name, payload);
        });
    };
}

}  // namespace vtx::platform
