#include "commands/update.hpp"

#include <utility>

#include "base/json.hpp"
#include "central/door.hpp"
#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "launcher_update/launcher_update.hpp"
#include "platform/shell_events.hpp"

namespace vtx::commands {

namespace asio = boost::asio;

// `launcher_update_auto_install_allowed` lives with the window and shell commands: it runs on the
// main thread and answers a constant.
void register_update_commands() {
    on_task("check_launcher_update", [](Invocation&) -> asio::awaitable<Answer> {
        auto client = central::central_client(central::CentralClient::UpdateCheck);
        if (!client)
            co_return reject(client.error());
        auto checked = co_await launcher_update::check_launcher_update(**client);
        if (!checked)
            co_return reject(checked.error());
        co_return json::to_value(*checked);
    });

    // Answers null once the shell has been asked to exit; the page may never see that answer.
    on_task("install_launcher_update", [](Invocation& inv) -> asio::awaitable<Answer> {
        auto check = central::central_client(central::CentralClient::UpdateCheck);
        if (!check)
            co_return reject(check.error());
        auto download = central::central_client(central::CentralClient::UpdateDownload);
        if (!download)
            co_return reject(download.error());
        events::Sink progress = platform::emit_to_windows(inv.shell);
        auto installed =
            co_await launcher_update::install_launcher_update(std::move(progress), **check, **download);
        if (!installed)
            co_return reject(installed.error());
        // The installer replaces this program: the window goes away at once and the shell's exit
        // path (games ended, process group closed) runs as for any other exit.
        platform::Shell& shell = inv.shell;
        shell.run_on_main([&shell] {
            if (auto main = shell.window("main"))
                (void)main->hide();
            shell.exit(0);
        });
        co_return Json(nullptr);
    });
}

}  // namespace vtx::commands
