#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/shell.hpp"
#include "support/fake_shell.hpp"

namespace vtx {
namespace {

using platform::Json;

// How a call the program's dispatcher sees in each way is answered by the hosts' one admission.
TEST(AdmitCall, AnswersWhatTheDispatcherDoesNot) {
    enum class Dispatcher { Handles, DoesNotKnow, Throws, Missing };
    struct Case {
        std::string name;
        Dispatcher dispatcher;
        bool reaches_dispatcher;
        std::string expected;  // empty: the dispatcher's own answer stands
    } cases[] = {
        {"open_url", Dispatcher::Handles, true, ""},
        {"open_URL", Dispatcher::DoesNotKnow, true, "Command open_URL not found"},
        {"open_url", Dispatcher::Throws, true, "command open_url failed: boom"},
        {"open_url", Dispatcher::Missing, false, "Command open_url not found"},
        {"plugin:window|start_dragging", Dispatcher::Handles, false,
         "Comando indisponível: plugin:window|start_dragging"},
        {"plugin:", Dispatcher::Throws, false, "Comando indisponível: plugin:"},
    };
    for (const auto& c : cases) {
        bool reached = false;
        platform::Handlers handlers;
        if (c.dispatcher != Dispatcher::Missing) {
            handlers.invoke = [&](platform::CommandCall call) {
                reached = true;
                EXPECT_EQ(call.window_label, "main");
                if (c.dispatcher == Dispatcher::Throws)
                    throw std::runtime_error("boom");
                if (c.dispatcher == Dispatcher::Handles)
                    call.responder->resolve(Json("handled"));
                return c.dispatcher == Dispatcher::Handles;
            };
        }
        auto responder = std::make_shared<test::PromiseResponder>();
        auto future = responder->future();
        platform::admit_call(handlers, platform::CommandCall{c.name, Json::object(), responder, "main"},
                             "admit_call_test");
        EXPECT_EQ(reached, c.reaches_dispatcher) << c.name;
        ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.name;
        auto answer = future.get();
        if (c.expected.empty()) {
            EXPECT_TRUE(answer.ok) << c.name;
            EXPECT_EQ(answer.value, "handled");
        } else {
            EXPECT_FALSE(answer.ok) << c.name;
            EXPECT_EQ(answer.value, c.expected) << c.name;
        }
    }
}

}  // namespace
}  // namespace vtx
