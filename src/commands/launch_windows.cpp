#include "commands/launch_windows.hpp"

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "commands/window.hpp"
#include "platform/shell_events.hpp"

namespace vtx::commands {
namespace {

std::string console_window_label(std::string_view pack_id) {
    return "console-" + std::string(pack_id);
}

// The pack id is encoded in the page address: a folder name may hold "&", "#" or "?", which would
// otherwise end the value or the query.
std::string console_window_page(std::string_view pack_id) {
    return "console.html?packId=" + text::url_encode(pack_id);
}

// The console window found or made, on the main thread: the hosts make windows there, and doing
// the lookup and the creation in one step there means two requests at once make one window.
Result<void> show_or_create_console_window(platform::Shell& shell,
                                           const std::string& pack_id,
                                           const std::string& pack_name) {
    const std::string label = console_window_label(pack_id);
    if (auto existing = shell.window(label)) {
        // Showing and focusing a window also restores it when it is minimised; failures change
        // nothing the caller could act on.
        (void)existing->show();
        (void)existing->set_focus();
        return {};
    }
    const platform::WindowConfig config = side_window_config(
        label, console_window_page(pack_id), fmt::format("Console — {}", pack_name), 860, 540, 480, 280);
    if (auto made = shell.create_window(config); !made)
        return failf("Falha ao criar janela de console: {}", made.error().render());
    return {};
}

// Runs the window step on the main thread and waits for its outcome there.
Result<void> open_console_window_on_main(platform::Shell& shell, std::string pack_id, std::string pack_name) {
    if (shell.on_main_thread())
        return show_or_create_console_window(shell, pack_id, pack_name);
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto outcome = done->get_future();
    shell.run_on_main([&shell, done, pack_id = std::move(pack_id), pack_name = std::move(pack_name)] {
        done->set_value(show_or_create_console_window(shell, pack_id, pack_name));
    });
    try {
        return outcome.get();
    } catch (const std::future_error&) {
        // The main thread dropped the request: the application is closing.
        return fail("Falha ao criar janela de console: the application is closing");
    }
}

void carry_out(platform::Shell& shell, launch::LauncherWindow request) {
    switch (request) {
        case launch::LauncherWindow::hide:
            shell.run_on_main([&shell] {
                if (auto main = shell.window("main"))
                    (void)main->hide();
            });
            return;
        case launch::LauncherWindow::show:
            platform::show_main_window(shell);
            return;
        case launch::LauncherWindow::bring_to_view:
            shell.run_on_main([&shell] { platform::show_main_window(shell); });
            return;
        case launch::LauncherWindow::quit:
            shell.exit(0);
            return;
    }
}

}  // namespace

launch::ConsoleSink console_windows(platform::Shell& shell) {
    return launch::ConsoleSink{
        .line =
            [&shell](std::string_view pack_id, const json::Value& payload) {
                try {
                    shell.emit_to(console_window_label(pack_id), "console_line", payload);
                } catch (const std::exception&) {
                    // A window that cannot be reached misses the line; the backlog still has it.
                }
            },
        .open =
            [&shell](std::string_view pack_id, std::string_view pack_name) {
                return open_console_window_on_main(shell, std::string(pack_id), std::string(pack_name));
            },
        .close =
            [&shell](std::string_view pack_id) {
                if (auto window = shell.window(console_window_label(pack_id)))
                    (void)window->close();
            },
    };
}

launch::LaunchSinks launch_windows(platform::Shell& shell) {
    return launch::LaunchSinks{
        .events = platform::emit_to_windows(shell),
        .console = console_windows(shell),
        .launcher_window = [&shell](launch::LauncherWindow request) { carry_out(shell, request); },
    };
}

}  // namespace vtx::commands
