/*
 * Keeps the Minecraft game session usable: it checks and renews the game tokens, stores them with
 * the account session and publishes them in a token file. A launch, a bootstrap pass and a
 * keep-alive loop all go through the same check-then-renew step. Background tasks each run on a
 * strand of their own and are listed in one mutex-guarded registry, through which a stop reaches
 * them. Since a sign-in or sign-out can happen during any wait, results are stored and published
 * only after a comparison with the session they started from. Blocking file work is moved off the
 * coroutines.
 */
#include "central/yggdrasil.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/atomic_file.hpp"
#include "base/http.hpp"
#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "central/door.hpp"
#include "central/error.hpp"
#include "config/central_url.hpp"
#include "config/paths.hpp"

namespace vtx::central {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kMinecraftExpired = "Sessao Minecraft expirada. Saia e entre novamente.";
constexpr std::string_view kNoGameSession = "Sessao Yggdrasil ausente.";
constexpr std::string_view kSignInBeforePlaying = "Faca login antes de jogar.";

// ---- running the background tasks ---------------------------------------------------------------

// What a stop reaches in a running background task. The timer is touched only on the strand the
// task runs on, so a stop posts its cancellation there.
struct TaskControl {
    // The timer is built from the strand, so `strand` must stay declared before `timer`: members
    // are initialised in declaration order.
    explicit TaskControl(asio::any_io_executor executor)
        : strand(asio::make_strand(std::move(executor))), timer(strand) {}

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;
    // Raised by a stop; also the cancel flag of the task's requests.
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);

    [[nodiscard]] bool stopped() const { return stopping->load(); }
};

// The registry of live background tasks. `mutex` guards `running` and `keepalive`; `changed` is
// signalled when a task leaves, which is what a stop waits for.
struct Tasks {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<TaskControl>> running;
    std::shared_ptr<TaskControl> keepalive;  // set while the keep-alive runs
};

Tasks& tasks() {
    static Tasks* t = new Tasks();  // a task may still end while static destructors run
    return *t;
}

// Waits `period` unless a stop comes first; false when the task is to end.
asio::awaitable<bool> pause(TaskControl& control, std::chrono::milliseconds period) {
    // No wake-up is lost here. A stop raises the flag before it posts the cancellation, and the
    // strand runs that only once this coroutine is suspended: a cancellation that ran earlier is
    // seen by this test, a later one finds the timer already waiting.
    if (control.stopped())
        co_return false;
    control.timer.expires_after(period);
    // A cancelled wait reports its error into `ec` instead of throwing. The code is not looked at,
    // because the flag alone says whether the task goes on.
    boost::system::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    co_await control.timer.async_wait(token);
    co_return !control.stopped();
}

using TaskBody = std::function<asio::awaitable<void>(std::shared_ptr<TaskControl>)>;

// Registers a task and starts it on its own strand. A second keep-alive gets null and is not
// started, since the test and the claim of the slot happen under one lock. Registration comes
// before the spawn, so the completion handler finds the entry even if the body ends at once.
std::shared_ptr<TaskControl> spawn_task(const TaskBody& body, bool is_keepalive) {
    auto control = std::make_shared<TaskControl>(runtime::executor());
    Tasks& t = tasks();
    {
        std::lock_guard lock(t.mutex);
        if (is_keepalive) {
            if (t.keepalive)
                return nullptr;
            t.keepalive = control;
        }
        t.running.push_back(control);
    }
    // Runs when the body has finished, normally or by exception. An exception is logged and goes
    // no further; in both cases the entry is removed, the keep-alive slot is freed if this task
    // held it, and waiting stops are woken.
    auto ended = [control](std::exception_ptr error) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                log::warn(kRefreshTarget, "Tarefa de sessao terminou com erro: {}", e.what());
            } catch (...) {
                log::warn(kRefreshTarget, "Tarefa de sessao terminou com erro desconhecido");
            }
        }
        Tasks& t = tasks();
        std::lock_guard lock(t.mutex);
        std::erase(t.running, control);
        if (t.keepalive == control)
            t.keepalive.reset();
        t.changed.notify_all();
    };
    asio::co_spawn(control->strand, body(control), std::move(ended));
    return control;
}

// ---- the game-session requests ------------------------------------------------------------------

struct RequestOptions {
    std::shared_ptr<std::atomic<bool>> cancel;  // a background task's stop flag
};

struct GameTokens {
    std::string accessToken;
    std::string clientToken;
};
struct GameRefresh {
    std::string accessToken;
    std::string clientToken;
    json::Value selectedProfile;
};

}  // namespace
}  // namespace vtx::central

template <>
struct vtx::json::Record<vtx::central::GameTokens> {
    using T = vtx::central::GameTokens;
    static constexpr std::string_view name = "GameTokens";
    static constexpr auto fields = std::make_tuple(json::field("accessToken", &T::accessToken),
                                                   json::field("clientToken", &T::clientToken));
};
template <>
struct vtx::json::Record<vtx::central::GameRefresh> {
    using T = vtx::central::GameRefresh;
    static constexpr std::string_view name = "GameRefresh";
    // A null profile is sent as null.
    static constexpr auto fields =
        std::make_tuple(json::field("accessToken", &T::accessToken),
                        json::field("clientToken", &T::clientToken),
                        json::field("selectedProfile", &T::selectedProfile, json::WhenNone::Null));
};

namespace vtx::central {
namespace {

// A public POST on the `general` client with the task's stop flag and the tasks' own time-out; a
// failed transfer reads as the HTTP client's own description.
asio::awaitable<Result<http::Response>> post_game_session(std::string path,
                                                          json::Value body,
                                                          const RequestOptions& options) {
    CentralRequest request{
        .method = "POST",
        .path = std::move(path),
        .body = std::move(body),
        .access = Access::Public,
        .words = kPlainWords,
        .cancel = options.cancel,
        .timeout = runtime::period(kGameSessionRequestLimit),
    };
    co_return co_await send(std::move(request));
}

asio::awaitable<Result<void>> save_if_current_async(std::string expected_refresh_token, AuthSession session) {
    // The work runs on another thread, so it owns both values instead of referring to this
    // coroutine's parameters.
    auto work = [expected = std::move(expected_refresh_token), session = std::move(session)] {
        return save_session_if_current(expected, session);
    };
    co_return co_await runtime::blocking(std::move(work));
}

// Asks the server whether the game tokens still hold and renews them only if it says no. A session
// without both tokens comes back unchanged as a success, so a caller that needs them must test
// has_game_credentials afterwards.
asio::awaitable<Result<AuthSession>> refresh_game_session(AuthSession session, RequestOptions options) {
    if (!has_game_credentials(session))
        co_return std::move(session);
    const YggdrasilGameSession credentials = *session.yggdrasil;

    json::Value validate = json::to_body(GameTokens{credentials.access_token, credentials.client_token});
    auto checked = co_await post_game_session("/authserver/validate", std::move(validate), options);
    if (!checked) {
        log::warn(kRefreshTarget, "Yggdrasil validate rede: {}", checked.error().render());
    }
    // Only a received answer outside 2xx leads to a renewal. A failed transfer counts as still
    // valid, so a network outage during the check does not take the session away.
    if (!checked || checked->success()) {
        log::debug(kRefreshTarget, "Sessao Yggdrasil ainda valida, pulando refresh");
        co_return std::move(session);
    }

    // The account's refresh token, not a game token: it identifies the stored session this renewal
    // belongs to, and the save compares against it.
    const std::string expected_refresh_token = session.refresh_token;
    json::Value refresh =
        json::to_body(GameRefresh{credentials.access_token, credentials.client_token, credentials.profile});
    auto renewed = co_await post_game_session("/authserver/refresh", std::move(refresh), options);
    if (!renewed) {
        // A status came but its body broke off: the answer could not be read.
        const bool unreadable = is_central_error(renewed.error(), CentralErrorKind::ResponseRead);
        const std::string why = renewed.error().render();
        co_return fail(message_error(unreadable ? fmt::format("Yggdrasil refresh JSON: {}", why)
                                                : fmt::format("Yggdrasil refresh: {}", why)));
    }
    if (renewed->status == 403)
        co_return fail(message_error(std::string(kMinecraftExpired)));
    if (!renewed->success())
        co_return fail(
            message_error(fmt::format("Yggdrasil refresh HTTP {}", http::status_text(renewed->status))));
    auto answer = json::read<YggRefreshResponse>(renewed->body);
    if (!answer)
        co_return fail(message_error(fmt::format("Yggdrasil refresh JSON: {}", answer.error().render())));

    session.yggdrasil = YggdrasilGameSession{
        .access_token = std::move(answer->accessToken),
        .client_token = std::move(answer->clientToken),
        .profile = std::move(answer->selectedProfile),
    };
    // A failed save fails the whole renewal, so no caller goes on with new tokens after a write
    // error. On success the tokens are already stored when this returns.
    auto saved = co_await save_if_current_async(expected_refresh_token, session);
    if (!saved)
        co_return fail(std::move(saved.error()));
    log::info(kRefreshTarget, "Sessao Yggdrasil renovada");
    co_return std::move(session);
}

// ---- the token file -----------------------------------------------------------------------------

// The replacement keeps the mode of the file it replaces, so a file left readable by others (or a
// link, whose target's mode would be taken) is narrowed or removed before the new content is
// written: the credentials are never readable by anyone but the user.
Result<void> restrict_existing(const fs::path& path) {
    struct stat info {};
    // lstat looks at the link itself, not at its target. A missing file is the normal first write
    // and needs no narrowing.
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? Result<void>{} : fail_os(errno);
    if (S_ISREG(info.st_mode)) {
        // The mask keeps the permission and special bits and drops the file type. A file with 0644
        // is changed to 0600; one already at 0600 is left alone, which saves the call.
        if ((info.st_mode & 07777) != (S_IRUSR | S_IWUSR) && ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0)
            return fail_os(errno);
        return {};
    }
    // Removes only the link, never its target. A link that vanished in the meantime is as good as
    // removed.
    if (S_ISLNK(info.st_mode) && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail_os(errno);
    return {};
}

// Writes the token file for a caller that already holds its lock. The lock is passed in rather
// than taken here because a std::mutex cannot be locked twice by one thread, and callers need it
// earlier for their own comparison. An empty access token is refused before anything on disk is
// touched.
Result<void> write_live_locked(const std::unique_lock<std::mutex>& held,
                               const fs::path& path,
                               const AuthSession& session) {
    if (!session.yggdrasil || session.yggdrasil->access_token.empty())
        return fail(std::string(kNoGameSession));
    const std::int64_t updated_at = unix_now();

    const fs::path folder = path.parent_path();
    if (auto made = atomic_file::create_dirs(folder); !made)
        return failf("Falha ao criar {}: {}", folder.string(), made.error().render());

    std::string text;
    // Building or printing the record may throw; the exception is turned into a failure here, with
    // the old file still in place.
    try {
        json::Value record = json::Value::object();
        record["access_token"] = session.yggdrasil->access_token;
        record["client_token"] = session.yggdrasil->client_token;
        record["updated_at"] = updated_at;
        record["profile"] = session.yggdrasil->profile;
        text = json::to_pretty(record);
    } catch (const std::exception& e) {
        return failf("Falha ao serializar yggdrasil_live: {}", e.what());
    }

    // Narrowing must come first, and if it fails nothing is written: the replacement would
    // otherwise take over the wide mode.
    auto written = restrict_existing(path);
    if (written)
        written = atomic_file::write_atomic(held, path, text);
    if (!written)
        return failf("Falha ao gravar {}: {}", path.string(), written.error().render());
    return {};
}

// Publishes the keep-alive's session only while it is still the stored one: a sign-in stored
// meanwhile has published its own credentials, and a sign-out removed the file. The file's lock is
// held from the comparison to the write, so neither can slip in between.
Result<bool> publish_if_current(std::string_view expected_refresh_token, const AuthSession& session) {
    const fs::path path = yggdrasil_live_path();
    auto held = atomic_file::lock_file(path);
    auto stored = load_session();
    if (!stored)
        return fail(std::move(stored.error()));
    // No stored session means signed out, another refresh token means replaced. Started from "A"
    // with "B" now stored, the answer is false and the file stays as it is; that is an outcome,
    // not an error.
    if (!*stored || (*stored)->refresh_token != expected_refresh_token)
        return false;
    auto written = write_live_locked(held, path, session);
    if (!written)
        return fail(std::move(written.error()));
    return true;
}

// ---- the background tasks -----------------------------------------------------------------------

// One keep-alive pass; the failure text, if any. Nothing when the task is being stopped.
asio::awaitable<std::optional<std::string>> keepalive_pass(TaskControl& control) {
    auto loaded = co_await load_session_async();
    if (!loaded)
        co_return loaded.error().render();
    if (!*loaded)
        co_return std::string("Nao logado.");
    AuthSession session = std::move(**loaded);
    const std::string expected_refresh_token = session.refresh_token;

    RequestOptions options{control.stopping};
    auto renewed = co_await refresh_game_session(std::move(session), std::move(options));
    // Tested before the result, so a request cut short by the stop is not reported as a failure.
    // Tokens that were renewed just before are already stored by then; only their publication is
    // skipped.
    if (control.stopped())
        co_return std::nullopt;
    if (!renewed)
        co_return renewed.error().render();
    session = std::move(*renewed);

    auto saved = co_await save_if_current_async(expected_refresh_token, session);
    if (!saved)
        co_return saved.error().render();

    auto publish = [expected = expected_refresh_token, session = std::move(session)] {
        return publish_if_current(expected, session);
    };
    // Comparison and write both happen inside this one blocking call, so the file lock is never
    // held across a suspension of the coroutine.
    auto published = co_await runtime::blocking(std::move(publish));
    if (!published)
        co_return published.error().render();
    if (*published)
        log::info(kYggdrasilLiveTarget, "Yggdrasil keepalive: token publicado para o VTXCore");
    else
        log::debug(kYggdrasilLiveTarget, "Yggdrasil keepalive: sessao substituida; token nao publicado");
    co_return std::nullopt;
}

// The question is asked on a blocking thread. Capturing by reference works because the awaiting
// coroutine keeps the function alive until the answer is back.
asio::awaitable<bool> any_game_running(const RunningGames& running_games) {
    auto ask = [&running_games] { return !running_games().empty(); };
    co_return co_await runtime::blocking(std::move(ask));
}

// Looks for a running game at the idle interval and, while there is one, makes a pass after each
// pass pause. When the last game ends, the inner loop takes over again. A failed pass is only
// logged, and the next one tries anew.
asio::awaitable<void> keepalive_loop(std::shared_ptr<TaskControl> control, RunningGames running_games) {
    if (!co_await pause(*control, runtime::period(kKeepaliveFirstLook)))
        co_return;
    for (;;) {
        while (!co_await any_game_running(running_games)) {
            if (!co_await pause(*control, runtime::period(kKeepaliveIdleLook)))
                co_return;
        }
        // The inner loop can end without a pause when a game is found at once, so a stop raised
        // during that look has to be caught here.
        if (control->stopped())
            co_return;
        std::optional<std::string> failure = co_await keepalive_pass(*control);
        if (control->stopped())
            co_return;
        if (failure)
            log::warn(kYggdrasilLiveTarget, "Yggdrasil keepalive: {}", *failure);
        if (!co_await pause(*control, runtime::period(kKeepalivePassPause)))
            co_return;
    }
}

// Renews the account tokens if they are stale, then the game tokens, working on the renewed
// session if there is one. Nothing is returned: with no readable session it ends silently, and a
// failed account renewal still lets the game step run on the local session.
asio::awaitable<void> bootstrap_pass(RequestOptions options) {
    auto loaded = co_await load_session_async();
    if (!loaded || !*loaded)
        co_return;
    AuthSession session = std::move(**loaded);
    const std::string remembered_refresh_token = session.refresh_token;

    if (api_tokens_fresh(session)) {
        log::debug(kRefreshTarget, "Sessao API ainda valida no bootstrap, pulando refresh");
    } else {
        auto renewed = co_await refresh_api_tokens(session);
        if (options.cancel && options.cancel->load())
            co_return;
        if (!renewed) {
            log::warn(kRefreshTarget, "Refresh API no bootstrap falhou ({}); usando sessao local",
                      renewed.error().render());
        } else {
            session = std::move(*renewed);
            (void)co_await save_if_current_async(remembered_refresh_token, session);
            log::info(kRefreshTarget, "Sessao API renovada no bootstrap");
        }
    }

    // `options` is copied, not moved, because its flag is read again right after.
    auto refreshed = co_await refresh_game_session(std::move(session), options);
    if (options.cancel && options.cancel->load())
        co_return;
    if (!refreshed)
        log::warn(kRefreshTarget, "Yggdrasil refresh no bootstrap: {}", refreshed.error());
}

}  // namespace

// Both tokens must be present and non-empty, as the validate and refresh requests send the pair.
// The profile is not examined.
bool has_game_credentials(const AuthSession& session) noexcept {
    return session.yggdrasil && !session.yggdrasil->access_token.empty() &&
           !session.yggdrasil->client_token.empty();
}

// Runs without a cancel flag, so stop_session_tasks does not cut this call short.
asio::awaitable<Result<AuthSession>> refresh_yggdrasil_session(AuthSession session) {
    RequestOptions options;
    co_return co_await refresh_game_session(std::move(session), std::move(options));
}

// Sorts a failure by fragments of its text, and the first match wins. "... HTTP 503" contains
// "HTTP 5" and reads as server unavailable, as does any status in the 500s; a text that also holds
// "Falha de rede" reads as a network failure, since that is tested first. The fragments must
// follow the wording of the errors that come in: a reworded one falls through to the general
// message, which quotes it.
std::string refresh_error_message(std::string_view failure) {
    auto has = [failure](std::string_view fragment) {
        return failure.find(fragment) != std::string_view::npos;
    };
    if (has("Falha de rede") || has("HTTP client") || has("Resposta invalida"))
        return "Falha de rede ao renovar sessao. Verifique sua conexao e tente novamente.";
    if (has("HTTP 401"))
        return "Sessao expirada. Saia e entre novamente.";
    if (has("HTTP 403"))
        return std::string(kMinecraftExpired);
    if (has("HTTP 5"))
        return "Servidor VTX indisponivel. Tente novamente em instantes.";
    return fmt::format("Erro ao renovar sessao: {}", failure);
}

fs::path yggdrasil_live_path() {
    return config::data_root() / kYggdrasilLiveName;
}

Result<void> write_yggdrasil_live(const AuthSession& session) {
    const fs::path path = yggdrasil_live_path();
    auto held = atomic_file::lock_file(path);
    return write_live_locked(held, path, session);
}

Result<bool> write_yggdrasil_live_if_current(std::uint64_t generation, const AuthSession& session) {
    const fs::path path = yggdrasil_live_path();
    auto held = atomic_file::lock_file(path);
    // Compared under the file lock, so a removal that needs the same lock cannot fall between the
    // test and the write. False means the session was superseded and the file was not touched.
    if (session_generation() != generation)
        return false;
    if (auto written = write_live_locked(held, path, session); !written)
        return std::unexpected(std::move(written.error()));
    return true;
}

// Takes the same lock as the writers, so it waits for a write in progress. The stored session has
// to be changed before this is called: a keep-alive waiting for the lock would otherwise still
// find its session current and create the file again. A file already gone is fine, and other
// failures are only logged.
void remove_yggdrasil_live() {
    const fs::path path = yggdrasil_live_path();
    auto held = atomic_file::lock_file(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        log::warn(kYggdrasilLiveTarget, "Falha ao remover {}: {}", path.string(), os_error_text(errno));
    }
}

// Yields a session ready for a launch, or an error text for the player. The order matters: account
// tokens first, because their renewal may bring new game tokens and spare the game check, then the
// game tokens, then the token file.
asio::awaitable<Result<AuthSession>> prepare_launch_session() {
    auto load = [] { return load_stored_session(); };
    auto loaded = co_await runtime::blocking(std::move(load));
    if (!loaded)
        co_return fail(std::move(loaded.error()));
    if (!loaded->session)
        co_return fail(not_logged_in_error(kSignInBeforePlaying));
    AuthSession session = std::move(*loaded->session);
    const std::uint64_t generation = loaded->generation;

    // Kept from before the account renewal, to tell afterwards whether that renewal issued new
    // game tokens.
    std::optional<std::string> remembered_game_token;
    if (session.yggdrasil)
        remembered_game_token = session.yggdrasil->access_token;

    if (!api_tokens_fresh(session)) {
        auto renewed = co_await refresh_session_locked(session);
        if (!renewed)
            co_return fail(message_error(refresh_error_message(renewed.error().render())));
        session = std::move(*renewed);
        // Already stored under the renewal lock; compared once more so that a sign-in stored since
        // is not overwritten.
        auto saved = co_await save_if_current_async(session.refresh_token, session);
        if (!saved)
            co_return fail(std::move(saved.error()));
    }

    // Going from "A" to "B", or from none to "B", means the tokens are brand new and need no
    // check. If "A" is still "A", as it is when no account renewal was needed, the server is
    // asked.
    if (has_game_credentials(session) &&
        (!remembered_game_token || session.yggdrasil->access_token != *remembered_game_token)) {
        log::info(kRefreshTarget, "Yggdrasil emitido pela API no launch; pulando refresh redundante");
    } else {
        auto refreshed = co_await refresh_yggdrasil_session(session);
        if (!refreshed) {
            co_return fail(message_error(
                fmt::format("Sessao Minecraft expirada. Saia e entre novamente. ({})", refreshed.error())));
        }
        session = std::move(*refreshed);
    }

    // Reached without tokens when the session never had any, because the renewal above passes such
    // a session through as a success.
    if (!has_game_credentials(session))
        co_return fail(message_error("Sessao Minecraft ausente. Saia e entre novamente."));

    // The generation is the one loaded with the session at the start, so a change during any of
    // the waits above is noticed here. A write error only costs the token file and the launch goes
    // on, but a superseded session stops it.
    auto write = [session, generation] { return write_yggdrasil_live_if_current(generation, session); };
    auto written = co_await runtime::blocking(std::move(write));
    if (!written)
        log::warn(kLaunchTarget, "yggdrasil_live.json: {}", written.error().render());
    else if (!*written)
        co_return fail(not_logged_in_error(kSignInBeforePlaying));
    co_return std::move(session);
}

// The awaited form of the bootstrap pass. It is not in the task registry, so a stop neither
// cancels it nor waits for it.
asio::awaitable<void> bootstrap_session_refresh() {
    RequestOptions options;
    co_await bootstrap_pass(std::move(options));
}

void start_bootstrap_session_refresh() {
    TaskBody body = [](std::shared_ptr<TaskControl> control) {
        RequestOptions options{control->stopping};
        return bootstrap_pass(std::move(options));
    };
    (void)spawn_task(body, false);
}

void start_yggdrasil_keepalive(RunningGames running_games) {
    // The lambda is not a coroutine itself: it hands copies to keepalive_loop, whose frame owns
    // them. As a coroutine it would use its captures after the lambda is gone. While one
    // keep-alive runs, another start is ignored along with its `running_games`.
    TaskBody body = [running_games = std::move(running_games)](std::shared_ptr<TaskControl> control) {
        return keepalive_loop(std::move(control), running_games);
    };
    (void)spawn_task(body, true);
}

// Asks the tasks running now to end and blocks the calling thread for at most `wait`. Called from
// a task's own strand, it would wait in vain for that task, which cannot finish until this
// returns.
std::size_t stop_session_tasks(std::chrono::milliseconds wait) {
    Tasks& t = tasks();
    std::unique_lock lock(t.mutex);
    // A copy, because tasks remove themselves from `running` during the wait and the result is
    // counted against this list.
    const std::vector<std::shared_ptr<TaskControl>> stopping = t.running;
    for (const auto& control : stopping) {
        control->stopping->store(true);
        asio::post(control->strand, [control] { control->timer.cancel(); });
    }
    // The wait releases the mutex, which lets the completion handlers remove their entries, and
    // holds it again for the count.
    t.changed.wait_for(lock, wait, [&t] { return t.running.empty(); });
    // Counts the tasks that really ended, not those asked to: with two running and one still busy
    // when the time is up, the result is 1.
    return static_cast<std::size_t>(std::ranges::count_if(stopping, [&t](const auto& control) {
        return std::ranges::find(t.running, control) == t.running.end();
    }));
}

}  // namespace vtx::central
