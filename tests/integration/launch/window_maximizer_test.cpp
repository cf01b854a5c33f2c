// The game window maximizer on a real X display, with the test as its window manager, and without a
// display.
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/env.hpp"
#include "base/runtime.hpp"
#include "launch/window_maximizer.hpp"
#include "support/eventually.hpp"
#include "support/fake_window_manager.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/time_scale.hpp"

namespace vtx {
namespace {

using test::FakeWindowManager;

constexpr std::string_view kMaximizerTarget = "vantorix_lib::window_maximize";
constexpr std::array<std::string_view, 1> kMaximizerTargets = {kMaximizerTarget};

class WindowMaximizer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::shorten_periods(); }
    void SetUp() override {
        if (!env::get("DISPLAY"))
            GTEST_SKIP() << "no display";
    }
};

// Among windows of other processes, a withdrawn one of the game and a listed id that is gone, only
// the game's first shown window is asked for: brought back when minimised, then maximised both ways.
TEST_F(WindowMaximizer, OnlyTheGamesWindowIsRestoredThenMaximized) {
    struct Case {
        const char* name;
        bool minimized;
        std::vector<std::string> expected;  // the message types, in order
    };
    const Case cases[] = {
        {"minimised", true, {"_NET_ACTIVE_WINDOW", "_NET_WM_STATE"}},
        {"shown", false, {"_NET_WM_STATE"}},
    };
    const pid_t game = ::getpid();
    const pid_t other = ::getppid();
    auto started = FakeWindowManager::start();
    ASSERT_TRUE(started) << started.error();
    FakeWindowManager& wm = **started;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wm.remove_clients();
        wm.add_vanished_client();
        wm.add_client({.pid = other});
        wm.add_client({.pid = game, .mapped = false});
        wm.add_client({.pid = std::nullopt});
        const auto window = wm.add_client({.pid = game, .minimized = c.minimized});
        wm.add_client({.pid = game});

        test::LogCapture log(kMaximizerTargets);
        launch::start_window_maximizer(game);
        const std::string done = fmt::format("Janela do Minecraft maximizada (pid={}, tentativa=0)", game);
        ASSERT_TRUE(test::eventually([&] {
            wm.pump();
            return log.has(done);
        })) << fmt::format("{}", fmt::join(log.lines(), "\n"));

        const auto messages = wm.take_messages();
        ASSERT_EQ(messages.size(), c.expected.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].type, c.expected[i]);
            EXPECT_EQ(messages[i].window, window);
        }
        const auto& state = messages.back();
        EXPECT_EQ(state.data[0], 1);  // add
        EXPECT_EQ(wm.atom_name(state.data[1]), "_NET_WM_STATE_MAXIMIZED_VERT");
        EXPECT_EQ(wm.atom_name(state.data[2]), "_NET_WM_STATE_MAXIMIZED_HORZ");
        if (c.minimized) {
            EXPECT_EQ(messages.front().data[0], 1);  // asked by an application
        }
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST(WindowMaximizerWithoutDisplay, GivesUpWithTheWarning) {
    test::shorten_periods();
    test::EnvVar no_display("DISPLAY", std::nullopt);
    test::LogCapture log(kMaximizerTargets);
    boost::asio::co_spawn(runtime::executor(), launch::maximize_game_window(4242), boost::asio::use_future)
        .get();
    const std::vector<std::string> expected = {
        fmt::format("{} Nao foi possivel maximizar a janela do Minecraft (pid=4242)", kMaximizerTarget)};
    EXPECT_EQ(log.lines(), expected);
}

}  // namespace
}  // namespace vtx
