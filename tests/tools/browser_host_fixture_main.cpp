// vtx_browser_host_fixture: the browser host with a command table of three commands and two tiny
// pages, for the browser tests of the bridge itself (windows, labels, events).
//
// It prints the host's announcement line {"url", "token"} and runs until SIGTERM or SIGINT, or until
// the main window closes. Commands:
//   open_window {label, page}          creates a window (its page served at the record's "url")
//   emit {event, payload[, to]}        emits to every window, or to the window `to` only
//   where {}                           answers the calling window's label
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>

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

}  // namespace

int main() {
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
