// The stand-in game's bridge mode, against a state.json written here as the launcher writes it: what
// the restart tests rely on when the launcher drives the real game.
#include "support/stand_in.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/process_group.hpp"
#include "support/eventually.hpp"
#include "support/scratch_dir.hpp"

namespace vtx::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

class StandInBridgeMode : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!stand_in_jar())
            GTEST_SKIP() << "no JDK on this machine for the stand-in game";
        fs::create_directories(bridge_dir());
    }
    void TearDown() override {
        if (pid_ > 0) {
            (void)platform::kill_group(pid_);
            (void)platform::wait_for_exit(pid_);
        }
        platform::close_job();
    }

    [[nodiscard]] fs::path bridge_dir() const { return dir_ / ".vtx-launcher"; }

    void start(const StandInBridge& bridge) {
        write_stand_in_script(dir_.path(), {.bridge = bridge});
        auto java = platform::find_program("java");
        ASSERT_TRUE(java);
        auto started =
            platform::spawn_in_group({java->string(), "-cp", stand_in_jar()->string(), kStandInMainClass},
                                     {.cwd = dir_.path(), .pipe_output = false});
        ASSERT_TRUE(started) << started.error().render();
        pid_ = started->pid;
        ASSERT_TRUE(wait_for_bridge_log(dir_.path(), "start "));
    }

    // state.json as the launcher writes it (the members in their order, state.tmp renamed over it),
    // once the stand-in has seen it. `change` edits a state with no update on offer; each state
    // written differs from the one before, so the stand-in logs it.
    template <class Change>
    void write_state(Change change) {
        const std::size_t seen = stand_in_bridge_log(dir_.path()).size();
        Json state = {{"available", false},         {"dismissed", false},  {"error", nullptr},
                      {"handled_request", ""},      {"pack_name", "p1"},   {"protocol", 1},
                      {"restart_requested", false}, {"session", kSession}, {"update_key", ""},
                      {"updated_at", ++updated_at_}};
        change(state);
        std::ofstream(bridge_dir() / "state.tmp") << state.dump();
        fs::rename(bridge_dir() / "state.tmp", bridge_dir() / "state.json");
        state.erase("updated_at");
        ASSERT_TRUE(eventually(
            [&] {
                const auto lines = stand_in_bridge_log(dir_.path());
                return lines.size() > seen &&
                       std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(seen), lines.end(),
                                   [&](const std::string& line) {
                                       return line.starts_with("state ") &&
                                              Json::parse(line.substr(6), nullptr, false) == state;
                                   });
            },
            std::chrono::seconds(60)))
            << "the stand-in did not see " << state.dump();
    }

    [[nodiscard]] std::vector<Json> requests_logged() const {
        std::vector<Json> out;
        for (const std::string& line : stand_in_bridge_log(dir_.path())) {
            if (line.starts_with("request "))
                out.push_back(Json::parse(line.substr(8)));
        }
        return out;
    }

    ScratchDir dir_;
    pid_t pid_ = -1;
    long updated_at_ = 1'700'000'000;
};

TEST_F(StandInBridgeMode, AnswersEachOfferedKeyOnceAndClosesWhenAsked) {
    start({.answer = "restart"});
    // A file caught half-written is passed over.
    std::ofstream(bridge_dir() / "state.json") << R"({"available":tr)";
    // Not on offer: none available, or put off by the player. The error's escapes come through.
    write_state([](Json& s) {
        s["update_key"] = "k1";
        s["error"] = "falhou: \"x\"\\y\n";
    });
    write_state([](Json& s) {
        s["available"] = true;
        s["update_key"] = "k1";
        s["dismissed"] = true;
    });
    write_state([](Json&) {});  // the look after the one that saw the dismissed offer
    EXPECT_TRUE(requests_logged().empty());
    EXPECT_FALSE(fs::exists(bridge_dir() / "request.json"));

    write_state([](Json& s) {
        s["available"] = true;
        s["update_key"] = "k1";
    });
    const Json first = {
        {"session", kSession}, {"update_key", "k1"}, {"request_id", "stand-in-k1"}, {"action", "restart"}};
    ASSERT_TRUE(eventually([&] { return requests_logged().size() == 1; }));
    std::ifstream in(bridge_dir() / "request.json");
    EXPECT_EQ(Json::parse(in, nullptr, false), first);
    EXPECT_FALSE(fs::exists(bridge_dir() / "request.tmp"));

    // The launcher took the request away; the same key is not asked again, a new one is.
    fs::remove(bridge_dir() / "request.json");
    write_state([](Json& s) {
        s["available"] = true;
        s["update_key"] = "k1";
        s["handled_request"] = "stand-in-k1";
    });
    write_state([](Json& s) {
        s["available"] = true;
        s["update_key"] = "k2";
    });
    ASSERT_TRUE(eventually([&] { return requests_logged().size() == 2; }));
    EXPECT_EQ(requests_logged()[1]["request_id"], "stand-in-k2");

    std::ofstream(bridge_dir() / "state.tmp") << Json{{"restart_requested", true}}.dump();
    fs::rename(bridge_dir() / "state.tmp", bridge_dir() / "state.json");
    auto exit = platform::wait_for_exit(pid_);
    pid_ = -1;
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->exit_code, 0);
    EXPECT_EQ(requests_logged().size(), 2U);
    EXPECT_EQ(stand_in_bridge_log(dir_.path()).back(), "close");
}

TEST_F(StandInBridgeMode, AStubbornGameAnswersWithItsIdAndStaysWhenAskedToClose) {
    start({.answer = "later", .request_id = "r-7", .stubborn = true});
    write_state([](Json& s) {
        s["available"] = true;
        s["update_key"] = "k1";
    });
    ASSERT_TRUE(eventually([&] { return requests_logged().size() == 1; }));
    EXPECT_EQ(
        requests_logged()[0],
        (Json{{"session", kSession}, {"update_key", "k1"}, {"request_id", "r-7"}, {"action", "later"}}));

    // Asked twice: it says so each time and keeps running.
    for (int asked = 1; asked <= 2; ++asked) {
        write_state([](Json& s) {
            s["available"] = true;
            s["update_key"] = "k1";
            s["restart_requested"] = true;
        });
        ASSERT_TRUE(eventually([&] {
            const auto log = stand_in_bridge_log(dir_.path());
            return std::count(log.begin(), log.end(), "stay") == asked;
        }));
        write_state([](Json& s) {
            s["available"] = true;
            s["update_key"] = "k1";
        });
    }
    const auto log = stand_in_bridge_log(dir_.path());
    EXPECT_EQ(std::count(log.begin(), log.end(), "stay"), 2);
    auto exit = platform::peek_exit(pid_);
    ASSERT_TRUE(exit);
    EXPECT_FALSE(exit->has_value());
}

}  // namespace
}  // namespace vtx::test
