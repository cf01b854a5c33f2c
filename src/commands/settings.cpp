// get_settings, save_settings and the three per-pack settings commands.
#include "commands/settings.hpp"

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "commands/central_answer.hpp"
#include "commands/dispatch.hpp"
#include "config/settings.hpp"

namespace vtx::commands {
namespace {

namespace asio = boost::asio;

}  // namespace

void register_settings_commands() {
    on_task("get_settings", [](Invocation&) -> asio::awaitable<Answer> {
        // The load runs inside the closure, and a failed load becomes a refusal there, so the page
        // never receives a half-read record.
        auto work = [] { return record_or_rejected(config::Settings::load()); };
        co_return co_await runtime::blocking(std::move(work));
    });

    on_task("save_settings", [](Invocation&, config::Settings settings) -> asio::awaitable<Answer> {
        // Stored exactly as given: nothing is merged with the file and no id is derived here.
        auto work = [s = std::move(settings)]() -> Answer {
            // The settings were moved into the closure, which therefore saves its own copy
            // whatever happens to the handler's argument. True is answered only after the save has
            // reported success.
            if (auto saved = s.save(); !saved)
                return reject(saved.error());
            return Json(true);
        };
        co_return co_await runtime::blocking(std::move(work));
    });

    on_task("get_pack_settings", [](Invocation&, std::string pack_id) -> asio::awaitable<Answer> {
        auto work = [pack_id]() -> Answer {
            // The installed check runs in the same closure as the load. A pack that is not
            // installed gets the fixed text and not a record of settings.
            if (!config::is_instance_installed(pack_id))
                return reject_text(std::string(config::kNotInstalledText));
            return record_or_rejected(config::PackSettings::load(pack_id));
        };
        co_return co_await runtime::blocking(std::move(work));
    });

    on_task("save_pack_settings",
            [](Invocation&, std::string pack_id, config::PackSettings settings) -> asio::awaitable<Answer> {
                auto work = [pack_id, s = std::move(settings)]() -> Answer {
                    // Checked before saving, so that no settings are written for a pack that is
                    // not installed. The answer is a refusal even when the settings themselves are
                    // well formed.
                    if (!config::is_instance_installed(pack_id))
                        return reject_text(std::string(config::kNotInstalledText));
                    if (auto saved = s.save(pack_id); !saved)
                        return reject(saved.error());
                    return Json(true);
                };
                co_return co_await runtime::blocking(std::move(work));
            });

    on_task("reset_pack_settings", [](Invocation&, std::string pack_id) -> asio::awaitable<Answer> {
        auto work = [pack_id]() -> Answer {
            if (!config::is_instance_installed(pack_id))
                return reject_text(std::string(config::kNotInstalledText));
            // A failed reset ends the command here, so the load below cannot present the old
            // settings as if they had been reset.
            if (auto reset = config::PackSettings::reset(pack_id); !reset)
                return reject(reset.error());
            // The settings are loaded again after the reset and answered in place of a plain true,
            // so the page can show the values now in force without a second request.
            return record_or_rejected(config::PackSettings::load(pack_id));
        };
        co_return co_await runtime::blocking(std::move(work));
    });
}

}  // namespace vtx::commands
