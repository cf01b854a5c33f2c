// An in-memory shell for tests of the command layer: windows are records, events are collected,
// and the "main thread" is the calling thread.
#pragma once

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace vtx::test {

// What the shell was asked to do, in order, as "label.operation" and "emit event" texts, for tests of
// an order across windows and events; other observers of a test may add their own lines.
class Journal {
  public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    [[nodiscard]] std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

struct FakeWindow final : platform::Window {
    std::string name;
    std::shared_ptr<Journal> journal;
    double width = 380, height = 420, min_width = 0, min_height = 0;
    bool maximized = false, minimized = false, fullscreen = false, visible = true, decorated = false;
    bool resizable = true, maximizable = true, focused = false, centered = false, close_requested = false;

    explicit FakeWindow(std::string label) : name(std::move(label)) {}
    [[nodiscard]] std::string label() const override { return name; }
    Result<void> close() override { return note("close"), close_requested = true, Result<void>{}; }
    Result<void> minimize() override { return note("minimize"), minimized = true, Result<void>{}; }
    Result<void> maximize() override { return maximized = true, Result<void>{}; }
    Result<void> unmaximize() override { return maximized = false, Result<void>{}; }
    Result<void> show() override { return note("show"), visible = true, Result<void>{}; }
    Result<void> hide() override { return note("hide"), visible = false, Result<void>{}; }
    // Like both hosts, bringing a window forward restores it when it is minimised.
    Result<void> set_focus() override { return note("focus"), focused = true, minimized = false, Result<void>{}; }
    Result<void> set_fullscreen(bool on) override { return fullscreen = on, Result<void>{}; }
    Result<void> set_decorations(bool on) override { return decorated = on, Result<void>{}; }
    Result<void> set_min_size(double w, double h) override {
        return min_width = w, min_height = h, Result<void>{};
    }
    // As a window manager does, a maximised window keeps the screen's size and place: a size or a
    // centring asked of it then is lost.
    Result<void> set_size(double w, double h) override {
        if (!maximized)
            width = w, height = h;
        return {};
    }
    Result<void> center() override { return centered = centered || !maximized, Result<void>{}; }
    Result<void> set_resizable(bool on) override { return resizable = on, Result<void>{}; }
    Result<void> set_maximizable(bool on) override { return maximizable = on, Result<void>{}; }
    [[nodiscard]] Result<bool> is_maximized() const override { return maximized; }
    [[nodiscard]] Result<bool> is_minimized() const override { return minimized; }
    [[nodiscard]] Result<bool> is_fullscreen() const override { return fullscreen; }

  private:
    void note(std::string_view operation) const {
        if (journal)
            journal->add(name + "." + std::string(operation));
    }
};

struct Emitted {
    std::string event;
    platform::Json payload;
    std::string target;  // empty: every window
};

class FakeShell final : public platform::Shell {
  public:
    FakeShell() {
        windows_["main"] = std::make_shared<FakeWindow>("main");
        windows_["main"]->journal = journal_;
    }

    void run_on_main(std::function<void()> fn) override { fn(); }
    [[nodiscard]] bool on_main_thread() const override { return true; }
    void emit(std::string_view event, const platform::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload, {}});
        journal_->add("emit " + std::string(event) + " " + payload.dump());
    }
    void emit_to(std::string_view label, std::string_view event, const platform::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload, std::string(label)});
        journal_->add("emit " + std::string(event) + " to " + std::string(label) + " " + payload.dump());
    }
    [[nodiscard]] std::shared_ptr<platform::Window> window(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second;
    }
    Result<std::shared_ptr<platform::Window>> create_window(const platform::WindowConfig& config) override {
        created.push_back(config);
        if (create_failure)
            return fail(*create_failure);
        auto w = std::make_shared<FakeWindow>(config.label);
        w->journal = journal_;
        journal_->add(config.label + ".create");
        windows_[config.label] = w;
        return w;
    }
    Result<void> open_url(std::string_view url) override {
        std::lock_guard lock(mutex_);
        opened_.emplace_back(url);
        return {};
    }
    void exit(int code) override {
        exit_code_ = code;
        if (on_exit)
            on_exit(code);
    }
    // Runs inside exit(), as a host whose event loop is out of reach runs its clean-up at once.
    std::function<void(int)> on_exit;

    [[nodiscard]] FakeWindow& main() { return *windows_["main"]; }
    [[nodiscard]] std::shared_ptr<FakeWindow> fake_window(const std::string& label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }
    // Every window asked for, in order, and the shell's text for a creation that fails.
    std::vector<platform::WindowConfig> created;
    std::optional<std::string> create_failure;
    [[nodiscard]] std::vector<Emitted> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    [[nodiscard]] std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    [[nodiscard]] std::optional<int> exit_code() const { return exit_code_; }
    [[nodiscard]] Journal& journal() { return *journal_; }

  private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
    std::vector<Emitted> events_;
    std::vector<std::string> opened_;
    std::optional<int> exit_code_;
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

// A responder whose answer a test can wait for.
class PromiseResponder final : public platform::Responder {
  public:
    struct Answer {
        bool ok = false;
        platform::Json value;
    };
    std::future<Answer> future() { return promise_.get_future(); }

  protected:
    void deliver(bool ok, platform::Json value) override { promise_.set_value({ok, std::move(value)}); }

  private:
    std::promise<Answer> promise_;
};

}  // namespace vtx::test
