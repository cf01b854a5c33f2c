#include "app/app.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <system_error>
#include <vector>

#include <pthread.h>

#include "base/http.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "central/google_loopback.hpp"
#include "central/yggdrasil.hpp"
#include "commands/dispatch.hpp"
#include "commands/launch_windows.hpp"
#include "commands/types.hpp"
#include "config/central_url.hpp"
#include "config/paths.hpp"
#include "config/settings.hpp"
#include "front/app_context.hpp"
#include "front/embedded_files.hpp"
#include "game/instance_runtime.hpp"
#include "game/process_guard.hpp"
#include "launch/console.hpp"
#include "launch/discord_presence.hpp"
#include "launch/discord_worker.hpp"
#include "pack_updates/monitor.hpp"
#include "pack_updates/watcher.hpp"
#include "packs/catalogue_handoff.hpp"
#include "platform/browser_host.hpp"
#include "platform/gtk_host.hpp"
#include "platform/shell_relay.hpp"

namespace vtx::app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kAppLog = log::kStartup;
constexpr std::string_view kSeparator = "════════════════════════════════════════════════════════════════";

// The clean-up steps; each is harmless when repeated. Discord is cleared while the games still run.
void cleanup() {
    launch::shutdown_discord_presence();
    game::kill_all_instances();
    game::close_process_job();
}

void emit_minimized_state(platform::Shell& shell) {
    auto main = shell.window("main");
    bool minimized = main ? main->is_minimized().value_or(false) : false;
    shell.emit("vtx-window-minimized-changed", platform::Json(minimized));
}

std::string_view kind_name(platform::WindowEventKind kind) {
    switch (kind) {
        case platform::WindowEventKind::Resized:
            return "Resized";
        case platform::WindowEventKind::Moved:
            return "Moved";
        case platform::WindowEventKind::Focused:
            return "Focused(true)";
        case platform::WindowEventKind::Unfocused:
            return "Focused(false)";
        case platform::WindowEventKind::CloseRequested:
            return "CloseRequested";
        case platform::WindowEventKind::Destroyed:
            return "Destroyed";
    }
    return "?";
}

void report_fatal(std::string_view text, std::source_location where = std::source_location::current()) {
    const std::string file = fs::path(where.file_name()).filename().string();
    std::fprintf(stderr, "%.*s (%s:%u)\n", static_cast<int>(text.size()), text.data(), file.c_str(),
                 static_cast<unsigned>(where.line()));
}

// The application context is built on a thread of its own with a stack of 8 MiB, and start-up waits
// for it; nothing when the thread or the context fails (the reason is on the standard error stream).
std::optional<front::AppContext> build_context_on_thread() {
    struct Job {
        Result<front::AppContext> result = fail("no context was built");
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{8} * 1024 * 1024);
    pthread_t thread{};
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto& job = *static_cast<Job*>(data);
            pthread_setname_np(pthread_self(), "gen-app-context");
            try {
                job.result = front::build_app_context();
            } catch (const std::exception& e) {
                job.result = fail(e.what());
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        report_fatal(fmt::format("unable to create thread with 8MiB stack: {}", os_error_text(rc)));
        return std::nullopt;
    }
    pthread_join(thread, nullptr);
    if (!job.result) {
        report_fatal(fmt::format("the generated application context failed during creation: {}",
                                 job.result.error().render()));
        return std::nullopt;
    }
    return std::move(*job.result);
}

// The pack-update monitor and the game request watcher, once per process; they end with the
// runtime at shutdown.
void start_pack_update_tasks(platform::Shell& shell, const commands::AppState& state) {
    static std::once_flag once;
    std::call_once(once, [&] {
        const pack_updates::AppHandle app{.sinks = commands::launch_windows(shell), .http = state.http};
        runtime::spawn(pack_updates::monitor_pack_updates(app));
        runtime::spawn(pack_updates::watch_pack_bridges(app));
    });
}

}  // namespace

void setup_app(platform::Shell& shell, const commands::AppState& state) {
    const fs::path root = config::data_root();
    const fs::path folders[] = {
        root,
        config::instances_dir(),
        config::internal_dir(),
        config::versions_dir(),
        config::libraries_dir(),
        config::jars_dir(),
        config::assets_dir() / "indexes",
        config::assets_dir() / "objects",
    };
    bool all_ok = true;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!ec && !fs::is_directory(folder, ec))
            ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) {
            log::error(kAppLog, "Falha ao criar diretórios de dados: {}",
                       fmt::format("Falha ao criar {}: {}", folder.string(), os_error_text(ec)));
            all_ok = false;
            break;
        }
    }
    if (all_ok)
        log::info(kAppLog, "Diretórios de dados OK em {}", root.string());
    config::remove_interrupted_saves();
    // Every catalogue fetch hands its text to the Discord presence, which reads its own member.
    packs::set_catalogue_text_receiver(
        [](std::string_view text) { launch::start_discord_presence_update(text); });
    launch::load_discord_presence_cache();
    // Renews the stored session once in the background; nothing waits for it.
    central::start_bootstrap_session_refresh();
    start_pack_update_tasks(shell, state);
}

void on_window_event(platform::Shell& shell, const platform::WindowEvent& event) {
    using enum platform::WindowEventKind;
    switch (event.kind) {
        case Resized:
        case Focused:
        case Unfocused:
            if (event.label == "main")
                emit_minimized_state(shell);
            return;
        case CloseRequested:
            if (event.label != "main")
                return;
            log::info(kAppLog, "WindowEvent::CloseRequested (main) — cleanup final");
            cleanup();
            // A main-thread command still writing on the blocking pool (a skin imported, the active
            // textures saved) gets up to 200 ms to finish before the loop ends.
            (void)commands::wait_main_blocking_work(std::chrono::milliseconds(200));
            shell.exit(0);
            return;
        case Destroyed:
            if (event.label.size() >= 8 && event.label.starts_with("console-"))
                return;
            log::info(kAppLog, "WindowEvent::Destroyed ({})", event.label);
            return;
        case Moved:
            log::debug(kAppLog, "WindowEvent: {} ({})", kind_name(event.kind), event.label);
            return;
    }
}

void on_run_event(platform::Shell&, platform::RunEventKind event) {
    if (event == platform::RunEventKind::Exit) {
        stop_background_work();
        return;
    }
    if (event != platform::RunEventKind::ExitRequested)
        return;
    log::info(kAppLog, "Exit requested — matando processos filhos");
    cleanup();
}

void stop_background_work() {
    static std::once_flag once;
    std::call_once(once, [] {
        log::debug(kAppLog, "Encerrando: callbacks locais, tarefas, runtime e HTTP");
        central::stop_google_loopbacks();
        central::stop_session_tasks(std::chrono::seconds(1));
        commands::stop_tasks();
        launch::stop_output_readers();
        launch::stop_discord_worker();
        runtime::shutdown();
        http::shutdown();
    });
}

platform::Handlers make_handlers(const commands::AppState& state) {
    // Never destroyed: a task or listener may still hold it when the program ends. The list in
    // static storage keeps every relay reachable, so leak checkers do not report them.
    static auto* relays = new std::vector<platform::ShellRelay*>();
    auto* relay = relays->emplace_back(new platform::ShellRelay());
    return platform::Handlers{
        .invoke =
            [relay, &state](platform::CommandCall call) {
                return commands::invoke_handler(*relay, state, std::move(call));
            },
        .setup =
            [relay, &state](platform::Shell& host) {
                relay->attach(host);
                setup_app(*relay, state);
            },
        .window_event = [relay](platform::Shell&,
                                const platform::WindowEvent& event) { on_window_event(*relay, event); },
        .run_event =
            [relay](platform::Shell& host, platform::RunEventKind event) {
                on_run_event(host, event);
                if (event != platform::RunEventKind::Exit)
                    return;
                // Whatever still runs (a blocking job that outlived the wait) now reaches nothing.
                if (!relay->detach())
                    log::warn(kAppLog, "Uma chamada ao shell não terminou antes do encerramento");
            },
        // A task command runs on the task runtime whichever thread lets its call in.
        .needs_no_main_thread =
            [](std::string_view name) {
                const commands::CommandSpec* spec = commands::find_command(name);
                return spec != nullptr && spec->kind == commands::Kind::Task;
            },
    };
}

int app_main(std::span<char*> argv) {
    bool browser_host = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (std::strcmp(argv[i], "--browser-host") == 0)
            browser_host = true;
    }

    log::init_logging(config::logs_dir());
    log::info(kAppLog, "{}", kSeparator);
    log::info(kAppLog, "Vantorix v{} — inicializando (build={})", VTX_VERSION, "client");
    // The address is resolved for this line only when the line is written.
    if (log::enabled(kAppLog, spdlog::level::info))
        log::info(kAppLog, "Central API: {}", config::central_base_url());
    log::info(kAppLog, "{}", kSeparator);

    auto created = commands::AppState::create();
    if (!created) {
        report_fatal(created.error().render());
        return 101;
    }
    static const commands::AppState state = std::move(*created);
    commands::register_all_commands();
    platform::Handlers handlers = make_handlers(state);

    static const std::optional<front::AppContext> context = build_context_on_thread();
    if (!context)
        return 101;

    int code = 101;
    if (browser_host) {
        platform::BrowserHostOptions options;
        options.pages = front::served_pages();
        code = platform::run_browser_host(options, std::move(handlers));
    } else {
        platform::GtkHostOptions options;
        options.main_window = context->main_window;
        options.pages = front::served_pages();
        options.pages.files = context->files;
        options.app_identifier = std::string(front::kAppIdentifier);
        options.icon = context->icon;
        options.dark_controls = true;
        code = platform::run_gtk_host(options, std::move(handlers));
    }
    // The host stopped the background work on its exit event; this covers a host that never ran.
    stop_background_work();
    log::logger(kAppLog)->flush();
    return code;
}

}  // namespace vtx::app
