/*
 * Before each test, brings the pack to the point where it is installed at revision A, named in the
 * catalogue and signed in. SetUp publishes the revision, syncs it from the pack host and only then
 * sets the catalogue, so a test starts from a finished installation. Tests then launch through the
 * command interface and read the outcome from the events the fake shell recorded or from the
 * pack's console session. That session is reached by pack id and not held by the fixture, so it is
 * removed both before and after a test.
 */
#include "support/launch_world.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "central/yggdrasil.hpp"
#include "config/outside_urls.hpp"
#include "game/instance_runtime.hpp"
#include "launch/console.hpp"
#include "packs/instance.hpp"
#include "platform/shell_events.hpp"
#include "social/presence.hpp"
#include "support/progress_steps.hpp"
#include "support/time_scale.hpp"
#include "sync/instance_sync.hpp"

namespace vtx::test {
namespace {

namespace fs = std::filesystem;

// Blocks the calling thread until the coroutine ends on the runtime's executor, so it must not be
// called from a thread that the executor needs to run the task.
template <class T>
T run_world_task(boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the task did not end within 60 s";
        // There is no T to return here and the task may still be running, so the whole process
        // ends, not just this test.
        std::abort();
    }
    // An exception that left the coroutine is rethrown here.
    return future.get();
}

}  // namespace

void LaunchWorld::SetUpTestSuite() {
    shorten_periods();
    CommandTest::SetUpTestSuite();
}

void LaunchWorld::SetUp() {
    CommandTest::SetUp();
    launch::remove_console_session(kPack);
    // The skip returns from SetUp, so `ready_` stays false; GoogleTest still calls TearDown
    // afterwards.
    if (!machine_ready())
        GTEST_SKIP() << "no JDK on this machine for the stand-in game and the agent";

    // Must come before the sync and the launch; as a member it lasts until the fixture is
    // destroyed.
    outside_.emplace(config::kOutsideUrlsVariable.data(), outside_urls());

    // Installed at revision A, as an installation leaves it.
    packs::Instance record;
    record.id = kPack;
    record.name = kPackName;
    record.mc_version = "1.7.10";
    record.pack_version = "1.0.0";
    record.installed_at = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(packs::save_instance(record));
    publish(revision_a());
    auto client = state().http;
    auto installed = run_world_task(sync::sync_pack_instance({}, *client, kPack, index_link()));
    ASSERT_TRUE(installed) << installed.error().render();
    set_catalogue(index_link());
    sign_in();
    host_.clear_counts();
    ready_ = true;
}

void LaunchWorld::TearDown() {
    game::kill_all_instances();
    (void)central::stop_session_tasks();
    launch::remove_console_session(kPack);
    social::clear_game_activity();
    CommandTest::TearDown();
}

// Starts from the default manifest each time, so a call replaces the earlier pack list instead of
// adding to it.
void LaunchWorld::set_catalogue(std::optional<std::string> index_url) {
    Json manifest = FakeCentral::default_manifest();
    manifest["packs"] = Json::array({catalogue_entry(std::move(index_url))});
    central_.set_manifest(manifest);
}

fs::path LaunchWorld::game_dir() const {
    return home_.data() / "instances" / kPack / ".minecraft";
}

std::vector<events::Progress> LaunchWorld::progress() const {
    std::vector<events::Progress> out;
    for (const auto& e : const_cast<FakeShell&>(shell_).events()) {
        if (e.event != "install_progress")
            continue;
        auto step = *json::from_value<events::Progress>(e.payload);
        // Both conditions must hold: a chunk message under another stage is kept, and so are the
        // other "syncing_modpack" steps.
        if (!(step.stage == "syncing_modpack" && is_download_chunk_step(step.message)))
            out.push_back(std::move(step));
    }
    return out;
}

std::size_t LaunchWorld::emitted(std::string_view event) const {
    std::size_t n = 0;
    for (const auto& e : const_cast<FakeShell&>(shell_).events())
        n += e.event == event ? 1 : 0;
    return n;
}

// Empty when there is no console answer for the pack; otherwise stream "stdout" with line "hi"
// becomes "stdout: hi".
std::vector<std::string> LaunchWorld::console() const {
    std::vector<std::string> out;
    auto ready = launch::console_window_ready(kPack);
    if (!ready)
        return out;
    for (const auto& line : (*ready)["lines"])
        out.push_back(line["stream"].get<std::string>() + ": " + line["line"].get<std::string>());
    return out;
}

// `skipSync` is left out when false, so the command's own default applies.
CommandTest::Reply LaunchWorld::launch(bool skip_sync) {
    Json args = {{"packId", kPack}};
    if (skip_sync)
        args["skipSync"] = true;
    return call("launch_instance", std::move(args));
}

}  // namespace vtx::test
