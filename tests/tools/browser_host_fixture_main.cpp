// vtx_browser_host_fixture: the browser host with a command table of three commands and two tiny
// pages, for the browser tests of the bridge itself (windows, labels, events).
//
// It prints the host's announcement line {"url", "token"} and runs until SIGTERM or SIGINT, or until
// the main window closes. Commands:
//   open_window {label, page}          creates a window (its page served at the record's "url")
//   emit {event, payload[, to]}        emits to every window, or to the window `to` only
//   where {}                           answers the calling window's label
//
// With --launcher it is the launcher's own browser host instead (its pages and every command), with
// the pack consoles reachable without a game, for the console page's tests:
//   fixture_console_session {packId, packName, showConsole}   starts (or replaces) a console session
//   fixture_console_lines {packId, stream, lines}              appends the lines, one event each
//   fixture_open_console {packId}                              shows or creates the console window
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

#include "app/app.hpp"
#include "commands/dispatch.hpp"
#include "commands/launch_windows.hpp"
#include "commands/types.hpp"
#include "front/embedded_files.hpp"
#include "launch/console.hpp"
#include "platform/browser_host.hpp"

namespace {

using vtx::platform::Json;

std::string compress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

bool invoke(vtx::platform::Shell*& shell, vtx::platform::CommandCall call) {
    const Json* args = std::get_if<Json>(&call.args);
    auto& r = *call.responder;
    if (shell == nullptr || args == nullptr || !args->is_object())
        return false;
    if (call.name == "open_window") {
        vtx::platform::WindowConfig config;
        config.label = args->value("label", "");
        config.page = args->value("page", "index.html");
        auto made = shell->create_window(config);
        made ? r.resolve(nullptr) : r.reject(made.error().render());
    } else if (call.name == "emit") {
        std::string event = args->value("event", "");
        Json payload = args->value("payload", Json());
        if (args->contains("to"))
            shell->emit_to(args->value("to", ""), event, payload);
        else
            shell->emit(event, payload);
        r.resolve(nullptr);
    } else if (call.name == "where") {
        r.resolve(call.window_label);
    } else {
        return false;
    }
    return true;
}

// The console commands of the --launcher mode; false for any other name.
bool invoke_console(vtx::platform::Shell& shell, const vtx::platform::CommandCall& call) {
    const Json* args = std::get_if<Json>(&call.args);
    if (args == nullptr || !args->is_object())
        return false;
    auto& r = *call.responder;
    const std::string pack_id = args->value("packId", "");
    const vtx::launch::ConsoleSink console = vtx::commands::console_windows(shell);
    if (call.name == "fixture_console_session") {
        vtx::launch::start_console_session(console, pack_id, args->value("packName", ""),
                                           args->value("showConsole", false), false, true);
        r.resolve(nullptr);
    } else if (call.name == "fixture_console_lines") {
        const std::string stream = args->value("stream", "stdout");
        for (const auto& line : args->value("lines", Json::array()))
            vtx::launch::append_console_line(console, pack_id, stream, line.get<std::string>());
        r.resolve(nullptr);
    } else if (call.name == "fixture_open_console") {
        auto opened = vtx::launch::open_console_window(console, pack_id);
        opened ? r.resolve(nullptr) : r.reject(opened.error().render());
    } else {
        return false;
    }
    return true;
}

int run_launcher() {
    auto created = vtx::commands::AppState::create();
    if (!created)
        return 101;
    static const vtx::commands::AppState state = std::move(*created);
    vtx::commands::register_all_commands();
    vtx::platform::Handlers handlers = vtx::app::make_handlers(state);
    static vtx::platform::Shell* host = nullptr;
    handlers.setup = [setup = handlers.setup](vtx::platform::Shell& s) {
        host = &s;
        setup(s);
    };
    handlers.invoke = [invoke = handlers.invoke](vtx::platform::CommandCall call) {
        if (host != nullptr && invoke_console(*host, call))
            return true;
        return invoke(std::move(call));
    };
    vtx::platform::BrowserHostOptions options;
    options.pages = vtx::front::served_pages();
    const int code = vtx::platform::run_browser_host(options, std::move(handlers));
    vtx::app::stop_background_work();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--launcher") == 0)
        return run_launcher();
    const std::string page = "<!doctype html><html><head><title>fixture</title></head><body></body></html>";
    const std::string compressed = compress(page);
    vtx::platform::FileTable files({{"/index.html", compressed}, {"/console.html", compressed}});

    vtx::platform::Shell* shell = nullptr;
    vtx::platform::Handlers handlers{
        .invoke = [&shell](vtx::platform::CommandCall call) { return invoke(shell, std::move(call)); },
        .setup = [&shell](vtx::platform::Shell& s) { shell = &s; },
        .window_event =
            [](vtx::platform::Shell& s, const vtx::platform::WindowEvent& e) {
                if (e.kind == vtx::platform::WindowEventKind::CloseRequested && e.label == "main")
                    s.exit(0);
            },
        .run_event = {},
    };
    vtx::platform::BrowserHostOptions options;
    options.pages.files = &files;
    options.pages.content_security_policy = "default-src 'self'; script-src 'self' 'unsafe-inline'";
    return vtx::platform::run_browser_host(options, std::move(handlers));
}
