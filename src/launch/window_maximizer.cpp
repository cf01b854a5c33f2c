/*
 * Finds the game's window by process id and maximises it, from a background task that looks
 * repeatedly, ends at the first success and gives up with a warning.
 */
#include "launch/window_maximizer.hpp"

#include <chrono>
#include <memory>
#include <string_view>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "platform/window_layer.hpp"

namespace vtx::launch {
namespace {

constexpr std::string_view kMaximizeTarget = "vantorix_lib::window_maximize";

// A look every half second for about two minutes: a game's first window can take that long.
constexpr int kMaximizeTries = 240;
// With 240 tries this makes 120 seconds, before runtime::scaled adjusts each pause.
constexpr std::chrono::milliseconds kMaximizePeriod{500};

}  // namespace

void start_window_maximizer(pid_t pid) {
    // Zero stands for no process here, so no task is started.
    if (pid == 0)
        return;
    runtime::spawn(maximize_game_window(pid));
}

boost::asio::awaitable<void> maximize_game_window(pid_t pid) {
    // Shared, because each look captures its own reference to the layer.
    auto open = [] { return std::shared_ptr<platform::WindowLayer>(platform::open_window_layer()); };
    const std::shared_ptr<platform::WindowLayer> windows = co_await runtime::blocking(std::move(open));
    for (int tries = 0; tries < kMaximizeTries; ++tries) {
        // The pause comes first, so even the first look waits one period.
        co_await runtime::sleep_for(runtime::scaled(kMaximizePeriod));
        // Restores and maximises the window when it is there.
        auto look = [windows, pid] {
            const auto window = windows->find_process_window(pid);
            if (!window)
                return false;
            // Restoring has to precede maximising, which is then applied to a window no longer
            // minimised.
            if (windows->is_minimized(*window))
                windows->restore(*window);
            windows->maximize(*window);
            return true;
        };
        if (co_await runtime::blocking(std::move(look))) {
            log::info(kMaximizeTarget, "Janela do Minecraft maximizada (pid={}, tentativa={})", pid, tries);
            co_return;
        }
    }
    log::warn(kMaximizeTarget, "Nao foi possivel maximizar a janela do Minecraft (pid={})", pid);
}

}  // namespace vtx::launch
