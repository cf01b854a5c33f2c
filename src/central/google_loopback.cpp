#include "central/google_loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "base/log.hpp"
#include "base/random.hpp"
#include "base/runtime.hpp"
#include "base/unique_fd.hpp"

namespace vtx::central {
namespace {

constexpr std::string_view kTarget = "vantorix_lib::auth::google_loopback";
constexpr std::string_view kCompleteEvent = "google-oauth-loopback-complete";
constexpr std::string_view kCallbackPath = "/oauth/google/complete";
constexpr std::string_view kRegistryUnusable = "O controle do callback local do Google ficou indisponivel.";
constexpr std::string_view kStartFailed = "Nao foi possivel iniciar o callback local do Google: {}";

// More live handlers than this and a new connection is turned away with 503, so at most 16 run.
constexpr int kMaxBusyHandlers = 15;
constexpr std::size_t kMaxRequestBytes = 8192;
constexpr int kIoTimeoutMs = 500;
// How long stop_google_loopbacks() waits for the threads: a few poll periods are enough.
constexpr std::chrono::seconds kStopWait{2};

constexpr std::string_view kClosingPage = R"page(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Vantorix — Retornando</title>
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#0a0d12;color:#f4f7f5;font:15px system-ui,sans-serif}
.card{max-width:420px;padding:36px;background:#181d26;border:1px solid #303743;border-radius:20px;box-shadow:0 24px 64px #000a;text-align:center;margin:16px}
.icon{width:64px;height:64px;margin:0 auto 20px;border-radius:50%;line-height:64px;background:#48b05822;color:#65d477;font-size:32px}
h1{margin:0 0 8px;font-size:27px;font-weight:700}
p{margin:0;color:#aeb7b0;line-height:1.6}
</style>
</head>
<body>
<div class="card">
<div class="icon">↗</div>
<h1>Retornando ao Vantorix</h1>
<p>O launcher já recebeu a resposta do Google.</p>
</div>
<script>onload=()=>setTimeout(()=>close(),500)</script>
</body>
</html>
)page";
static_assert(kClosingPage.size() == 951);
std::string errno_text(int err) {
    return std::system_category().message(err);
}

// The listener's own state, shared with its connection handlers (which may outlive it briefly).
struct ListenerState {
    std::string nonce;
    std::chrono::milliseconds limit{};
    std::atomic<int> live_handlers{0};
    std::atomic<bool> completed{false};
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Every sign-in whose callback is awaited (nonce -> cancel flag), and the flags of every listener
// thread still running, so that the program's end can stop them all before the shell goes away.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, CancelFlag> pending;
    std::vector<CancelFlag> running;
    std::condition_variable ended;
};

Registry& registry() {
    static Registry r;
    return r;
}

// std::mutex reports an unusable lock by throwing; the commands turn that into their error text.
std::optional<std::unique_lock<std::mutex>> lock_registry() {
    try {
        return std::unique_lock<std::mutex>(registry().mutex);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::atomic<long long> g_limit_override_ms{-1};

std::chrono::milliseconds wait_limit() {
    long long ms = g_limit_override_ms.load();
    return ms >= 0 ? std::chrono::milliseconds(ms) : runtime::scaled(kGoogleLoopbackLimit);
}

void set_io_timeout(int fd, int option) {
    timeval tv{};
    tv.tv_sec = kIoTimeoutMs / 1000;
    tv.tv_usec = (kIoTimeoutMs % 1000) * 1000;
    (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

void write_loopback_response(int fd,
                             std::string_view status,
                             std::string_view content_type,
                             std::string_view body) {
    set_io_timeout(fd, SO_SNDTIMEO);
    std::string out = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Security-Policy: default-src 'none'; style-src "
        "'unsafe-inline'; script-src 'unsafe-inline'\r\nCache-Control: no-store\r\nConnection: "
        "close\r\nContent-Length: {}\r\n\r\n{}",
        status, content_type, body.size(), body);
    std::string_view rest = out;
    while (!rest.empty()) {
        // MSG_NOSIGNAL: a browser that went away must not raise SIGPIPE in the whole program.
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // a failed write is not worth more than the time-out
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Ends the answer with a FIN rather than a reset: closing with unread request bytes in the buffer
// would make the kernel reset the connection and the browser could lose the page.
void close_gracefully(UniqueFd& conn) {
    ::shutdown(conn.get(), SHUT_WR);
    char sink[4096];
    for (int i = 0; i < 16; ++i) {
        if (::recv(conn.get(), sink, sizeof sink, MSG_DONTWAIT) <= 0)
            break;
    }
    conn.reset();
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Timing must not tell a local prober how much of a guess was right.
bool same_nonce(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The first line must be GET of the callback path whose first "nonce" query member is exactly the
// expected nonce; nothing is decoded, and headers and body are ignored.
bool is_valid_callback(std::string_view request, std::string_view expected) {
    std::string_view line = request.substr(0, request.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);

    std::string_view words[2];
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < 2) {
        while (i < line.size() && is_space(line[i]))
            ++i;
        if (i == line.size())
            break;
        std::size_t start = i;
        while (i < line.size() && !is_space(line[i]))
            ++i;
        words[count++] = line.substr(start, i - start);
    }
    if (count < 2 || words[0] != "GET")
        return false;

    std::string_view target = words[1];
    std::size_t question = target.find('?');
    if (question == std::string_view::npos || target.substr(0, question) != kCallbackPath)
        return false;
    std::string_view query = target.substr(question + 1);

    while (true) {
        std::size_t amp = query.find('&');
        std::string_view member = query.substr(0, amp);
        std::size_t eq = member.find('=');
        if (eq != std::string_view::npos && member.substr(0, eq) == "nonce") {
            return same_nonce(member.substr(eq + 1), expected);
        }
        if (amp == std::string_view::npos)
            return false;
        query.remove_prefix(amp + 1);
    }
}

void google_loopback_handle(UniqueFd conn, std::shared_ptr<ListenerState> state) {
    set_io_timeout(conn.get(), SO_RCVTIMEO);
    // One read only: the browser sends its request line at once, and a client that trickles bytes
    // gets no second chance to hold the handler.
    std::string buffer(kMaxRequestBytes, '\0');
    ssize_t n;
    do {
        n = ::recv(conn.get(), buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);

    if (!buffer.empty() && is_valid_callback(buffer, state->nonce)) {
        write_loopback_response(conn.get(), "200 OK", "text/html; charset=utf-8", kClosingPage);
        state->completed.store(true);
    } else {
        write_loopback_response(conn.get(), "400 Bad Request", "text/plain; charset=utf-8",
                                "Callback OAuth invalido.");
    }
    state->live_handlers.fetch_sub(1);
    close_gracefully(conn);
}

bool is_loopback_peer(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    }
    return false;
}

// accept(2) lists these as network errors of the pending connection, to be treated like "try again".
bool is_transient_accept_error(int err) {
    switch (err) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETDOWN:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

void serve(UniqueFd conn, const std::shared_ptr<ListenerState>& state) {
    if (state->live_handlers.load() > kMaxBusyHandlers) {
        write_loopback_response(conn.get(), "503 Service Unavailable", "text/plain; charset=utf-8",
                                "Callback local ocupado. Tente novamente.");
        close_gracefully(conn);
        return;
    }
    state->live_handlers.fetch_add(1);
    try {
        std::thread(google_loopback_handle, std::move(conn), state).detach();
    } catch (const std::system_error& e) {
        // The connection went with the thread's arguments and is closed unanswered; the listener
        // goes on.
        state->live_handlers.fetch_sub(1);
        log::warn(kTarget, "Callback local do Google sem thread para a conexao: {}", e.what());
    }
}

void bring_main_forward_and_notify(platform::Shell& shell, const std::string& nonce) {
    shell.run_on_main([&shell, nonce] {
        if (auto main = shell.window("main")) {
            // set_focus also restores a minimised window.
            (void)main->show();
            (void)main->set_focus();
        }
        shell.emit(kCompleteEvent, platform::Json{{"nonce", nonce}});
    });
}

void google_loopback_listener(UniqueFd listener,
                              std::shared_ptr<ListenerState> state,
                              CancelFlag cancel,
                              platform::Shell& shell) {
    const auto started = std::chrono::steady_clock::now();

    while (true) {
        if (std::chrono::steady_clock::now() - started >= state->limit)
            break;
        if (cancel->load())
            break;
        if (state->completed.load())
            break;

        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            if (!is_transient_accept_error(err)) {
                log::warn(kTarget, "Callback local do Google foi encerrado: {}", errno_text(err));
                break;
            }
            // Nothing waiting: sleep one poll period, but wake at once when a connection arrives.
            pollfd p{listener.get(), POLLIN, 0};
            (void)::poll(&p, 1, static_cast<int>(kGoogleLoopbackPoll.count()));
            continue;
        }
        UniqueFd conn(fd);
        if (!is_loopback_peer(peer))
            continue;  // closed without an answer
        serve(std::move(conn), state);
    }

    if (auto lock = lock_registry()) {
        auto& pending = registry().pending;
        // Only our own entry: a start that reused the nonce has its own flag.
        if (auto it = pending.find(state->nonce); it != pending.end() && it->second == cancel)
            pending.erase(it);
    }

    if (state->completed.load()) {
        bring_main_forward_and_notify(shell, state->nonce);
    } else if (cancel->load()) {
        log::debug(kTarget, "Callback local do Google cancelado pelo launcher.");
    } else {
        log::info(kTarget, "Callback local do Google expirou sem receber retorno.");
    }
    listener.reset();

    if (auto lock = lock_registry()) {
        auto& running = registry().running;
        std::erase(running, cancel);
        registry().ended.notify_all();
    }
}

}  // namespace

Result<GoogleLoopbackStart> start_google_loopback(platform::Shell& shell) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid())
        return failf(kStartFailed, errno_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        return failf(kStartFailed, errno_text(errno));
    }

    int flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return failf("Nao foi possivel configurar o callback local do Google: {}", errno_text(errno));
    }

    sockaddr_in bound{};
    socklen_t bound_len = sizeof bound;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
        return failf("Nao foi possivel consultar a porta do callback local: {}", errno_text(errno));
    }
    const std::uint16_t port = ntohs(bound.sin_port);

    auto nonce = random::alnum_nonce(kGoogleLoopbackNonceLength);
    if (!nonce)
        return failf(kStartFailed, nonce.error().render());

    auto state = std::make_shared<ListenerState>();
    state->nonce = *nonce;
    state->limit = wait_limit();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        auto lock = lock_registry();
        if (!lock)
            return fail(std::string(kRegistryUnusable));
        registry().pending[*nonce] = cancel;
        registry().running.push_back(cancel);
    }

    try {
        std::thread(google_loopback_listener, std::move(listener), state, cancel, std::ref(shell)).detach();
    } catch (const std::system_error& e) {
        // The listener went with the thread's arguments and is closed; only the entries are left.
        if (auto lock = lock_registry()) {
            registry().pending.erase(*nonce);
            std::erase(registry().running, cancel);
        }
        return failf(kStartFailed, e.what());
    }
    return GoogleLoopbackStart{port, std::move(*nonce)};
}

Result<void> cancel_google_loopback(std::string_view nonce) {
    auto lock = lock_registry();
    if (!lock)
        return fail(std::string(kRegistryUnusable));
    auto& pending = registry().pending;
    if (auto it = pending.find(std::string(nonce)); it != pending.end()) {
        it->second->store(true);
        pending.erase(it);
    }
    return {};
}

void stop_google_loopbacks() {
    auto lock = lock_registry();
    if (!lock)
        return;
    Registry& r = registry();
    for (const CancelFlag& flag : r.running)
        flag->store(true);
    r.pending.clear();
    r.ended.wait_for(*lock, kStopWait, [&r] { return r.running.empty(); });
}

namespace testing {
void set_google_loopback_limit(std::optional<std::chrono::milliseconds> limit) {
    g_limit_override_ms.store(limit ? limit->count() : -1);
}
}  // namespace testing

}  // namespace vtx::central
