// Window and shell commands: all run on the main thread and act on the calling window.
#include "commands/window.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "commands/dispatch.hpp"
#include "config/central_url.hpp"
#include "config/paths.hpp"
#include "packs/pack_config.hpp"

namespace vtx::commands {
namespace {

std::shared_ptr<platform::Window> calling_window(Invocation& inv) {
    return inv.shell.window(inv.window_label);
}

// Runs `fn` on the calling window when it exists; failures are ignored, the answer is null.
template <class Fn>
Answer with_window(Invocation& inv, Fn fn) {
    if (auto w = calling_window(inv))
        fn(*w);
    return Json(nullptr);
}

}  // namespace

platform::WindowConfig side_window_config(std::string label,
                                          std::string page,
                                          std::string title,
                                          double width,
                                          double height,
                                          double min_width,
                                          double min_height) {
    platform::WindowConfig config;
    config.label = std::move(label);
    config.page = std::move(page);
    config.title = std::move(title);
    config.width = width;
    config.height = height;
    config.min_width = min_width;
    config.min_height = min_height;
    config.resizable = true;
    config.center = true;
    config.decorations = false;
    config.background = 0x0A0D12;  // the pages' own background
    return config;
}

Result<void> open_config_editor_window(platform::Shell& shell,
                                       std::string_view pack_id,
                                       std::string_view file_name,
                                       bool repo) {
    if (auto id = config::check_pack_id(pack_id); !id)
        return fail(id.error());
    // Looking for the window and creating it is one step: two requests at once make one window.
    static std::mutex opening;
    std::lock_guard lock(opening);
    if (auto existing = shell.window(packs::kConfigEditorLabel)) {
        // Bringing a window forward restores it when it is minimised. Failures here change nothing
        // the page could act on, so they are not reported.
        (void)existing->show();
        (void)existing->set_focus();
        shell.emit_to(packs::kConfigEditorLabel, packs::kOpenConfigFileEvent,
                      platform::Json{{"pack_id", pack_id}, {"file_name", file_name}, {"repo", repo}});
        return {};
    }
    const platform::WindowConfig config = side_window_config(
        std::string(packs::kConfigEditorLabel), packs::config_editor_address(pack_id, file_name, repo),
        "Editor de Configuração", 900, 600, 600, 400);
    if (auto made = shell.create_window(config); !made)
        return failf("Falha ao criar janela do editor: {}", made.error().render());
    return {};
}

void apply_window_size(platform::Window& w,
                       double width,
                       double height,
                       bool center,
                       std::optional<bool> resizable,
                       std::optional<bool> maximizable) {
    (void)w.set_min_size(std::min(width, 960.0), std::min(height, 600.0));
    bool maximized = w.is_maximized().value_or(false);
    // A state that may not be maximised (the sign-in screen, the update gate) leaves a maximised
    // window first: kept maximised, it would stay screen-sized with nothing to restore it, its
    // fixed-size page partly out of reach.
    if (maximized && maximizable == false) {
        (void)w.unmaximize();
        maximized = false;
    }
    if (!maximized) {
        (void)w.set_size(width, height);
        if (center)
            (void)w.center();
    }
    if (resizable)
        (void)w.set_resizable(*resizable);
    if (maximizable)
        (void)w.set_maximizable(*maximizable);
}

void register_window_commands() {
    on_main("launcher_update_auto_install_allowed", [](Invocation&) -> Answer { return Json(true); });
    on_main("get_central_url", [](Invocation&) -> Answer { return Json(config::central_base_url()); });
    on_main("get_build_profile", [](Invocation&) -> Answer { return Json(kBuildProfile); });
    on_main("open_url", [](Invocation& inv, std::string url) -> Answer {
        // Only http, https, mailto and tel reach the default handler; anything else is refused there.
        if (auto opened = inv.shell.open_url(url); !opened) {
            log::warn(log::kStartup, "Endereço não aberto: {}", opened.error().render());
        }
        return Json(nullptr);
    });
    on_main("close_window",
            [](Invocation& inv) { return with_window(inv, [](auto& w) { (void)w.close(); }); });
    on_main("minimize_window", [](Invocation& inv) {
        return with_window(inv, [](auto& w) {
            if (auto r = w.minimize(); !r)
                log::error(log::kStartup, "Erro ao minimizar: {}", r.error().render());
        });
    });
    on_main("maximize_window", [](Invocation& inv) {
        return with_window(inv, [](auto& w) {
            if (w.is_maximized().value_or(false)) {
                (void)w.unmaximize();
            } else {
                (void)w.maximize();
            }
        });
    });
    on_main("hide_window", [](Invocation& inv) { return with_window(inv, [](auto& w) { (void)w.hide(); }); });
    on_main("toggle_fullscreen", [](Invocation& inv) {
        return with_window(inv, [](auto& w) {
            if (!w.is_fullscreen().value_or(false)) {
                (void)w.set_decorations(true);
                (void)w.set_fullscreen(true);
            } else {
                (void)w.set_fullscreen(false);
                (void)w.set_decorations(false);
            }
        });
    });
    on_main("resize_window", [](Invocation& inv, double width, double height, bool center,
                                std::optional<bool> resizable, std::optional<bool> maximizable) {
        return with_window(
            inv, [&](auto& w) { apply_window_size(w, width, height, center, resizable, maximizable); });
    });
    on_main("toggle_devtools",
            [](Invocation&) -> Answer { return reject_text("DevTools não disponível neste build."); });
}

}  // namespace vtx::commands
