// The GTK host with real windows and web views; runs only where a display is available (under
// xvfb-run in the test script).
#include "platform/gtk_host.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "front/embedded_files.hpp"
#include "support/brotli.hpp"
#include "support/temp_home.hpp"

namespace vtx::platform {
namespace {

// The page drives the bridge from inside and reports what it saw through it.
constexpr std::string_view kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>t</title><script src="/test.js"></script></head>
<body style="margin:0">
<div data-vtx-drag-region style="height:30px">title</div>
<a id="out" href="https://example.com/page" target="_blank">out</a>
<a id="bad" href="tel:1" target="_blank">bad</a>
<a id="nav" href="https://example.com/away">nav</a>
</body></html>)";

// The order of the steps matters. The violation listener is in place before the fetch that
// triggers it, and each invoke is awaited before the next, so the commands reach the program in a
// fixed sequence. The listener for "ping" is registered before "report" is sent, because the
// program emits "ping" while it handles that report and the page would otherwise miss it.
constexpr std::string_view kScript = R"JS(
// A page script that knows no key is not heard.
window.webkit.messageHandlers.vtx.postMessage({ kind: 'invoke', id: 1, cmd: 'forged', key: 'guess', args: {} });
document.addEventListener('DOMContentLoaded', async () => {
  const bridge = window.__VTX_BRIDGE__;
  const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  document.getElementById('out').click();
  document.getElementById('bad').click();
  const violation = new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective));
  });
  fetch('http://127.0.0.1:9/blocked').catch(() => {});
  const report = {
    profile: await settle(bridge.invoke('get_build_profile')),
    missing: await settle(bridge.invoke('no_such_command')),
    plugin: await settle(bridge.invoke('plugin:window|start_dragging')),
    failing: await settle(bridge.invoke('failing', { x: 1 })),
    echo: await settle(bridge.invoke('echo', { list: [1, 'é'], nested: { a: null } })),
    bytes: await settle(bridge.invoke('bytes', new Uint8Array([0, 7, 255]))),
    keyHidden: JSON.stringify(bridge).indexOf('guess') < 0 && !('key' in bridge),
    violated: await violation,
    width: innerWidth,
    height: innerHeight,
    href: location.href,
  };
  const unlisten = await bridge.listen('ping', async (event) => {
    unlisten();
    await bridge.invoke('pong', event.payload);
    document.getElementById('nav').click();
  });
  await bridge.invoke('report', report);
});
)JS";

// Shared state for tests that each run one host loop. Members are destroyed in reverse order, so
// files_ goes before the compressed_ strings it was built from.
class GtkHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp at once and the test body does not run, but TearDown still
        // does. It then finds watchdog_ at 0 and threads_ empty, so it has nothing to undo.
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "no display";
        compressed_ = {test::brotli_compress(kIndex), test::brotli_compress(kScript)};
        files_ = std::make_unique<FileTable>(
            std::vector<EmbeddedFile>{{"/index.html", compressed_[0]}, {"/test.js", compressed_[1]}});
        options_.pages = front::served_pages();
        options_.pages.files = files_.get();
        options_.handle_signals = false;
        options_.web_data_dir = home_.path() / "web";
        options_.main_window.label = "main";
        // Links are recorded here instead of being opened, and the host is told that opening
        // succeeded. on_open_ runs while mutex_ is held, and std::mutex is not recursive, so a
        // callback must not call record() or log().
        options_.open_link = [this](std::string_view url) {
            std::lock_guard lock(mutex_);
            opened_.emplace_back(url);
            if (on_open_)
                on_open_(url);
            return Result<void>{};
        };
        // A test that goes wrong ends its loop instead of hanging.
        watchdog_ = g_timeout_add_seconds(
            90,
            [](gpointer self) -> gboolean {
                auto* t = static_cast<GtkHostTest*>(self);
                // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared first.
                // Otherwise TearDown would ask GLib to remove a source that no longer exists.
                t->watchdog_ = 0;
                ADD_FAILURE() << "the host did not finish";
                // shell_ stays null until the setup handler has run. The code 99 differs from the
                // 0 and 7 the tests expect, so a timeout also shows in the exit code check.
                if (t->shell_ != nullptr)
                    t->shell_->exit(99);
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void TearDown() override {
        if (watchdog_ != 0)
            g_source_remove(watchdog_);
        // Destroying a std::thread that is still joinable terminates the process, so every thread
        // a handler started is joined here.
        for (auto& t : threads_)
            t.join();
    }

    void record(std::string line) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(line));
    }

    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    test::TempHome home_;
    std::vector<std::string> compressed_;
    std::unique_ptr<FileTable> files_;
    GtkHostOptions options_;
    // Borrowed from the host: each test's setup handler stores it, and the fixture never deletes
    // it.
    Shell* shell_ = nullptr;
    guint watchdog_ = 0;
    std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::string> opened_;
    // Optional hook for open_link, empty by default. A test sets it before the loop starts.
    std::function<void(std::string_view)> on_open_;
    std::vector<std::thread> threads_;
};

// There is no default case, so a compiler that warns about switches can point out a new
// enumerator. A value outside the enumeration gives "?".
std::string kind_name(WindowEventKind kind) {
    switch (kind) {
        case WindowEventKind::Resized:
            return "Resized";
        case WindowEventKind::Moved:
            return "Moved";
        case WindowEventKind::Focused:
            return "Focused";
        case WindowEventKind::Unfocused:
            return "Unfocused";
        case WindowEventKind::CloseRequested:
            return "CloseRequested";
        case WindowEventKind::Destroyed:
            return "Destroyed";
    }
    return "?";
}

// The test advances by a chain of replies: the page sends "report", the program emits "ping", the
// page answers "pong" and follows the "nav" link, and open_link then leads to closing the window.
// If one link of the chain breaks, only the watchdog ends the loop.
TEST_F(GtkHostTest, PageTalksToTheProgramThroughTheBridgeAndClosingEndsTheLoop) {
    Json report;
    Json pong;
    // Optional, so that facts never taken can be told apart from facts with wrong values.
    std::optional<NativeWindowFacts> facts;
    std::optional<NativeWindowFacts> after_navigation;
    std::vector<std::string> calls;
    std::vector<std::string> run_events;
    std::vector<std::string> window_events;

    on_open_ = [&](std::string_view url) {
        // The page's "_blank" link comes through here earlier, and closing on it would end the
        // loop before the report.
        if (url != "https://example.com/away")
            return;
        // The refused navigation left the page where it was; now the user closes the window.
        shell_->run_on_main([&] {
            auto main = shell_->window("main");
            ASSERT_TRUE(main);
            // Read before close(), while the window still exists to be asked.
            after_navigation = native_window_facts(*main);
            EXPECT_TRUE(main->close());
        });
    };

    Handlers handlers{
        .invoke =
            [&](CommandCall call) {
                EXPECT_TRUE(shell_->on_main_thread());
                EXPECT_EQ(call.window_label, "main");
                // Noted before the name is examined, so a command that is then declined, such as
                // "no_such_command", still appears in calls.
                calls.push_back(call.name);
                auto& args = call.args;
                if (call.name == "get_build_profile") {
                    call.responder->resolve("client");
                } else if (call.name == "failing") {
                    // The error is a whole object, and the page must receive it with both fields
                    // intact rather than as text.
                    call.responder->reject(Json{{"code", "E"}, {"message", "falhou"}});
                } else if (call.name == "echo") {
                    // Answered later from another thread, as task commands are.
                    threads_.emplace_back([r = call.responder, a = std::get<Json>(args)] { r->resolve(a); });
                } else if (call.name == "bytes") {
                    // The arguments hold either JSON or raw bytes. Bytes are expected for the
                    // page's Uint8Array; if anything else arrives, the string reply makes the
                    // later comparison with 0, 7, 255 fail visibly.
                    auto* body = std::get_if<std::vector<std::uint8_t>>(&args);
                    call.responder->resolve(body ? Json(*body) : Json("not bytes"));
                } else if (call.name == "report") {
                    report = std::get<Json>(args);
                    // Taken during the call, while the window is open, because the checks run only
                    // after the loop has ended.
                    facts = native_window_facts(*shell_->window("main"));
                    call.responder->resolve(nullptr);
                    shell_->emit("ping", Json{{"n", 1}});
                } else if (call.name == "pong") {
                    pong = std::get<Json>(args);
                    call.responder->resolve(nullptr);
                } else {
                    // False means the program does not know the command, and the page's promise is
                    // then rejected with the "not found" message checked below. True means the
                    // call was taken, even if its answer comes later, as with "echo".
                    return false;
                }
                return true;
            },
        .setup = [&](Shell& shell) { shell_ = &shell; },
        .window_event =
            [&](Shell&, const WindowEvent& e) { window_events.push_back(e.label + " " + kind_name(e.kind)); },
        .run_event =
            [&](Shell&, RunEventKind kind) {
                run_events.push_back(kind == RunEventKind::Ready           ? "Ready"
                                     : kind == RunEventKind::ExitRequested ? "ExitRequested"
                                                                           : "Exit");
            },
    };

    // Blocks until the loop ends. The handlers hold references to the locals above, which are
    // therefore examined only after this returns.
    int code = run_gtk_host(options_, std::move(handlers));
    EXPECT_EQ(code, 0);

    ASSERT_TRUE(facts);
    // The fixture gives no size, so 380 by 420 is what the host uses by itself.
    EXPECT_EQ(facts->width, 380);
    EXPECT_EQ(facts->height, 420);
    EXPECT_FALSE(facts->decorated);
    EXPECT_TRUE(facts->visible);
    EXPECT_TRUE(facts->resizable);
    EXPECT_EQ(facts->uri, "vtx://localhost/index.html");
    ASSERT_TRUE(after_navigation);
    EXPECT_EQ(after_navigation->uri, "vtx://localhost/index.html");

    // If the page never reported, this is still a null value, and the dump shows what was there
    // instead.
    ASSERT_TRUE(report.is_object()) << report.dump();
    EXPECT_EQ(report["profile"], Json({{"ok", "client"}}));
    EXPECT_EQ(report["missing"], Json({{"err", "Command no_such_command not found"}}));
    EXPECT_EQ(report["plugin"], Json({{"err", "Comando indisponível: plugin:window|start_dragging"}}));
    EXPECT_EQ(report["failing"], Json({{"err", {{"code", "E"}, {"message", "falhou"}}}}));
    EXPECT_EQ(report["echo"], Json({{"ok", {{"list", {1, "é"}}, {"nested", {{"a", nullptr}}}}}}));
    EXPECT_EQ(report["bytes"], Json({{"ok", {0, 7, 255}}}));
    EXPECT_EQ(report["keyHidden"], true);
    // The policy came as a response header: the page may not connect to an address it does not list.
    EXPECT_EQ(report["violated"], "connect-src");
    // The page's inner size equals the window's 380 by 420, so nothing else takes space from the
    // web view.
    EXPECT_EQ(report["width"], 380);
    EXPECT_EQ(report["height"], 420);
    EXPECT_EQ(report["href"], "vtx://localhost/index.html");
    // The payload made the full round trip: emitted by the program, received by the page's
    // listener and sent back as arguments.
    EXPECT_EQ(pong, Json({{"n", 1}}));

    // The forged call and the plugin call never reached the program.
    EXPECT_EQ(calls, (std::vector<std::string>{"get_build_profile", "no_such_command", "failing", "echo",
                                               "bytes", "report", "pong"}));
    // The "_blank" link opened outside; "tel:1" fails the link pattern; the followed link was refused
    // as a navigation and opened outside instead.
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.com/page", "https://example.com/away"}));

    EXPECT_EQ(run_events, (std::vector<std::string>{"Ready", "ExitRequested", "Exit"}));
    // Guards the index below, since size() is unsigned and subtracting 2 from a smaller value
    // would wrap. Only the last two events are compared, so earlier resizes or focus changes do
    // not matter.
    ASSERT_GE(window_events.size(), 2u);
    EXPECT_EQ(window_events[window_events.size() - 2], "main CloseRequested");
    EXPECT_EQ(window_events.back(), "main Destroyed");
}

// Setup makes the requests, and the Resized events then drive the test. With a minimum of 500 by
// 300, asking for 400 by 700 gives 500 by 700. The handler then asks for 500 by 400, which is
// above the minimum and is kept as it is, and once that size is seen a thread ends the loop with
// 7.
TEST_F(GtkHostTest, WindowOperationsReachTheWindowAndExitFromAnotherThreadEndsTheLoop) {
    std::optional<NativeWindowFacts> resized;
    std::vector<std::string> window_events;
    // Three steps for the event handler: asked ignores resizes until setup has made all its
    // requests, shrunk marks that the smaller size was requested, and done stops further handling
    // so that exit is called once.
    bool asked = false;
    bool shrunk = false;
    bool done = false;
    Handlers handlers{
        .invoke = [](CommandCall) { return false; },
        .setup =
            [&](Shell& shell) {
                shell_ = &shell;
                auto main = shell.window("main");
                // A failure here returns from the handler with asked still false, so no resize is
                // acted on and the watchdog has to end the loop.
                ASSERT_TRUE(main);
                EXPECT_FALSE(shell.window("other"));
                // Asked below the minimum, the window is raised to it.
                EXPECT_TRUE(main->set_min_size(500, 300));
                EXPECT_TRUE(main->set_size(400, 700));
                EXPECT_TRUE(main->center());
                EXPECT_TRUE(main->set_resizable(false));
                EXPECT_TRUE(main->set_maximizable(false));
                // A negative width is refused, and the 500 by 700 awaited later shows that the
                // earlier request still stands.
                EXPECT_FALSE(main->set_size(-1, 10));
                EXPECT_EQ(main->is_maximized(), false);
                asked = true;
            },
        .window_event =
            [&](Shell& shell, const WindowEvent& e) {
                window_events.push_back(e.label + " " + kind_name(e.kind));
                if (!asked || done || e.kind != WindowEventKind::Resized)
                    return;
                // The size is read from the native window itself, not taken from the event.
                auto facts = native_window_facts(*shell.window("main"));
                if (!facts)
                    return;
                // A window the player may not resize still follows the sizes asked of it, also
                // smaller ones.
                if (facts->width == 500 && facts->height == 700 && !shrunk) {
                    // Set before the new request, so a Resized event arriving during that call
                    // would not repeat it.
                    shrunk = true;
                    EXPECT_TRUE(shell.window("main")->set_size(500, 400));
                    return;
                }
                // Other sizes on the way are passed over, and the test waits for a later event.
                if (!shrunk || facts->width != 500 || facts->height != 400)
                    return;
                done = true;
                resized = facts;
                threads_.emplace_back([&shell] { shell.exit(7); });
            },
    };

    // The value given to exit() on the other thread comes back as the result of the loop.
    EXPECT_EQ(run_gtk_host(options_, std::move(handlers)), 7);
    ASSERT_TRUE(resized);
    EXPECT_FALSE(resized->resizable);
    EXPECT_EQ(resized->title, "Vantorix");
    // The application's end takes its windows with it.
    ASSERT_FALSE(window_events.empty());
    // Only the last event is checked, because here the loop is ended by exit() and not by closing
    // the window.
    EXPECT_EQ(window_events.back(), "main Destroyed");
}

}  // namespace
}  // namespace vtx::platform
