/*
 * Runs a desktop shell on GTK and WebKit: pages come from a file table over an own URI scheme,
 * page calls go to the application's handlers, and answers and events return as scripts. GTK work
 * belongs to one main thread, and other threads hand it closures through a locked queue that a
 * GLib source drains. The host is started, run and torn down in that order. GLib and WebKit
 * callbacks hold raw pointers to it, so it has to outlive them, while open calls hold it and their
 * window weakly.
 */
#include "platform/gtk_host.hpp"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <glib-unix.h>
#include <libsoup/soup.h>

#include "base/log.hpp"
#include "base/random.hpp"
#include "platform/gtk_window.hpp"
#include "platform/opener.hpp"

namespace vtx::platform {

namespace gtk {

namespace {

// One of 62 letters and digits carries about 5.95 bits, and 43 x 5.95 is about 256.
constexpr std::size_t kKeyLength = 43;  // about 256 bits of letters and digits

// Work handed to the main thread from other threads, run in the order it was queued.
struct MainQueue {
    // Guards the three fields below.
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    // True from adding the GLib source until the drain takes the tasks, so a burst of posts shares
    // one source.
    bool scheduled = false;
    // Set once and not cleared again: a closed queue refuses all later work.
    bool closed = false;
};

// Takes the whole batch under the lock and runs it without, so a task may post more work without
// deadlock. That work goes into the emptied queue and gets a new source, so other events can run
// in between.
gboolean drain_main_queue(gpointer data) {
    auto& queue = **static_cast<std::shared_ptr<MainQueue>*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(queue.mutex);
        batch.swap(queue.tasks);
        queue.scheduled = false;
    }
    for (auto& task : batch) {
        // An exception must not unwind through GLib's C frames. Catching it per task also lets the
        // rest of the batch run.
        try {
            task();
        } catch (const std::exception& e) {
            log::error(kGtkHostLog, "main-thread task failed: {}", e.what());
        } catch (...) {
            log::error(kGtkHostLog, "main-thread task failed");
        }
    }
    return G_SOURCE_REMOVE;
}

// False when the loop has ended and nothing runs on the main thread any more.
bool post_to_main(const std::shared_ptr<MainQueue>& queue, std::function<void()> fn) {
    // One lock covers the test of `closed` and the push, so no task can slip in after the queue
    // has been closed and emptied.
    std::lock_guard lock(queue->mutex);
    if (queue->closed)
        return false;
    queue->tasks.push_back(std::move(fn));
    if (queue->scheduled)
        return true;
    queue->scheduled = true;
    // The source owns its own shared pointer to the queue, freed by the destroy callback when the
    // source goes, so the queue outlives a host that ends first.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, new std::shared_ptr<MainQueue>(queue),
                    [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
    return true;
}

class Host;

// The answer channel of one page call: the answer goes back to the calling page on the main thread.
class BridgeResponder final : public Responder {
  public:
    BridgeResponder(std::weak_ptr<Host> host, std::weak_ptr<HostWindow> window, std::uint64_t page, Json id)
        : host_(std::move(host)), window_(std::move(window)), page_(page), id_(std::move(id)) {}
    // The rejection has to happen here, not in the base destructor: there the object is no longer
    // a BridgeResponder and this class's deliver() could not be reached.
    ~BridgeResponder() override {
        // A call dropped without an answer would leave the page waiting for ever.
        if (!answered())
            reject("the command ended without an answer");
    }

  protected:
    // Defined after Host, whose complete type it needs.
    void deliver(bool ok, Json value) override;

  private:
    // Weak, so a slow command keeps neither the host nor a closed window alive.
    std::weak_ptr<Host> host_;
    std::weak_ptr<HostWindow> window_;
    std::uint64_t page_;
    Json id_;
};

// Must be owned by a shared_ptr, since tasks and windows take shared or weak references from it.
// The destructor does not close the windows explicitly; teardown() does, and run() ends with it.
class Host final : public WindowOwner, public std::enable_shared_from_this<Host> {
  public:
    Host(GtkHostOptions options, Handlers handlers)
        : options_(std::move(options)), handlers_(std::move(handlers)) {
        // The label must be settled before start(): create_window() refuses an empty one, and
        // on_signal() looks the main window up by it.
        if (options_.main_window.label.empty())
            options_.main_window.label = "main";
    }

    ~Host() override = default;

    // The web context and the main window; the loop has not started yet.
    Result<void> start() {
        // Comes first because create_window() below compares against it. Without it the call would
        // count as coming from another thread and wait for a loop that is not running yet.
        main_thread_.store(std::this_thread::get_id());
        std::string data_dir;
        std::string cache_dir;
        // With a web_data_dir of "/tmp/p" the folders are "/tmp/p/data" and "/tmp/p/cache"; with
        // none, they are the user's data and cache folders, each extended by the application
        // identifier.
        if (options_.web_data_dir.empty()) {
            data_dir = (std::filesystem::path(g_get_user_data_dir()) / options_.app_identifier).string();
            cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / options_.app_identifier).string();
        } else {
            data_dir = (options_.web_data_dir / "data").string();
            cache_dir = (options_.web_data_dir / "cache").string();
        }
        GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
            "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
        context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
        if (!context_)
            return fail("cannot create the web context");
        const std::string scheme(kOwnScheme);
        // The handler gets a raw pointer to this host, so the context must be released before the
        // host goes. It is registered before any window exists.
        webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), on_scheme_request, this,
                                               nullptr);
        // A secure context, like https pages, that the pages may fetch from.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

        loop_.reset(g_main_loop_new(nullptr, FALSE));
        // GLib dispatches these handlers from the main loop, not inside the signal itself, so
        // on_signal() may lock and log.
        if (options_.handle_signals) {
            sigint_ = g_unix_signal_add(SIGINT, on_signal, this);
            sigterm_ = g_unix_signal_add(SIGTERM, on_signal, this);
        }
        if (auto main = create_window(options_.main_window); !main)
            return fail(main.error());
        return {};
    }

    int run() {
        if (handlers_.setup)
            handlers_.setup(*this);
        if (handlers_.run_event)
            handlers_.run_event(*this, RunEventKind::Ready);
        // An exit asked for during setup quits from an idle callback, so it is not lost here.
        g_main_loop_run(loop_.get());
        // Nothing runs on the main thread any more: work handed to it from now on is dropped at
        // once, so that no thread waits for it while the exit handler stops the background work.
        close_main_queue();
        // The exit handler runs with the queue closed but the context and loop still held; they
        // are released afterwards.
        if (handlers_.run_event)
            handlers_.run_event(*this, RunEventKind::Exit);
        teardown();
        return exit_code_;
    }

    // ---- Shell ----

    void run_on_main(std::function<void()> fn) override {
        // On the main thread the work runs before this returns, ahead of tasks already queued.
        // From elsewhere it only gets queued, and is dropped silently once the queue is closed.
        if (on_main_thread()) {
            fn();
        } else {
            post_to_main(queue_, std::move(fn));
        }
    }

    [[nodiscard]] bool on_main_thread() const override {
        return main_thread_.load() == std::this_thread::get_id();
    }

    void emit(std::string_view event, const Json& payload) override {
        send_event(std::nullopt, event, payload);
    }

    void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        send_event(std::string(label), event, payload);
    }

    [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) override { return find(label); }

    // Off the main thread the caller waits until the main thread has made the window.
    Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override {
        // The queued task calls this same function on the main thread, where it takes the path
        // below, so the checks and the building exist once.
        if (!on_main_thread()) {
            auto done = std::make_shared<std::promise<Result<std::shared_ptr<Window>>>>();
            auto result = done->get_future();
            bool queued = post_to_main(queue_, [self = shared_from_this(), config, done] {
                done->set_value(self->create_window(config));
            });
            try {
                if (queued)
                    return result.get();
            } catch (const std::future_error&) {
                // The loop ended with the request still queued.
            }
            return failf("the window {} was not created: the application is closing", config.label);
        }
        if (config.label.empty())
            return fail("a window needs a label");
        // Refused from the moment an exit is requested, even though the loop still turns until the
        // quitting callback runs.
        if (exit_requested_)
            return failf("the window {} was not created: the application is closing", config.label);
        // Labels address events and lookups, so they must be unique. The lock is not held from
        // here to the insertion; the two agree because windows are added on the main thread alone.
        if (find(config.label))
            return failf("a window labelled {} already exists", config.label);
        auto key = random::random_token(kKeyLength);
        if (!key)
            return fail(key.error().context("cannot create the page key"));
        auto w =
            std::make_shared<HostWindow>(weak_from_this(), config.label, std::move(*key), config.maximizable);
        // Only a window that was built enters the list, so find() and snapshot() do not return a
        // half-made one.
        if (auto built = w->build(context_.get(), config, options_.icon); !built)
            return fail(built.error());
        {
            std::lock_guard lock(windows_mutex_);
            windows_.push_back(w);
        }
        return std::shared_ptr<Window>(w);
    }

    Result<void> open_url(std::string_view url) override {
        // The length is checked before the pattern sees the address. Without a link_allowed
        // function every address is refused, even an https one.
        if (auto too_long = check_url_size(url); !too_long)
            return too_long;
        // The application's link pattern decides: http, https, mailto and tel addresses only.
        if (!options_.pages.link_allowed || !options_.pages.link_allowed(url))
            return failf("refused to open {}: only http, https, mailto and tel addresses open", url);
        return options_.open_link ? options_.open_link(url) : open_with_default_handler(url);
    }

    void exit(int code) override {
        // The captured shared pointer keeps the host alive until the task has run or been dropped.
        run_on_main([self = shared_from_this(), code] { self->request_exit(code); });
    }

    // ---- used by the windows (main thread) ----

    void deliver(const std::string& label, WindowEventKind kind) override {
        if (handlers_.window_event)
            handlers_.window_event(*this, WindowEvent{label, kind});
    }

    // The erase may release the last owner of `gone`, so it must not be used after it. The exit is
    // requested outside the lock because its handler may call window(), which takes the same
    // mutex.
    void window_gone(const HostWindow& gone) override {
        bool none_left;
        {
            std::lock_guard lock(windows_mutex_);
            std::erase_if(windows_, [&](const auto& w) { return w.get() == &gone; });
            none_left = windows_.empty();
        }
        // The last window gone ends the application, as on a desktop.
        if (none_left)
            request_exit(0);
    }

    void handle_call(HostWindow& window,
                     std::uint64_t page,
                     Json id,
                     std::string name,
                     std::variant<Json, std::vector<std::uint8_t>> args) override {
        // The page number and id travel with the responder, so the answer can be matched to its
        // call. If the call is dropped on the way, the responder's destructor rejects it.
        auto responder =
            std::make_shared<BridgeResponder>(weak_from_this(), window.weak_from_this(), page, std::move(id));
        admit_call(handlers_,
                   CommandCall{std::move(name), std::move(args), std::move(responder), window.label()},
                   kGtkHostLog);
    }

    void follow_link(std::string_view url) override {
        // The same link pattern as in open_url() applies, but no caller waits for a result, so a
        // refusal or failure is only logged.
        if (!options_.pages.link_allowed || !options_.pages.link_allowed(url)) {
            log::info(kGtkHostLog, "Link não aberto (não permitido): {}", url);
            return;
        }
        auto opened = options_.open_link ? options_.open_link(url) : open_with_default_handler(url);
        if (!opened)
            log::warn(kGtkHostLog, "Falha ao abrir {}: {}", url, opened.error().render());
    }

  private:
    // Returns a shared pointer, so the window stays valid for the caller even if it leaves the
    // list once the lock is released.
    std::shared_ptr<HostWindow> find(std::string_view label) {
        std::lock_guard lock(windows_mutex_);
        for (const auto& w : windows_) {
            if (w->label() == label)
                return w;
        }
        return nullptr;
    }

    // A copy for loops that call into windows: destroying one may re-enter window_gone(), which
    // locks the mutex and changes the list.
    std::vector<std::shared_ptr<HostWindow>> snapshot() {
        std::lock_guard lock(windows_mutex_);
        return windows_;
    }

    void send_event(std::optional<std::string> label, std::string_view event, const Json& payload) {
        // Event "saved" with payload 3 ends in __emit("saved",3). Writing the name as JSON quotes
        // and escapes it, and the "&&" makes the script do nothing in a page without the bridge.
        // The text is built on the calling thread, so `payload` need not outlive the call.
        std::string script = fmt::format("window.__VTX_BRIDGE__&&window.__VTX_BRIDGE__.__emit({},{});",
                                         to_text(Json(std::string(event))), to_text(payload));
        run_on_main([self = shared_from_this(), label = std::move(label), script = std::move(script)] {
            // The receivers are chosen when the task runs, so a window opened after the event was
            // queued can still get it.
            for (const auto& w : self->snapshot()) {
                if (label && w->label() != *label)
                    continue;
                w->run_script(script);
            }
        });
    }

    // The first request wins: after exit(2), the 0 asked for when the last window goes is ignored.
    // The flag is set before the handler runs, so an exit requested from inside it returns at
    // once.
    void request_exit(int code) {
        if (exit_requested_)
            return;
        exit_requested_ = true;
        exit_code_ = code;
        if (handlers_.run_event)
            handlers_.run_event(*this, RunEventKind::ExitRequested);
        // Windows still open go with the application; what is queued before this still runs.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* host = static_cast<Host*>(data);
                for (const auto& w : host->snapshot())
                    w->destroy_now();
                g_main_loop_quit(host->loop_.get());
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

  public:
    // Everything GTK of this host goes here, on the main thread: whatever holds the host later
    // (an answer still owed, a thread that kept the shell) touches no GTK object.
    void teardown() {
        // Also works after a start() that failed halfway: the list may be empty, the signal ids
        // zero and the context and loop null. Windows go before the context they were built with.
        for (const auto& w : snapshot())
            w->destroy_now();
        {
            std::lock_guard lock(windows_mutex_);
            windows_.clear();
        }
        close_main_queue();
        // Zero is no valid GLib source id and stands for a handler that was not installed.
        if (sigint_ != 0)
            g_source_remove(sigint_);
        if (sigterm_ != 0)
            g_source_remove(sigterm_);
        sigint_ = sigterm_ = 0;
        context_.reset();
        loop_.reset();
        // An empty id matches no running thread, so later run_on_main() calls go to the closed
        // queue and are dropped instead of running inline.
        main_thread_.store(std::thread::id{});
    }

  private:
    void close_main_queue() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(queue_->mutex);
            queue_->closed = true;
            dropped.swap(queue_->tasks);
        }
        // Destroyed outside the lock: a dropped task may hold what posts to the queue.
    }

    static gboolean on_signal(gpointer data) {
        auto* host = static_cast<Host*>(data);
        log::info(kGtkHostLog, "Sinal de término recebido — fechando a janela principal");
        // The signal goes through the main window's own close(); an exit is requested directly
        // only when that window is gone.
        if (auto main = host->find(host->options_.main_window.label)) {
            (void)main->close();
        } else {
            host->request_exit(0);
        }
        // Keeps the source installed, so a further signal is handled too and the stored id stays
        // valid for teardown().
        return G_SOURCE_CONTINUE;
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* host = static_cast<Host*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        std::string_view target = uri != nullptr ? uri : "";
        const ServedPages& pages = host->options_.pages;
        Result<Asset> asset = pages.files != nullptr ? resolve_asset(*pages.files, target, kOwnOrigin,
                                                                     pages.content_security_policy)
                                                     : Result<Asset>(fail("no pages to serve"));
        if (!asset) {
            GError* error =
                g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().render().c_str());
            // WebKit copies the error, so it is freed here.
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // The content moves to a heap string that the GBytes frees with its last reference, so
        // WebKit can read it after this function returns, without a second copy.
        auto* bytes = new std::string(std::move(asset->bytes));
        GBytes* body = g_bytes_new_with_free_func(
            bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
        auto length = static_cast<gint64>(g_bytes_get_size(body));
        // The stream holds its own reference to the bytes, so this one can go once the length has
        // been read.
        g_bytes_unref(body);
        GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
        webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
        webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : asset->headers)
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    GtkHostOptions options_;
    Handlers handlers_;
    // Atomic because any thread may compare itself with it while start() or teardown() writes it.
    std::atomic<std::thread::id> main_thread_{};
    std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();

    mutable std::mutex windows_mutex_;
    std::vector<std::shared_ptr<HostWindow>> windows_;  // in creation order

    // Main thread only.
    GObjectPtr<WebKitWebContext> context_;
    std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop_{nullptr, &g_main_loop_unref};
    guint sigint_ = 0;
    guint sigterm_ = 0;
    bool exit_requested_ = false;
    int exit_code_ = 0;
};

void BridgeResponder::deliver(bool ok, Json value) {
    auto host = host_.lock();
    if (!host)
        return;
    // The script is made now and the task captures copies, not `this`: the responder may be in its
    // destructor and gone before the task runs.
    host->run_on_main([window = window_, page = page_, script = HostWindow::answer_script(id_, ok, value)] {
        if (auto w = window.lock())
            w->answer(page, script);
    });
}

}  // namespace

}  // namespace gtk

int run_gtk_host(const GtkHostOptions& options, Handlers handlers) {
    // Unlike gtk_init(), this returns false without a display instead of ending the process, so
    // the caller gets exit code 101.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cerr << "Não foi possível abrir a janela: nenhuma tela disponível (DISPLAY não definido?)\n";
        return 101;
    }
    if (options.dark_controls)
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // This shared pointer lasts until run() returns, which keeps the raw host pointers in the
    // callbacks valid while the loop runs.
    auto host = std::make_shared<gtk::Host>(options, std::move(handlers));
    if (auto started = host->start(); !started) {
        host->teardown();
        std::cerr << "Falha ao criar a janela principal: " << started.error().render() << '\n';
        return 101;
    }
    return host->run();
}

}  // namespace vtx::platform
