// The running-game commands through the dispatcher, on the stand-in game.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "commands/launch_windows.hpp"
#include "config/paths.hpp"
#include "game/instance_runtime.hpp"
#include "game/process_guard.hpp"
#include "launch/exit_watcher.hpp"
#include "launch/game_process.hpp"
#include "platform/process.hpp"
#include "platform/process_group.hpp"
#include "support/command_fixture.hpp"
#include "support/eventually.hpp"
#include "support/process_group_helpers.hpp"
#include "support/stand_in.hpp"

namespace vtx {
namespace {

class RunningGameCommands : public test::CommandTest {
  protected:
    void TearDown() override {
        game::kill_all_instances();
        game::close_process_job();
        // The watchers write to this fixture's shell once their game has ended: it must outlive them.
        EXPECT_TRUE(test::eventually([&] { return watchers_running_.load() == 0; }, std::chrono::seconds(30)));
        CommandTest::TearDown();
    }

    // Starts the stand-in for the pack as a launch does: the process, its entry and its watcher.
    pid_t launch_stand_in(const std::string& pack_id, const test::StandInScript& script) {
        auto jar = test::stand_in_jar();
        auto java = platform::find_program("java");
        EXPECT_TRUE(jar && java);
        if (!jar || !java)
            return -1;
        test::write_stand_in_script(*config::instance_minecraft_dir(pack_id), script);
        game::ClientMeta meta;
        meta.id = "1.20.1";
        meta.main_class = test::kStandInMainClass;
        launch::GameLaunchContext context{.version_id = "1.20.1", .pack_id = pack_id, .access_token = "t"};
        context.java = {.path = *java, .major = 17};
        auto started = launch::spawn_game_process(meta, {*jar}, {}, context, std::nullopt, std::nullopt);
        EXPECT_TRUE(started) << started.error().render();
        if (!started)
            return -1;
        EXPECT_TRUE(game::register_running_instance(pack_id, started->pid));
        // The watcher a launch starts (spawn_exit_watcher), counted so the fixture can wait for it.
        ++watchers_running_;
        auto watch = [](RunningGameCommands* self, std::string pack,
                        pid_t pid) -> boost::asio::awaitable<void> {
            co_await launch::watch_game_exit(commands::launch_windows(self->shell_), std::move(pack), pid);
            --self->watchers_running_;
        };
        runtime::spawn(watch(this, pack_id, started->pid));
        return started->pid;
    }

    std::atomic<int> watchers_running_{0};

    std::vector<test::Emitted> stopped() {
        std::vector<test::Emitted> out;
        for (auto& e : shell_.events()) {
            if (e.event == "instance_stopped")
                out.push_back(e);
        }
        return out;
    }
};

TEST_F(RunningGameCommands, StopEndsAHangingGameAndItsHangingChildOnce) {
    const pid_t pid = launch_stand_in("alpha", {.hanging_child = true});
    ASSERT_GT(pid, 1);
    auto child = test::wait_for_stand_in_child(*config::instance_minecraft_dir("alpha"));
    ASSERT_TRUE(child);

    auto reply = call("stop_instance", {{"packId", "alpha"}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, true);
    EXPECT_TRUE(test::process_gone(pid));
    EXPECT_TRUE(test::wait_until_gone(*child));
    EXPECT_FALSE(game::is_instance_registered("alpha"));
    ASSERT_EQ(stopped().size(), 1U);
    EXPECT_EQ(stopped()[0].payload, (Json{{"packId", "alpha"}}));

    // Nothing left to stop; and the watcher, finding no entry, stays silent.
    reply = call("stop_instance", {{"packId", "alpha"}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, false);
    reply = call("get_running_instances");
    EXPECT_EQ(reply.value, Json::array());
    EXPECT_EQ(stopped().size(), 1U);
}

TEST_F(RunningGameCommands, RunningGamesAreListedAndAConsoleNeedsASession) {
    const pid_t alpha = launch_stand_in("alpha", {.hang = true});
    const pid_t beta = launch_stand_in("beta", {.hang = true});
    ASSERT_GT(alpha, 1);
    ASSERT_GT(beta, 1);
    auto reply = call("get_running_instances");
    ASSERT_TRUE(reply.ok);
    auto ids = reply.value.get<std::vector<std::string>>();
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "beta"}));

    // A game that has ended is no longer listed, though its entry waits for its watcher.
    ASSERT_EQ(::kill(beta, SIGKILL), 0);
    EXPECT_TRUE(
        test::eventually([&] { return call("get_running_instances").value == Json::array({"alpha"}); }));

    reply = call("open_console", {{"packId", "gamma"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Sessao de console nao encontrada.");
}

}  // namespace
}  // namespace vtx
