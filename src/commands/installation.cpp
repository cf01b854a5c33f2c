// Installation, reinstallation and deletion of a pack: each flow takes the pack-operation permit
// itself; progress and "instance_stopped" reach every window.
#include "commands/installation.hpp"

#include <string>
#include <utility>

#include "base/json.hpp"
#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "launch/installation.hpp"
#include "packs/instance.hpp"
#include "platform/shell_events.hpp"

namespace vtx::commands {
namespace {

namespace asio = boost::asio;

// Shared by install and reinstall, so both answer in the same form: the record is first converted
// by to_instance_info, and the page never receives packs::Instance itself.
Answer installed_answer(const Result<packs::Instance>& installed) {
    if (!installed)
        return reject(installed.error());
    return json::to_value(packs::to_instance_info(*installed));
}

}  // namespace

void register_installation_commands() {
    on_task("install_pack", [](Invocation& inv, std::string pack_id) -> asio::awaitable<Answer> {
        events::Sink sink = platform::emit_to_windows(inv.shell);
        // The http member of the state must be set before a call arrives, since it is dereferenced
        // here. The sink and pack_id are moved in, so neither can be used after this line.
        auto installed = co_await launch::install_pack(std::move(sink), *inv.state.http, std::move(pack_id));
        co_return installed_answer(installed);
    });

    on_task("reinstall_pack", [](Invocation& inv, std::string pack_id) -> asio::awaitable<Answer> {
        events::Sink sink = platform::emit_to_windows(inv.shell);
        auto installed =
            co_await launch::reinstall_pack(std::move(sink), *inv.state.http, std::move(pack_id));
        co_return installed_answer(installed);
    });

    on_task("delete_instance", [](Invocation& inv, std::string pack_id) -> asio::awaitable<Answer> {
        events::Sink sink = platform::emit_to_windows(inv.shell);
        // Unlike the two installing flows, deletion is given no HTTP client, only the sink and the
        // pack.
        auto deleted = co_await launch::delete_instance(std::move(sink), std::move(pack_id));
        if (!deleted)
            co_return reject(deleted.error());
        // Success answers with the value the flow returned, not with a fixed true.
        co_return Json(*deleted);
    });
}

}  // namespace vtx::commands
