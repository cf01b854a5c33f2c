#include "launch/launch.hpp"

#include <span>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "config/paths.hpp"
#include "game/instance_runtime.hpp"
#include "launch/launch_steps.hpp"

namespace vtx::launch {
namespace {

namespace asio = boost::asio;

struct LaunchStep {
    std::string_view name;
    asio::awaitable<Result<void>> (*run)(LaunchFlow& flow);
    // The catalogue and the sync: left out when the launch skips the sync.
    bool part_of_sync = false;
};

// The road from the play button to a running game, in order. A step that fails ends the launch with
// its own text; the steps after it do not run.
constexpr LaunchStep kLaunchSteps[] = {
    {"catalogue", consult_catalogue, true},
    {"sync", sync_pack, true},
    {"game files", prepare_game_files},
    {"java", prepare_java},
    {"libraries", prepare_libraries},
    {"session and agent", prepare_session_and_agent},
    {"start", start_game},
};

}  // namespace

asio::awaitable<Result<void>> launch_pack(LaunchSinks sinks,
                                          std::shared_ptr<http::Client> client,
                                          std::string pack_id,
                                          bool skip_sync) {
    if (auto checked = config::check_pack_id(pack_id); !checked)
        co_return fail(checked.error());

    auto running = [pack_id] { return game::is_instance_running(pack_id); };
    if (co_await runtime::blocking(std::move(running)))
        co_return fail(std::string(kPackAlreadyRunning));

    auto load = [pack_id] { return packs::load_instance(pack_id); };
    auto loaded = co_await runtime::blocking(std::move(load));
    if (!loaded)
        co_return fail(loaded.error());

    LaunchFlow flow{.sinks = std::move(sinks),
                    .client = std::move(client),
                    .pack_id = std::move(pack_id),
                    .instance = std::move(*loaded)};
    for (const LaunchStep& step : std::span(kLaunchSteps)) {
        if (skip_sync && step.part_of_sync)
            continue;
        auto outcome = co_await step.run(flow);
        if (!outcome) {
            log::debug(kLaunchCommandLog, "Launch {}: passo {} falhou", flow.pack_id, step.name);
            co_return outcome;
        }
    }
    co_return Result<void>{};
}

}  // namespace vtx::launch
