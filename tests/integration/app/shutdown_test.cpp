// The program's own handlers on a real host: its exit event stops the background work while the
// host is still there, so nothing that was running can reach the shell once the host is gone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "base/http.hpp"
#include "base/runtime.hpp"
#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "platform/browser_host.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Holds a blocking job until opened; tells when the job has started and when it has ended.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, open = false, ended = false;

    template <class Pred>
    bool wait_until(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, pred);
    }
    void set(bool Gate::*flag) {
        std::lock_guard lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
};

// Runs in a child process (the runtime is stopped for good) and ends it: 0 when every check held.
[[noreturn]] void exit_with_background_work_running() {
    auto fail = [](std::string why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    };
    test::TempHome home;
    auto state = commands::AppState::create();
    if (!state)
        fail(state.error().render());
    commands::register_all_commands();

    // A task command whose blocking job waits for the gate and which then reaches the shell.
    static Gate gate;
    commands::on_task("detect_java",
                      [](commands::Invocation& inv) -> boost::asio::awaitable<commands::Answer> {
                          auto job = [] {
                              gate.set(&Gate::started);
                              gate.wait_until([] { return gate.open; });
                              gate.set(&Gate::ended);
                          };
                          co_await runtime::blocking(std::move(job));
                          inv.shell.emit("late-task", Json(nullptr));
                          co_return Json(true);
                      });

    platform::BrowserHostOptions options;
    options.announce = nullptr;
    auto host = platform::BrowserHost::start(options, app::make_handlers(*state));
    if (!host)
        fail(host.error().render());
    auto client = *http::Client::create({.user_agent = "shutdown-test"});
    auto invoke = [&](std::string_view cmd) {
        http::Request req;
        req.method = "POST";
        req.url = (*host)->url() + "__vtx/invoke";
        req.headers = {{"Authorization", "Bearer " + (*host)->token()}, {"Content-Type", "application/json"}};
        req.body = Json{{"cmd", cmd}, {"args", Json::object()}}.dump();
        return client->send_blocking(std::move(req));
    };

    auto started = invoke("auth_google_loopback_start");
    if (!started)
        fail("the loopback start was not answered: " + started.error().render());
    if (started->status != 200)
        fail(fmt::format("the loopback start was answered {}: {}", started->status, started->body));
    Json answer = Json::parse(started->body);
    const auto port = answer["ok"]["port"].get<std::uint16_t>();
    const std::string nonce = answer["ok"]["nonce"];

    // The held task's answer never comes: its request goes on a connection of its own.
    int task_call = connect_to(static_cast<std::uint16_t>((*host)->port()));
    const std::string body = Json{{"cmd", "detect_java"}, {"args", Json::object()}}.dump();
    const std::string request = fmt::format(
        "POST /__vtx/invoke HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
        "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        (*host)->port(), (*host)->token(), body.size(), body);
    if (task_call < 0 || ::send(task_call, request.data(), request.size(), MSG_NOSIGNAL) < 0)
        fail("the task call was not sent");
    if (!gate.wait_until([] { return gate.started; }))
        fail("the held job did not start");

    (*host)->stop(0);  // raises the exit event on the host's thread
    host->reset();     // the host is gone

    int probe = connect_to(port);
    const bool listener_stopped = probe < 0;
    if (probe >= 0) {
        // Completes the sign-in: a listener that outlived the host would now reach it.
        const std::string callback =
            fmt::format("GET /oauth/google/complete?nonce={} HTTP/1.1\r\nHost: x\r\n\r\n", nonce);
        (void)::send(probe, callback.data(), callback.size(), MSG_NOSIGNAL);
        char sink[1024];
        while (::recv(probe, sink, sizeof sink, 0) > 0) {
        }
        ::close(probe);
    }

    gate.set(&Gate::open);
    if (!gate.wait_until([] { return gate.ended; }))
        fail("the held job did not end");
    ::close(task_call);
    if (!listener_stopped)
        fail("the loopback listener was still accepting after the exit event");
    if (!runtime::io().stopped())
        fail("the task runtime was still running after the exit event");
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(AppShutdownDeathTest, ExitEventStopsListenersAndTasksBeforeTheHostGoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_with_background_work_running(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vtx
