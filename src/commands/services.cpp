/*
 * Connects the pages to the badge list, the Google sign-in loopback and the pack-update state.
 * Only the badge list is awaited; the other handlers answer directly on the main thread, so they
 * must stay short.
 */
#include "commands/services.hpp"

#include "base/json.hpp"
#include "central/badges.hpp"
#include "central/google_loopback.hpp"
#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "pack_updates/pack_updates.hpp"
#include "platform/shell_events.hpp"

namespace vtx::commands {

namespace asio = boost::asio;

void register_service_commands() {
    on_task("list_badges", [](Invocation&) -> asio::awaitable<Answer> {
        auto badges = co_await central::list_badges();
        if (!badges)
            co_return reject(badges.error());
        co_return json::to_value(*badges);
    });
    on_main("auth_google_loopback_start", [](Invocation& inv) -> Answer {
        // The loopback is given a callback that brings the main window forward and emits to it.
        auto started = central::start_google_loopback(platform::bring_main_forward_and_emit(inv.shell));
        if (!started)
            return reject(started.error());
        // The page needs to keep this nonce: the cancel command below takes it to name the attempt
        // it ends.
        return Json{{"port", started->port}, {"nonce", started->nonce}};
    });
    on_main("auth_google_loopback_cancel", [](Invocation&, std::string nonce) -> Answer {
        if (auto cancelled = central::cancel_google_loopback(nonce); !cancelled) {
            return reject(cancelled.error());
        }
        return Json(nullptr);
    });
    on_main("get_pack_updates", [](Invocation&) -> Answer {
        return pack_updates::serialize_pack_updates(pack_updates::pack_updates_snapshot());
    });
    on_main("check_pack_updates", [](Invocation&) -> Answer {
        // This only signals the wake-up and answers at once; null does not mean that a check has
        // finished.
        pack_updates::pack_update_wakeup().signal();
        return Json(nullptr);
    });
    on_main("dismiss_pack_update",
            [](Invocation& inv, std::string pack_id, std::string update_key) -> Answer {
                // The dismissal receives an emitter to the windows, so it can announce the change
                // itself.
                pack_updates::dismiss_pack_update_entry(platform::emit_to_windows(inv.shell), pack_id, update_key);
                return Json(nullptr);
            });
}

}  // namespace vtx::commands
