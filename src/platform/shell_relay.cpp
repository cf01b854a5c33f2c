/*
 * Each forwarded call goes through pass(), which picks up the target under the mutex, counts the
 * call in inside_, runs it unlocked and counts it out again. detach() clears the target before it
 * waits on idle_ for that count to reach zero, so no new call can enter during the wait. Without a
 * target, a call runs its second lambda instead.
 */
#include "platform/shell_relay.hpp"

#include <fmt/format.h>

namespace vtx::platform {

// The return type is that of `gone`, so what `fn` returns must convert to it.
template <class Fn, class Gone>
auto ShellRelay::pass(Fn&& fn, Gone&& gone) const -> decltype(gone()) {
    Shell* target;
    {
        std::lock_guard lock(mutex_);
        // `gone` runs with the mutex held, so it must not call back into the relay.
        if (target_ == nullptr)
            return gone();
        target = target_;
        ++inside_;
    }
    // The lock is not held inside: the target may call back into the relay (run_on_main on the
    // main thread runs at once).
    struct Leave {
        const ShellRelay& relay;
        // A destructor does the counting out, so a call that throws is counted out too.
        ~Leave() {
            std::lock_guard lock(relay.mutex_);
            if (--relay.inside_ == 0)
                relay.idle_.notify_all();
        }
    } leave{*this};
    return fn(*target);
}

void ShellRelay::attach(Shell& target) {
    std::lock_guard lock(mutex_);
    target_ = &target;
}

bool ShellRelay::detach(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    target_ = nullptr;
    // The wait releases the mutex, which lets calls inside finish. Called from within a passed
    // call, this waits out `limit` and answers false, since that call is itself counted.
    return idle_.wait_for(lock, limit, [this] { return inside_ == 0; });
}

bool ShellRelay::attached() const {
    std::lock_guard lock(mutex_);
    return target_ != nullptr;
}

void ShellRelay::run_on_main(std::function<void()> fn) {
    pass([&](Shell& s) { s.run_on_main(std::move(fn)); }, [] {});
}

bool ShellRelay::on_main_thread() const {
    return pass([](Shell& s) { return s.on_main_thread(); }, [] { return false; });
}

void ShellRelay::emit(std::string_view event, const Json& payload) {
    pass([&](Shell& s) { s.emit(event, payload); }, [] {});
}

void ShellRelay::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    pass([&](Shell& s) { s.emit_to(label, event, payload); }, [] {});
}

std::shared_ptr<Window> ShellRelay::window(std::string_view label) {
    return pass([&](Shell& s) { return s.window(label); }, [] { return std::shared_ptr<Window>(); });
}

Result<std::shared_ptr<Window>> ShellRelay::create_window(const WindowConfig& config) {
    return pass([&](Shell& s) { return s.create_window(config); },
                [&]() -> Result<std::shared_ptr<Window>> {
                    return fail(fmt::format("the window {} was not created: the application is closing",
                                            config.label));
                });
}

Result<void> ShellRelay::open_url(std::string_view url) {
    return pass(
        [&](Shell& s) { return s.open_url(url); },
        [&]() -> Result<void> { return failf("refused to open {}: the application is closing", url); });
}

void ShellRelay::exit(int code) {
    pass([&](Shell& s) { s.exit(code); }, [] {});
}

}  // namespace vtx::platform
