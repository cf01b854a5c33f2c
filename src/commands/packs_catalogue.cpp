/*
 * Registers two awaited commands that turn a catalogue or game-server lookup into a JSON answer.
 * The first has no refusal path; the second refuses with the error's message text.
 */
#include "commands/packs_catalogue.hpp"

#include <string>
#include <utility>

#include "base/json.hpp"
#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "packs/manifest_fetch.hpp"
#include "packs/server_status.hpp"

namespace vtx::commands {

namespace asio = boost::asio;

void register_packs_catalogue_commands() {
    // Always answers a view: the fetched catalogue, the cached one or the fallback pack.
    on_task("fetch_manifest", [](Invocation& inv) -> asio::awaitable<Answer> {
        const packs::ManifestView view = co_await packs::fetch_manifest_view(*inv.state.http);
        co_return json::to_value(view);
    });

    // The id arrives by value, so the coroutine owns it and can move it into the lookup it awaits.
    on_task("get_server_status", [](Invocation&, std::string pack_id) -> asio::awaitable<Answer> {
        auto status = co_await packs::get_server_status(std::move(pack_id));
        if (!status)
            co_return reject_text(status.error().message());
        co_return json::to_value(*status);
    });
}

}  // namespace vtx::commands
