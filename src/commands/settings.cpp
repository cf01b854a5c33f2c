// get_settings, save_settings and the three per-pack settings commands.
#include "commands/settings.hpp"

#include "base/json.hpp"
#include "base/names.hpp"
#include "base/runtime.hpp"
#include "commands/dispatch.hpp"
#include "config/settings.hpp"

namespace vtx::commands {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kNotInstalled = "Serverpack não instalado.";

bool installed(std::string_view pack_id) {
    return names::is_plain_name(pack_id) && config::is_instance_installed(pack_id);
}

template <class T>
Answer answer_record(const Result<T>& r) {
    if (!r)
        return reject(r.error());
    return json::to_value(*r);
}

}  // namespace

void register_settings_commands() {
    on_task("get_settings", [](Invocation&) -> asio::awaitable<Answer> {
        auto work = [] { return answer_record(config::Settings::load()); };
        co_return co_await runtime::blocking(std::move(work));
    });

    on_task("save_settings", [](Invocation&, config::Settings settings) -> asio::awaitable<Answer> {
        // Stored exactly as given: nothing is merged with the file and no id is derived here.
        auto work = [s = std::move(settings)]() -> Answer {
            if (auto saved = s.save(); !saved)
                return reject(saved.error());
            return Json(true);
        };
        co_return co_await runtime::blocking(std::move(work));
    });

    on_task("get_pack_settings", [](Invocation&, std::string pack_id) -> asio::awaitable<Answer> {
        auto work = [pack_id]() -> Answer {
            if (!installed(pack_id))
                return reject_text(std::string(kNotInstalled));
            return answer_record(config::PackSettings::load(pack_id));
        };
        co_return co_await runtime::blocking(std::move(work));
    });

    on_task("save_pack_settings",
            [](Invocation&, std::string pack_id, config::PackSettings settings) -> asio::awaitable<Answer> {
                auto work = [pack_id, s = std::move(settings)]() -> Answer {
                    if (!installed(pack_id))
                        return reject_text(std::string(kNotInstalled));
                    if (auto saved = s.save(pack_id); !saved)
                        return reject(saved.error());
                    return Json(true);
                };
                co_return co_await runtime::blocking(std::move(work));
            });

    on_task("reset_pack_settings", [](Invocation&, std::string pack_id) -> asio::awaitable<Answer> {
        auto work = [pack_id]() -> Answer {
            if (!installed(pack_id))
                return reject_text(std::string(kNotInstalled));
            if (auto reset = config::PackSettings::reset(pack_id); !reset)
                return reject(reset.error());
            return answer_record(config::PackSettings::load(pack_id));
        };
        co_return co_await runtime::blocking(std::move(work));
    });
}

}  // namespace vtx::commands
