/*
 * Registers commands that look up Java installations, give the program version and open folders in
 * the file manager. The bodies that touch the disk run through runtime::blocking, and the
 * coroutine awaits their result. Both folder commands end in the same helper, which answers true
 * or the opener's error.
 */
#include "commands/system.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "base/text.hpp"
#include "commands/dispatch.hpp"
#include "config/paths.hpp"
#include "config/settings.hpp"
#include "game/java.hpp"
#include "platform/opener.hpp"

namespace vtx::commands {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

Answer open_in_explorer(const fs::path& dir) {
    if (auto opened = platform::open_in_file_manager(dir); !opened)
        return reject(opened.error());
    return Json(true);
}

}  // namespace

void register_system_commands() {
    on_task("detect_java", [](Invocation&) -> asio::awaitable<Answer> {
        auto found = co_await runtime::blocking([] { return game::discover_java(); });
        co_return game::java_installs_json(found);
    });

    on_task("get_app_version", [](Invocation&) -> asio::awaitable<Answer> { co_return Json(VTX_VERSION); });

    on_task("open_folder", [](Invocation&, std::string path) -> asio::awaitable<Answer> {
        // Only an existing folder is handed on, so the page cannot make the handler open a file or
        // an address instead.
        fs::path dir(path);
        auto work = [dir]() -> Answer {
            std::error_code ec;
            // With an error code is_directory does not throw: a missing path, a file and an
            // unreadable location all give false and get the same refusal.
            if (dir.empty() || !fs::is_directory(dir, ec)) {
                return reject_text(fmt::format("Pasta não encontrada: {}", text::lossy_utf8(dir.string())));
            }
            return open_in_explorer(dir);
        };
        co_return co_await runtime::blocking(std::move(work));
    });

    on_task("open_pack_folder", [](Invocation&, std::string pack_id) -> asio::awaitable<Answer> {
        auto work = [pack_id]() -> Answer {
            if (!config::is_instance_installed(pack_id))
                return reject_text(std::string(config::kNotInstalledText));
            // The dereference has no check of its own and relies on the installed test above, so
            // keep that order.
            fs::path dir = *config::instance_dir(pack_id);
            std::error_code ec;
            // An existing folder is no error here; a missing one is created with its parents, so
            // the file manager has something to show.
            fs::create_directories(dir, ec);
            if (ec)
                return reject_text(os_error_text(ec));
            return open_in_explorer(dir);
        };
        co_return co_await runtime::blocking(std::move(work));
    });
}

}  // namespace vtx::commands
