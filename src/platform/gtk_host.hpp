// The desktop host of the shell: GTK windows, each with one WebKit web view. The pages come from the
// embedded files on the own scheme ("vtx://localhost/..."), with the content security policy as a
// real response header; the command bridge is a script message handler plus a page script injected
// at document start; drag regions and "_blank" links are handled by that script. The thread that
// calls run_gtk_host is the shell's main thread: every GTK and WebKit call happens on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/embedded_files.hpp"
#include "platform/shell.hpp"

namespace vtx::platform {

// 8-bit RGBA pixels, rows top to bottom.
struct WindowIcon {
    int width = 32;
    int height = 32;
    std::vector<std::uint8_t> rgba;
};

struct GtkHostOptions {
    WindowConfig main_window;  // an empty label means "main"
    // The pages with their policy and link pattern; without files every page request fails.
    ServedPages pages;
    // Where accepted links go; null: the desktop's default handler.
    std::function<Result<void>(std::string_view url)> open_link;
    // The web views' persistent storage (local storage, cookies, caches); empty: the user's data and
    // cache folders under `app_identifier`.
    std::filesystem::path web_data_dir;
    std::string app_identifier = "app";
    // Every window's icon; none when empty.
    WindowIcon icon{0, 0, {}};
    // SIGINT and SIGTERM ask the main window to close, as its close button does.
    bool handle_signals = true;
    // The pages are dark: the toolkit's own controls drawn for them (select menus, the file
    // chooser) take the toolkit's dark variant, which the pages' colour scheme does not reach.
    bool dark_controls = false;
};

// Runs the host on the calling thread until exit() (or until the last window is gone) and answers
// the exit code. Without a display it writes the reason to the standard error stream and answers 101.
int run_gtk_host(const GtkHostOptions& options, Handlers handlers);

// What the window system shows of one window of this host, read on the main thread; nothing for a
// window of another host or one that is gone.
struct NativeWindowFacts {
    int width = 0;
    int height = 0;
    bool decorated = false;
    bool visible = false;
    bool resizable = false;
    std::string title;
    std::string uri;  // the page shown by the window's web view
};
[[nodiscard]] std::optional<NativeWindowFacts> native_window_facts(Window& window);

// The page script injected into every page, with the page's key in place.
[[nodiscard]] std::string bridge_script(std::string_view key);

// Whether `uri` is a page or file of the own scheme's origin.
[[nodiscard]] bool is_own_page(std::string_view uri) noexcept;

}  // namespace vtx::platform
