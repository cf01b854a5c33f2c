// Single steps of the launch on their own, with their sinks collected: the texts a failing step
// answers, shows on the console and reports as progress, without the rest of the launch around it.
#include "launch/launch_steps.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/runtime.hpp"
#include "central/session.hpp"
#include "launch/console.hpp"
#include "launch/launch.hpp"
#include "support/temp_home.hpp"

namespace vtx::launch {
namespace {

// Runs single launch steps against a hand-built LaunchFlow and compares the error, the console
// lines and the progress events with exact expected values. run_step blocks the test thread while
// the step's coroutine runs on the runtime's executor. Meanwhile the sinks from collect_into
// append to a shared Collected, which the test reads once the step has ended. The flow is filled
// with valid values first and the table row's fault is arranged last, so that fault is what the
// step meets.
constexpr const char* kPack = "p1";

// What the sinks received: the progress events, and the console's lines as "stream: line".
struct Collected {
    // Guards both vectors: the sinks can run on an executor thread while the test thread reads.
    std::mutex mutex;
    std::vector<events::Progress> progress;
    std::vector<std::string> console;
};

// Both lambdas hold the shared_ptr by value, so the collector lives as long as the last copy of
// the sinks, even past the test's own pointer.
LaunchSinks collect_into(const std::shared_ptr<Collected>& into) {
    LaunchSinks sinks;
    sinks.events = [into](std::string_view event, const json::Value& payload) {
        if (event != "install_progress")
            return;
        auto progress = json::from_value<events::Progress>(payload);
        // In this lambda the assertion leaves only the lambda: a payload that does not parse fails
        // the test and is not recorded, and the empty result is not dereferenced.
        ASSERT_TRUE(progress) << progress.error().render();
        std::lock_guard lock(into->mutex);
        into->progress.push_back(std::move(*progress));
    };
    sinks.console.line = [into](std::string_view, const json::Value& payload) {
        std::lock_guard lock(into->mutex);
        // For example, {"stream": "launcher", "line": "ERRO: x"} is kept as "launcher: ERRO: x".
        into->console.push_back(payload["stream"].get<std::string>() + ": " +
                                payload["line"].get<std::string>());
    };
    return sinks;
}

using Step = boost::asio::awaitable<Result<void>> (*)(LaunchFlow& flow);

// The coroutine holds the flow by reference, so the caller's flow must live until the step ends;
// blocking in get() ensures that. An exception thrown by the step comes out of get() too.
Result<void> run_step(Step step, LaunchFlow& flow) {
    return boost::asio::co_spawn(runtime::executor(), step(flow), boost::asio::use_future).get();
}

class LaunchStep : public ::testing::Test {
  protected:
    void TearDown() override {
        // The Java discovery override and the console session live outside the fixture, so without
        // this they would reach the next test in the process.
        set_java_discovery_for_tests({});
        remove_console_session(kPack);
    }
    test::TempHome home_;
};

TEST_F(LaunchStep, AFailingStepAnswersItsTextAndShowsItOnTheConsole) {
    const std::string no_java =
        "Nenhum Java compativel encontrado para MC 1.20.1. Instale Java 8 (MC legado) ou aponte o caminho em "
        "Configuracoes.";
    const std::string bad_version = "Ler ../bin/1.7.10: Identificador inválido: ../bin/1.7.10";
    struct Case {
        const char* name;
        Step step;
        std::function<void(LaunchFlow&)> arrange;
        std::string failure;
        std::vector<std::string> console;  // what the step wrote there
        std::vector<events::Progress> progress;
    };
    const Case cases[] = {
        {"game files: a version that is no plain name",
         prepare_game_files,
         [](LaunchFlow& flow) { flow.instance.mc_version = "../bin/1.7.10"; },
         bad_version,
         {fmt::format("launcher: Vantorix {} - iniciando \"Pacote\" (Minecraft ../bin/1.7.10)", VTX_VERSION),
          "launcher: ERRO: " + bad_version},
         {{"preparing_game", 0, "Preparando Minecraft..."}}},
        {"Java: none found",
         prepare_java,
         [](LaunchFlow&) { set_java_discovery_for_tests([] { return std::vector<game::JavaCandidate>{}; }); },
         no_java,
         {"launcher: ERRO: " + no_java},
         {}},
        {"session: signed out",
         prepare_session_and_agent,
         [](LaunchFlow&) { ASSERT_TRUE(central::clear_session()); },
         "Faca login antes de jogar.",
         {"launcher: ERRO: Faca login antes de jogar."},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto collected = std::make_shared<Collected>();
        LaunchFlow flow{.sinks = collect_into(collected), .pack_id = kPack};
        flow.instance.id = kPack;
        flow.instance.name = "Pacote";
        flow.instance.mc_version = "1.20.1";
        // The session the game-files step starts, for the steps after it.
        start_console_session(flow.sinks.console, kPack, "Pacote", false, false, false);
        // Must come after the defaults above: the first case overwrites "1.20.1" with
        // "../bin/1.7.10", and the defaults would undo that in the other order.
        c.arrange(flow);

        const Result<void> outcome = run_step(c.step, flow);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().render(), c.failure);
        std::lock_guard lock(collected->mutex);
        EXPECT_EQ(collected->console, c.console);
        EXPECT_EQ(collected->progress, c.progress);
    }
}

}  // namespace
}  // namespace vtx::launch
