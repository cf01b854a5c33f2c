// The update restart with the real stand-in game, whose bridge side reads state.json and writes
// request.json: the game asks for the restart, closes when asked, and the launch brings the pack's
// files in step and starts it again; a game that stays open keeps everything as it was.
#include "pack_updates/restart.hpp"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"
#include "commands/launch_windows.hpp"
#include "game/instance_runtime.hpp"
#include "launch/pack_operation_permit.hpp"
#include "pack_updates/bridge.hpp"
#include "pack_updates/monitor.hpp"
#include "pack_updates/pack_updates.hpp"
#include "pack_updates/watcher.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/launch_world.hpp"

namespace vtx::pack_updates {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class UpdateRestart : public test::LaunchWorld {
  protected:
    void SetUp() override {
        LaunchWorld::SetUp();
        clear_pack_updates();
        clear_pack_bridges();
        // Without a usable launch world the tests skip themselves. No watcher is started then, so
        // watcher_ stays without a task and TearDown has to ask for that.
        if (!ready_)
            return;
        watcher_ = boost::asio::co_spawn(runtime::executor(), watch_pack_bridges(app(), stop_),
                                         boost::asio::use_future);
    }
    // The order matters: the watcher uses the shell and the HTTP client, so it is stopped and
    // waited for before the base class takes its world down. The registers are cleared last, when
    // nothing can fill them again.
    void TearDown() override {
        stop_->store(true);
        if (watcher_.valid()) {
            EXPECT_EQ(watcher_.wait_for(20s), std::future_status::ready);
        }
        LaunchWorld::TearDown();
        clear_pack_updates();
        clear_pack_bridges();
    }

    AppHandle app() { return {.sinks = commands::launch_windows(shell_), .http = state().http}; }

    // Runs one monitor pass to its end. It returns nothing because ASSERT needs a void function; a
    // failed pass shows its error text.
    void pass() {
        auto future =
            boost::asio::co_spawn(runtime::executor(), run_update_pass(app()), boost::asio::use_future);
        ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
        auto passed = future.get();
        ASSERT_TRUE(passed) << passed.error().render();
    }

    std::vector<test::Emitted> events_named(std::string_view name) {
        std::vector<test::Emitted> out;
        for (auto& e : shell_.events())
            if (e.event == name)
                out.push_back(e);
        return out;
    }

    // Waits for the report that the game writes on starting, so a value also means the process got
    // that far. No report gives nullopt.
    std::optional<int> game_pid() {
        auto report = test::wait_for_stand_in_report(game_dir());
        return report ? std::optional<int>((*report)["pid"].get<int>()) : std::nullopt;
    }

    // Shared with the watcher's task, which therefore always has a flag to read.
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::future<void> watcher_;
};

TEST_F(UpdateRestart, TheGameAsksClosesAndComesBackOnTheUpdateWithThePlayersFilesKept) {
    if (!ready_)
        GTEST_SKIP();
    publish(revision_update_base());
    // Written before the launch, so the game finds its instructions on starting. It will answer an
    // available update with a restart request.
    test::write_stand_in_script(game_dir(), {.bridge = test::StandInBridge{.answer = "restart"}});
    ASSERT_TRUE(launch().ok);
    const std::optional<int> first_pid = game_pid();
    ASSERT_TRUE(first_pid);
    ASSERT_TRUE(fs::exists(game_dir() / "mods/old-mod.jar"));
    const std::string first_session = pack_bridge(kPack)->session;
    // The player changes a file that belongs to the pack and adds one that does not. Both have to
    // survive the update.
    test::put(game_dir() / "config/a.cfg", "a=player\n");
    test::put(game_dir() / "saves/world/level.dat", "the player's world");

    publish(revision_update());
    // From here the test only waits. The pass marks the update available, state.json tells the
    // game, the game writes request.json, and the watcher turns that into the restart; no command
    // is called.
    pass();
    ASSERT_TRUE(pack_update_entry(kPack)->available);

    ASSERT_TRUE(test::eventually([&] { return !events_named("pack_update_restart_finished").empty(); }, 60s));
    const auto finished = events_named("pack_update_restart_finished");
    ASSERT_EQ(finished.size(), 1u);
    // A null error is how success is reported; a failure carries its text in the same member.
    EXPECT_EQ(finished[0].payload, Json({{"packId", kPack}, {"error", nullptr}}));
    EXPECT_EQ(events_named("pack_update_restart_started").size(), 1u);
    EXPECT_TRUE(test::wait_for_bridge_log(game_dir(), "close"));

    EXPECT_FALSE(pack_update_entry(kPack)->available);
    EXPECT_FALSE(pack_update_entry(kPack)->restarting);
    // The new revision's mod has arrived and the one it dropped is gone, so files were removed as
    // well as added.
    EXPECT_TRUE(fs::exists(game_dir() / "mods/new-mod.jar"));
    EXPECT_FALSE(fs::exists(game_dir() / "mods/old-mod.jar"));
    EXPECT_EQ(test::slurp(game_dir() / "config/a.cfg"), "a=player\n");
    EXPECT_EQ(test::slurp(game_dir() / "saves/world/level.dat"), "the player's world");

    const auto bridge = pack_bridge(kPack);
    EXPECT_NE(bridge->session, first_session) << "the new start drew a new session";
    EXPECT_FALSE(bridge->restart_requested);
    EXPECT_EQ(bridge->error, std::nullopt);
    EXPECT_TRUE(game::is_instance_running(kPack));
    // Polled because the new process may be registered a little after the finish is reported. A
    // different pid shows that this is a second process and not the first one still running.
    EXPECT_TRUE(test::eventually([&] {
        auto pid = game::registered_instance_pid(kPack);
        return pid && *pid != *first_pid;
    }));
}

TEST_F(UpdateRestart, AGameThatStaysOpenKeepsEverythingAndASecondCallIsBusy) {
    if (!ready_)
        GTEST_SKIP();
    // This game gets the request to close and ignores it.
    test::write_stand_in_script(game_dir(), {.bridge = test::StandInBridge{.stubborn = true}});
    ASSERT_TRUE(launch().ok);
    ASSERT_TRUE(game_pid());
    const auto pid = game::registered_instance_pid(kPack);
    // While the game runs its state.json is written anew every tick (each write a new file).
    const fs::path state_file = *pack_bridge_dir(kPack) / "state.json";
    // The modification time is compared along with the inode number, since a file system may give
    // a freed number to the next new file.
    auto inode = [&] {
        struct stat st {};
        if (::stat(state_file.c_str(), &st) != 0)
            return std::tuple<ino_t, long, long>{};
        return std::tuple<ino_t, long, long>{st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    };
    const auto first_inode = inode();
    EXPECT_TRUE(test::eventually([&] { return inode() != first_inode; }));
    publish(revision_b());
    pass();
    ASSERT_TRUE(pack_update_entry(kPack)->available);

    // The command does not return while it waits for the game to close, so it runs on a thread of
    // its own and leaves this one free for the second call.
    auto first = std::async(std::launch::async, [&] {
        return call("restart_for_pack_update", {{"packId", kPack}});
    });
    // The started event shows that the first call has the pack's operation in hand. A second call
    // made earlier could win the race and be the one that goes ahead.
    ASSERT_TRUE(test::eventually([&] { return !events_named("pack_update_restart_started").empty(); }));
    const auto busy = call("restart_for_pack_update", {{"packId", kPack}});
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.value, std::string(launch::kPackOperationBusy));
    // The game's own log shows it was asked and chose to stay, so the error below does not come
    // from a request that never reached it.
    EXPECT_TRUE(test::wait_for_bridge_log(game_dir(), "stay"));

    const auto answer = first.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, std::string(kGameDidNotClose));
    EXPECT_EQ(events_named("pack_update_restart_started").size(), 1u) << "the busy call sent nothing";
    const auto finished = events_named("pack_update_restart_finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].payload["error"], std::string(kGameDidNotClose));

    // The request to close is withdrawn from the file, so the game is not asked again after the
    // restart was given up.
    const Json state = Json::parse(test::slurp(*pack_bridge_dir(kPack) / "state.json"));
    EXPECT_EQ(state["restart_requested"], false);
    EXPECT_TRUE(game::is_instance_running(kPack));
    EXPECT_EQ(game::registered_instance_pid(kPack), pid);
    // This file belongs to the published revision. Its absence shows that nothing is installed
    // until the game has closed.
    EXPECT_FALSE(fs::exists(game_dir() / "config/b.cfg")) << "no file changed";
    EXPECT_EQ(pack_bridge(kPack)->error, std::string(kGameDidNotClose));
    EXPECT_FALSE(pack_update_entry(kPack)->restarting);

    // The quit flag is back with the game that stayed.
    const auto flag = game::take_instance_quit_flag(kPack);
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->first, *pid);
    // Taking the flag removed it, so it is put back for the game that is still running.
    game::restore_instance_quit_flag(kPack, flag->first, flag->second);

    // Nothing pending: its text, with the list and the end reported but no start.
    PackUpdateInfo applied = *pack_update_entry(kPack);
    applied.available = false;
    upsert_pack_update(applied);
    const auto nothing = call("restart_for_pack_update", {{"packId", kPack}});
    EXPECT_FALSE(nothing.ok);
    EXPECT_EQ(nothing.value, std::string(kNoPendingUpdate));
    // This refusal comes before a start is announced, so the started count stays at one while the
    // finished count rises from one to two.
    EXPECT_EQ(events_named("pack_update_restart_started").size(), 1u);
    EXPECT_EQ(events_named("pack_update_restart_finished").size(), 2u);
}

}  // namespace
}  // namespace vtx::pack_updates
