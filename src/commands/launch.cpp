// The play button: one launch at a time, and never beside another pack operation. The permit is only
// tried, held while the launch runs and given back before the answer, so it is free while the game
// plays.
#include "commands/launch.hpp"

#include <optional>
#include <string>
#include <utility>

#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "launch/launch.hpp"
#include "launch/pack_operation_permit.hpp"
#include "pack_updates/pack_updates.hpp"

namespace vtx::commands {
namespace {
namespace asio = boost::asio;
}  // namespace

void register_launch_commands() {
    launch::set_installed_update_clear([](const events::Sink& sink, const packs::Instance& record) {
        pack_updates::clear_installed_pack_update(sink, record);
    });

    on_task(
        "launch_instance",
        [](Invocation& inv, std::string pack_id, std::optional<bool> skip_sync) -> asio::awaitable<Answer> {
            auto permit = launch::try_pack_operation_permit();
            if (!permit)
                co_return reject_text(std::string(launch::kPackOperationBusy));
            auto launched = co_await launch::launch_pack(inv.shell, inv.state.http, std::move(pack_id),
                                                         skip_sync.value_or(false));
            permit.reset();
            if (!launched)
                co_return reject(launched.error());
            co_return Json(true);
        });
}

}  // namespace vtx::commands
