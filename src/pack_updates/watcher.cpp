/*
 * Polls the request files of running games and turns a valid answer into a dismissal or an update
 * restart. The loop visits the bridged packs one after another, doing each pack's file work on the
 * blocking pool. A request is checked against copies of the pack's entry and bridge, its id is
 * recorded, and only then is it acted on. The state file is rewritten afterwards, request or not.
 */
#include "pack_updates/watcher.hpp"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "game/instance_runtime.hpp"
#include "pack_updates/bridge.hpp"
#include "pack_updates/pack_updates.hpp"
#include "pack_updates/restart.hpp"

namespace vtx::pack_updates {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kTick = 1s;

// The checks a request passes before it is acted on, in their order.
bool acceptable(const GameRequest& request,
                const std::optional<PackUpdateInfo>& entry,
                const PackBridge& bridge) {
    if (!entry)
        return false;
    // The session ties a request to one game start and the key to one update, so an answer left
    // from an earlier start or given for a superseded update is ignored.
    if (request.session != bridge.session || request.update_key != entry->updateKey)
        return false;
    if (request.request_id.empty() || request.request_id == bridge.handled_request ||
        bridge.handled_requests.contains(request.request_id))
        return false;
    // At the limit new requests are refused instead of old ids being forgotten, since a forgotten
    // id could be acted on twice.
    if (bridge.handled_requests.size() >= kMaxHandledRequests)
        return false;
    if (!entry->available || entry->restarting || entry->dismissed)
        return false;
    // An unknown action fails here, before its id is recorded.
    return request.action == "later" || request.action == "restart";
}

}  // namespace

std::optional<GameRequest> read_game_request(const fs::path& file) {
    auto text = atomic_file::read_file(file, kMaxRequestBytes, atomic_file::Links::refuse);
    if (!text)
        return std::nullopt;
    auto request = json::read<GameRequest>(*text);
    if (!request)
        return std::nullopt;
    return std::move(*request);
}

void handle_pack_bridge(const AppHandle& app, const std::string& pack_id) {
    auto folder = pack_bridge_dir(pack_id);
    // Without a folder there is nowhere to read or write, so the state file is skipped as well.
    if (!folder)
        return;
    const fs::path request_file = *folder / kBridgeRequestFile;
    if (auto request = read_game_request(request_file)) {
        const std::optional<PackUpdateInfo> entry = pack_update_entry(pack_id);
        const std::optional<PackBridge> bridge = pack_bridge(pack_id);
        if (bridge && acceptable(*request, entry, *bridge)) {
            (void)update_pack_bridge(pack_id, [&](PackBridge& live) {
                // Recorded before the file is removed and the action starts: if the unlink fails,
                // the next tick finds the same id and refuses it.
                live.handled_requests.insert(request->request_id);
                live.handled_request = request->request_id;
                live.error.reset();
            });
            (void)::unlink(request_file.c_str());
            if (request->action == "restart")
                runtime::spawn(pack_update_restart_task(app, pack_id));
            else
                dismiss_pack_update_entry(app.sink(), pack_id, request->update_key);
        }
    }
    // Comes after the action, so a dismissal made above is already in the list when the state is
    // written.
    if (auto written = write_bridge_state(pack_id); !written)
        log::debug(kPackUpdatesLog, "Bridge do modpack {}: {}", pack_id, written.error().render());
}

asio::awaitable<void> watch_pack_bridges(AppHandle app, std::shared_ptr<std::atomic<bool>> stop) {
    for (;;) {
        co_await runtime::sleep_for(runtime::scaled(kTick));
        // Checked right after the pause, so a stop set during a pass lets that pass finish.
        if (stop && stop->load())
            co_return;
        for (const auto& [pack_id, bridge] : pack_bridges_snapshot()) {
            auto tick = [app, id = pack_id] {
                // Asked inside the blocking job, because the registry can be held for seconds by a
                // stop.
                if (game::is_instance_running(id))
                    handle_pack_bridge(app, id);
            };
            try {
                co_await runtime::blocking(std::move(tick));
            } catch (const std::exception& e) {
                // Caught per pack, so one pack's failure neither skips the others nor ends the
                // watcher.
                log::debug(kPackUpdatesLog, "Bridge do modpack {}: {}", pack_id, e.what());
            }
        }
    }
}

}  // namespace vtx::pack_updates
