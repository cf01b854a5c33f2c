// A fixture for tests that drive commands through the dispatcher against the fake central service:
// a data folder of the test's own, the session kept by the real session store (its file fallback),
// an in-memory shell, and helpers to call a command and to start signed in.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "central/door.hpp"
#include "central/session.hpp"
#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "support/fake_central.hpp"
#include "support/fake_shell.hpp"
#include "support/secret_service.hpp"
#include "support/temp_home.hpp"

namespace vtx::test {

class CommandTest : public ::testing::Test {
  protected:
    using Json = commands::Json;
    struct Reply {
        bool ok = false;
        Json value;
    };

    static void SetUpTestSuite() { commands::register_all_commands(); }
    void SetUp() override { central::drop_cached_session(); }
    void TearDown() override { central::drop_cached_session(); }

    static const commands::AppState& state() {
        static const commands::AppState s = *commands::AppState::create();
        return s;
    }

    Reply call(std::string name, Json args = Json::object()) {
        auto responder = std::make_shared<vtx::test::PromiseResponder>();
        auto future = responder->future();
        EXPECT_TRUE(commands::invoke_handler(
            shell_, state(), platform::CommandCall{name, std::move(args), responder, "main"}));
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer from " << name;
            return {};
        }
        auto answer = future.get();
        return {answer.ok, answer.value};
    }

    // Signs the account in at the fake (as a login would) and stores the session.
    central::AuthSession sign_in(std::string_view email = FakeCentral::default_account().email) {
        auto answer = json::from_value<central::AuthApiResponse>(central_.sign_in(email));
        EXPECT_TRUE(answer) << answer.error().render();
        central::AuthSession session = central::session_from_answer(std::move(*answer));
        EXPECT_TRUE(central::save_session(session));
        return session;
    }

    vtx::test::TempHome home_;
    NoSecretService no_keyring_;
    FakeCentral central_;
    vtx::test::EnvVar central_url_{"VTX_CENTRAL_URL", central_.url()};
    vtx::test::FakeShell shell_;
};

}  // namespace vtx::test
