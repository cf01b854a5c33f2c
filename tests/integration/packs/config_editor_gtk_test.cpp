// The configuration editor window in the desktop host: opened on its file with its size and frame,
// and handed the next file through its event while it is open. Runs only where a display is
// available (under xvfb-run in the test script).
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "front/embedded_files.hpp"
#include "commands/window.hpp"
#include "packs/pack_config.hpp"
#include "platform/gtk_host.hpp"
#include "support/brotli.hpp"
#include "support/temp_home.hpp"

namespace vtx::platform {
namespace {

constexpr std::string_view kMain = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="/main.js"></script></head><body>main</body></html>)";
// This call starts the chain: the test's handler opens the editor once the main page is up.
constexpr std::string_view kMainScript = R"JS(
document.addEventListener('DOMContentLoaded', () => window.__VTX_BRIDGE__.invoke('main_ready'));
)JS";
// Stands in for the editor page: reports where it is and what the event brings.
constexpr std::string_view kEditor = R"(<!doctype html><html><head><meta charset="utf-8">
<script src="/editor.js"></script></head><body>editor</body></html>)";
// Listening comes before editor_ready. The test sends the next file as soon as it hears that call,
// and an event sent before the listener exists would be lost.
constexpr std::string_view kEditorScript = R"JS(
document.addEventListener('DOMContentLoaded', async () => {
  const bridge = window.__VTX_BRIDGE__;
  await bridge.listen('open-config-file', (event) => bridge.invoke('editor_got', event.payload));
  await bridge.invoke('editor_ready', { href: location.href });
});
)JS";

// The pages drive the test through three calls: main_ready opens the editor on the first file,
// editor_ready records the window and asks for the second file, and editor_got ends the host. The
// values are checked only after the host has returned.
TEST(ConfigEditorGtk, OpensTheWindowOnTheFileThenSendsTheNextFileToIt) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "no display";
    test::TempHome home;
    std::vector<std::string> compressed = {test::brotli_compress(kMain), test::brotli_compress(kMainScript),
                                           test::brotli_compress(kEditor),
                                           test::brotli_compress(kEditorScript)};
    FileTable files({{"/index.html", compressed[0]},
                     {"/main.js", compressed[1]},
                     {"/config-editor.html", compressed[2]},
                     {"/editor.js", compressed[3]}});
    GtkHostOptions options;
    // Starts from the pages setup the program uses and swaps in the small test pages, so the other
    // settings are the real ones.
    options.pages = front::served_pages();
    options.pages.files = &files;
    options.handle_signals = false;
    options.web_data_dir = home.path() / "web";
    options.main_window.label = "main";

    // Filled in by setup below. The handlers and threads hold a reference to this variable, so
    // they see the value set later.
    Shell* shell = nullptr;
    std::vector<std::thread> threads;
    std::optional<NativeWindowFacts> facts;
    Json ready;
    Json got;
    // Off the main thread, as the command's task calls it.
    auto open = [&](std::string pack, std::string file, bool repo) {
        threads.emplace_back([&shell, pack, file, repo] {
            auto opened = commands::open_config_editor_window(*shell, pack, file, repo);
            EXPECT_TRUE(opened) << opened.error().render();
        });
    };
    Handlers handlers{
        .invoke =
            [&](CommandCall call) {
                if (call.name == "main_ready") {
                    open("a b", "x&y.cfg", false);
                } else if (call.name == "editor_ready") {
                    EXPECT_EQ(call.window_label, "config-editor-window");
                    ready = std::get<Json>(call.args);
                    // The size and frame are read before the window is minimised, which could
                    // change them. The second file is thus sent to a minimised window and still
                    // has to reach its page.
                    facts = native_window_facts(*shell->window("config-editor-window"));
                    (void)shell->window("config-editor-window")->minimize();
                    open("vtx", "forge/b.cfg", true);
                } else if (call.name == "editor_got") {
                    got = std::get<Json>(call.args);
                    shell->exit(0);
                } else {
                    // An unknown call is turned down without touching its responder.
                    return false;
                }
                call.responder->resolve(nullptr);
                return true;
            },
        .setup = [&](Shell& s) { shell = &s; },
    };
    // Ends the host if the chain of calls breaks off, since it would otherwise run for ever. The
    // exit code 99 also fails the check on run_gtk_host. The callback gets the address of the
    // pointer because the pointer is still null here.
    guint watchdog = g_timeout_add_seconds(
        90,
        [](gpointer p) -> gboolean {
            ADD_FAILURE() << "the editor window did not report in time";
            (*static_cast<Shell**>(p))->exit(99);
            return G_SOURCE_REMOVE;
        },
        &shell);
    EXPECT_EQ(run_gtk_host(options, std::move(handlers)), 0);
    g_source_remove(watchdog);
    // The threads use shell and other locals of this test, so they must end before it returns.
    for (auto& t : threads)
        t.join();

    ASSERT_TRUE(facts);
    // The names are encoded for a query: the blank in "a b" becomes + and the & in "x&y.cfg"
    // becomes %26. A bare & would end the file name at "x".
    EXPECT_EQ(facts->uri, "vtx://localhost/config-editor.html?packId=a+b&fileName=x%26y.cfg");
    EXPECT_EQ(ready["href"], facts->uri);
    EXPECT_EQ(facts->width, 900);
    EXPECT_EQ(facts->height, 600);
    EXPECT_FALSE(facts->decorated);
    EXPECT_TRUE(facts->resizable);
    EXPECT_EQ(facts->title, "Editor de Configuração");
    // The second file came through the event and not through a new address. Its slash arrives
    // unencoded because the payload is JSON and not a query.
    EXPECT_EQ(got, Json({{"pack_id", "vtx"}, {"file_name", "forge/b.cfg"}, {"repo", true}}));
}

}  // namespace
}  // namespace vtx::platform
