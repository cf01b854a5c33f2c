// The desktop host's web-view settings leave WebGL working: the pages' real 3-D skin viewer draws
// a player model in a window of the host, and its pixels reach the screen. Runs only where a display
// is available (under xvfb-run in the test script).
#include "platform/web_view_settings.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "front/embedded_files.hpp"
#include "platform/gtk_host.hpp"
#include "support/brotli.hpp"
#include "support/temp_home.hpp"

namespace vtx::platform {
namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

constexpr std::string_view kSettingsPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>webgl</title></head>
<body style="margin:0;background:#0a0d12">
<canvas id="skin" width="240" height="300"></canvas>
<script src="/skinview3d.bundle.js"></script>
<script src="/test.js"></script>
</body></html>)";

// A magenta background and an all-green skin: colours the rest of the screen never shows.
constexpr std::string_view kSettingsScript = R"JS(
(async () => {
  const bridge = window.__VTX_BRIDGE__;
  try {
    const skin = document.createElement('canvas');
    skin.width = 64;
    skin.height = 64;
    const paint = skin.getContext('2d');
    paint.fillStyle = '#00ff00';
    paint.fillRect(0, 0, 64, 64);
    const viewer = new skinview3d.SkinViewer({
      canvas: document.getElementById('skin'), width: 240, height: 300,
    });
    viewer.background = 0xff00ff;
    await viewer.loadSkin(skin, { model: 'default' });
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    await frame();
    await frame();
    await bridge.invoke('drawn', { webgl2: viewer.renderer.capabilities.isWebGL2 });
  } catch (e) {
    await bridge.invoke('drawn', { error: String(e && e.message || e) });
  }
})();
)JS";

struct ScreenCount {
    long background = 0;  // the viewer's magenta
    long model = 0;       // shades of the green skin
};

// Counts the viewer's colours on the whole screen, as the display server holds it.
ScreenCount count_screen() {
    ScreenCount count;
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (shot == nullptr)
        return count;
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if (p[0] >= 250 && p[1] <= 5 && p[2] >= 250)
                ++count.background;
            else if (p[1] >= 60 && p[0] <= 30 && p[2] <= 30)
                ++count.model;
        }
    }
    g_object_unref(shot);
    return count;
}

TEST(WebViewSettings, TheSkinViewerDrawsWithWebGlOnTheScreen) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "no display";
    std::string bundle = read_text(VTX_SOURCE_DIR "/node_modules/skinview3d/bundles/skinview3d.bundle.js");
    ASSERT_FALSE(bundle.empty()) << "the skin viewer's bundle is missing (npm ci)";

    test::TempHome home;
    std::vector<std::string> compressed{test::brotli_compress(kSettingsPage), test::brotli_compress(bundle),
                                        test::brotli_compress(kSettingsScript)};
    FileTable files({{"/index.html", compressed[0]},
                     {"/skinview3d.bundle.js", compressed[1]},
                     {"/test.js", compressed[2]}});
    GtkHostOptions options;
    options.pages = front::served_pages();
    options.pages.files = &files;
    options.handle_signals = false;
    options.web_data_dir = home.path() / "web";
    options.main_window.label = "main";
    options.main_window.width = 300;
    options.main_window.height = 340;

    struct State {
        Shell* shell = nullptr;
        Json report;
        ScreenCount seen;
        int tries = 0;
        guint watchdog = 0;
        guint poll = 0;
    } state;
    constexpr int kTries = 150;  // 100 ms apart
    // A test that goes wrong ends its loop instead of hanging.
    state.watchdog = g_timeout_add_seconds(
        120,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<State*>(data);
            s->watchdog = 0;
            ADD_FAILURE() << "the page never reported";
            if (s->shell != nullptr)
                s->shell->exit(99);
            return G_SOURCE_REMOVE;
        },
        &state);

    Handlers handlers{
        .invoke =
            [&](CommandCall call) {
                if (call.name != "drawn")
                    return false;
                state.report = std::get<Json>(call.args);
                call.responder->resolve(nullptr);
                // The frame may reach the screen a little after the page drew it.
                state.poll = g_timeout_add(
                    100,
                    [](gpointer data) -> gboolean {
                        auto* s = static_cast<State*>(data);
                        s->seen = count_screen();
                        if ((s->seen.background > 2000 && s->seen.model > 500) || ++s->tries >= kTries) {
                            s->poll = 0;
                            s->shell->exit(0);
                            return G_SOURCE_REMOVE;
                        }
                        return G_SOURCE_CONTINUE;
                    },
                    &state);
                return true;
            },
        .setup = [&](Shell& shell) { state.shell = &shell; },
    };
    EXPECT_EQ(run_gtk_host(options, std::move(handlers)), 0);
    // Nothing of this test may fire in the next one's loop.
    for (guint source : {state.watchdog, state.poll})
        if (source != 0)
            g_source_remove(source);

    ASSERT_TRUE(state.report.is_object()) << state.report.dump();
    EXPECT_FALSE(state.report.contains("error")) << state.report.dump();
    // The viewer's canvas is 240 x 300: its background fills most of it, the model a part.
    EXPECT_GT(state.seen.background, 2000) << "the viewer's background is not on the screen";
    EXPECT_GT(state.seen.model, 500) << "the player model is not on the screen";
}

}  // namespace
}  // namespace vtx::platform
