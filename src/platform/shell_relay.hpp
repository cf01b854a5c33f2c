// A shell that stands in front of a host's shell for the work that may outlive the host: commands,
// their tasks and the listeners they start hold the relay, never the host. While attached it passes
// every call on; once detached (before the host goes) it passes nothing on: queries answer
// nothing, operations fail, run_on_main and events are dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace vtx::platform {

class ShellRelay final : public Shell {
  public:
    ShellRelay() = default;
    ShellRelay(const ShellRelay&) = delete;
    ShellRelay& operator=(const ShellRelay&) = delete;

    // Passes calls on to `target` from now on.
    void attach(Shell& target);
    // Passes nothing on from now on, and waits until no call is inside the target any more, at most
    // `limit`; false when a call was still inside. A call that waits for the main thread from
    // another thread would otherwise hold the main thread here for ever.
    bool detach(std::chrono::milliseconds limit = std::chrono::seconds(2));
    [[nodiscard]] bool attached() const;

    void run_on_main(std::function<void()> fn) override;
    [[nodiscard]] bool on_main_thread() const override;
    void emit(std::string_view event, const Json& payload) override;
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) override;
    Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
    Result<void> open_url(std::string_view url) override;
    void exit(int code) override;

  private:
    // Calls fn(target) with the target counted as in use, or answers `gone` when detached.
    template <class Fn, class Gone>
    auto pass(Fn&& fn, Gone&& gone) const -> decltype(gone());

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    Shell* target_ = nullptr;
    mutable int inside_ = 0;
};

}  // namespace vtx::platform
