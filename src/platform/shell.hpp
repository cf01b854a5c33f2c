// The desktop shell as the rest of the program sees it: windows with web views, the command bridge
// from the pages, events to the pages, the main thread and links. Two hosts implement it: the
// GTK/WebKit window and the headless browser host used by tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace vtx::platform {

using Json = nlohmann::ordered_json;

// The one-shot answer channel of a page call. The first answer settles the page's promise; later
// ones are ignored.
class Responder {
  public:
    virtual ~Responder() = default;
    void resolve(Json value) {
        if (!answered_.exchange(true))
            deliver(true, std::move(value));
    }
    void reject(Json value) {
        if (!answered_.exchange(true))
            deliver(false, std::move(value));
    }
    [[nodiscard]] bool answered() const noexcept { return answered_.load(); }

  protected:
    virtual void deliver(bool ok, Json value) = 0;

  private:
    std::atomic<bool> answered_{false};
};

// One call of a command from a page, as the bridge hands it over.
struct CommandCall {
    std::string name;
    // The page's arguments: normally a JSON object with camelCase keys, or a raw byte body.
    std::variant<Json, std::vector<std::uint8_t>> args;
    std::shared_ptr<Responder> responder;
    // Label of the calling page's window.
    std::string window_label;
};

struct WindowConfig {
    std::string label;
    std::string page = "index.html";  // path in the embedded files
    std::string title = "Vantorix";
    double width = 380;
    double height = 420;
    double min_width = 360;
    double min_height = 300;
    bool decorations = false;
    bool resizable = true;
    bool maximizable = true;
    bool center = true;
    bool visible = true;
    // The colour (0xRRGGBB) the window and its web view show until the page paints its own, so
    // that no frame of another colour comes first; none: the toolkit's.
    std::optional<std::uint32_t> background;
};

class Window {
  public:
    virtual ~Window() = default;
    [[nodiscard]] virtual std::string label() const = 0;
    // Asks the window to close, as the user's close button does (a close-requested event follows).
    virtual Result<void> close() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> set_fullscreen(bool on) = 0;
    virtual Result<void> set_decorations(bool on) = 0;
    virtual Result<void> set_min_size(double width, double height) = 0;
    virtual Result<void> set_size(double width, double height) = 0;
    virtual Result<void> center() = 0;
    virtual Result<void> set_resizable(bool on) = 0;
    virtual Result<void> set_maximizable(bool on) = 0;
    [[nodiscard]] virtual Result<bool> is_maximized() const = 0;
    [[nodiscard]] virtual Result<bool> is_minimized() const = 0;
    [[nodiscard]] virtual Result<bool> is_fullscreen() const = 0;
};

enum class WindowEventKind { Resized, Moved, Focused, Unfocused, CloseRequested, Destroyed };

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

enum class RunEventKind { Ready, ExitRequested, Exit };

class Shell {
  public:
    virtual ~Shell() = default;
    // Runs `fn` on the main thread (at once when already there, else queued).
    virtual void run_on_main(std::function<void()> fn) = 0;
    [[nodiscard]] virtual bool on_main_thread() const = 0;
    // Sends an event to every window, or to the windows with one label.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
    [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) = 0;
    virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) = 0;
    // Opens an address with the desktop's default handler (only http, https, mailto and tel).
    virtual Result<void> open_url(std::string_view url) = 0;
    // Ends the event loop; run() then returns `code`.
    virtual void exit(int code) = 0;
};

// What start-up registers with a host.
struct Handlers {
    // Gets every call of one of the program's own commands; false when no command has the name.
    std::function<bool(CommandCall)> invoke;
    std::function<void(Shell&)> setup;
    std::function<void(Shell&, const WindowEvent&)> window_event;
    std::function<void(Shell&, RunEventKind)> run_event;
    // Whether the body of the command `name` does without the main thread, so that a host may let
    // its call in on whichever thread the call arrived. Unset, or false for a name: the call is
    // handed to the main thread.
    std::function<bool(std::string_view name)> needs_no_main_thread;
};

// How both hosts let a page's call in. The shell's own commands ("plugin:…") are none of the
// program's and none is offered, so they are refused here without reaching `handlers.invoke`; a
// call that throws is logged under `log_target` and answered "command {name} failed: {what}"; a
// name no command has is answered "Command {name} not found".
void admit_call(const Handlers& handlers, CommandCall call, std::string_view log_target);

// The longest address open_url takes: links are short, and what a host keeps of them must stay
// small. Both hosts refuse a longer one before they look at it.
inline constexpr std::size_t kMaxOpenUrlBytes = 8 * 1024;

// Fails with "Endereço longo demais para abrir: {size} bytes (o limite é 8192)." when `url` is longer
// than kMaxOpenUrlBytes.
[[nodiscard]] Result<void> check_url_size(std::string_view url);

}  // namespace vtx::platform
