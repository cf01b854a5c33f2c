#include "platform/screen.hpp"

#include <cstdlib>

#include <dlfcn.h>

#include "base/env.hpp"

namespace vtx::platform {
namespace {

// Xlib is loaded when asked for rather than linked: the size is wanted once per launch, and a
// machine without an X library simply has no screen to ask.
struct Xlib {
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using DefaultScreen = int (*)(void*);
    using DisplaySize = int (*)(void*, int);

    void* handle = nullptr;
    OpenDisplay open = nullptr;
    CloseDisplay close = nullptr;
    DefaultScreen default_screen = nullptr;
    DisplaySize width = nullptr;
    DisplaySize height = nullptr;

    Xlib() {
        handle = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        open = reinterpret_cast<OpenDisplay>(::dlsym(handle, "XOpenDisplay"));
        close = reinterpret_cast<CloseDisplay>(::dlsym(handle, "XCloseDisplay"));
        default_screen = reinterpret_cast<DefaultScreen>(::dlsym(handle, "XDefaultScreen"));
        width = reinterpret_cast<DisplaySize>(::dlsym(handle, "XDisplayWidth"));
        height = reinterpret_cast<DisplaySize>(::dlsym(handle, "XDisplayHeight"));
    }
    [[nodiscard]] bool usable() const {
        return open != nullptr && close != nullptr && default_screen != nullptr && width != nullptr &&
               height != nullptr;
    }
};

const Xlib& xlib() {
    static const Xlib loaded;  // kept for the life of the process, as dlclose of Xlib is unsafe
    return loaded;
}

}  // namespace

std::optional<ScreenSize> primary_screen_size() {
    const auto display_name = env::get("DISPLAY");
    if (!display_name || display_name->empty())
        return std::nullopt;
    const Xlib& x = xlib();
    if (!x.usable())
        return std::nullopt;
    void* display = x.open(display_name->c_str());
    if (display == nullptr)
        return std::nullopt;
    const int screen = x.default_screen(display);
    const int w = x.width(display, screen);
    const int h = x.height(display, screen);
    x.close(display);
    if (w <= 0 || h <= 0)
        return std::nullopt;
    return ScreenSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace vtx::platform
