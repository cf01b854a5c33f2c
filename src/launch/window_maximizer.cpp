#include "launch/window_maximizer.hpp"

#include <chrono>
#include <exception>
#include <string_view>
#include <thread>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "platform/window_layer.hpp"

namespace vtx::launch {
namespace {

constexpr std::string_view kMaximizeTarget = "vantorix_lib::window_maximize";

// A look every half second for about two minutes: a game's first window can take that long.
constexpr int kMaximizeTries = 240;
constexpr std::chrono::milliseconds kMaximizePeriod{500};

}  // namespace

void start_window_maximizer(pid_t pid) {
    if (pid == 0)
        return;
    try {
        std::thread(maximize_game_window, pid).detach();
    } catch (const std::exception& e) {
        // The game runs on without it.
        log::warn(kMaximizeTarget, "Nao foi possivel iniciar o maximizador de janela (pid={}): {}", pid,
                  e.what());
    }
}

void maximize_game_window(pid_t pid) {
    auto windows = platform::open_window_layer();
    for (int tries = 0; tries < kMaximizeTries; ++tries) {
        std::this_thread::sleep_for(runtime::scaled(kMaximizePeriod));
        const auto window = windows->find_process_window(pid);
        if (!window)
            continue;
        if (windows->is_minimized(*window))
            windows->restore(*window);
        windows->maximize(*window);
        log::info(kMaximizeTarget, "Janela do Minecraft maximizada (pid={}, tentativa={})", pid, tries);
        return;
    }
    log::warn(kMaximizeTarget, "Nao foi possivel maximizar a janela do Minecraft (pid={})", pid);
}

}  // namespace vtx::launch
