#include "central/google_loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/log.hpp"
#include "base/random.hpp"
#include "base/runtime.hpp"
#include "base/unique_fd.hpp"

namespace vtx::central {
namespace {

constexpr std::string_view kGoogleLoopbackLog = "vantorix_lib::auth::google_loopback";
constexpr std::string_view kCompleteEvent = "google-oauth-loopback-complete";
constexpr std::string_view kCallbackPath = "/oauth/google/complete";
constexpr std::string_view kRegistryUnusable = "O controle do callback local do Google ficou indisponivel.";
constexpr std::string_view kStartFailed = "Nao foi possivel iniciar o callback local do Google: {}";

// More live handlers than this and a new connection is turned away with 503, so at most 16 run.
constexpr int kMaxBusyHandlers = 15;
constexpr std::size_t kMaxRequestBytes = 8192;
constexpr std::chrono::milliseconds kIoTimeout{500};
// How long stop_google_loopbacks() waits for the listeners: a few poll periods are enough.
constexpr std::chrono::seconds kStopWait{2};

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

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

// The listener's own state, shared with its connection handlers (which may outlive it briefly).
struct ListenerState {
    std::string nonce;
    std::chrono::milliseconds limit{};
    std::atomic<int> live_handlers{0};
    std::atomic<bool> completed{false};
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Every sign-in whose callback is awaited (nonce -> cancel flag, oldest start first), and the flags
// of every listener still running, so that the program's end can stop them all before their sinks'
// shell goes away.
struct Registry {
    std::mutex mutex;
    std::vector<std::pair<std::string, CancelFlag>> pending;
    std::vector<CancelFlag> running;
    std::condition_variable ended;
};

Registry& registry() {
    // Never destroyed: a listener may still end while static destructors run.
    static Registry* r = new Registry();
    return *r;
}

// std::mutex reports an unusable lock by throwing; the commands turn that into their error text.
std::optional<std::unique_lock<std::mutex>> lock_registry() {
    try {
        return std::unique_lock<std::mutex>(registry().mutex);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

auto find_pending(std::string_view nonce) {
    auto& pending = registry().pending;
    return std::find_if(pending.begin(), pending.end(),
                        [nonce](const auto& entry) { return entry.first == nonce; });
}

// Runs one socket operation, cancelled after kIoTimeout; answers its error and byte count. The
// socket stays open after a time-out, so that an answer can still be written.
template <class Operation>
asio::awaitable<std::tuple<error_code, std::size_t>> with_timeout(tcp::socket& socket, Operation operation) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(socket.get_executor(), kIoTimeout);
    auto done = operation();
    auto expired = timer.async_wait(kNoThrow);
    auto first = co_await (std::move(done) || std::move(expired));
    if (first.index() == 0)
        co_return std::get<0>(first);
    co_return std::tuple{error_code(asio::error::timed_out), std::size_t{0}};
}

// Answers in one write with a time-out; a failed or timed-out write is not worth more than that.
asio::awaitable<void> write_loopback_response(tcp::socket& socket,
                                              std::string_view status,
                                              std::string_view content_type,
                                              std::string_view body) {
    std::string out = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Security-Policy: default-src 'none'; style-src "
        "'unsafe-inline'; script-src 'unsafe-inline'\r\nCache-Control: no-store\r\nConnection: "
        "close\r\nContent-Length: {}\r\n\r\n{}",
        status, content_type, body.size(), body);
    // Asio sends with MSG_NOSIGNAL: a browser that went away raises no SIGPIPE.
    auto write = [&socket, &out] { return asio::async_write(socket, asio::buffer(out), kNoThrow); };
    (void)co_await with_timeout(socket, std::move(write));
}

// Ends the answer with a FIN rather than a reset: closing with unread request bytes in the buffer
// would make the kernel reset the connection and the browser could lose the page.
void close_gracefully(tcp::socket& socket) {
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.non_blocking(true, ec);
    char sink[4096];
    for (int i = 0; i < 16 && !ec; ++i) {
        if (socket.read_some(asio::buffer(sink), ec) == 0)
            break;
    }
    socket.close(ec);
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

asio::awaitable<void> google_loopback_handle(tcp::socket socket, std::shared_ptr<ListenerState> state) {
    // One read only: the browser sends its request line at once, and a client that trickles bytes
    // gets no second chance to hold the handler.
    std::string buffer(kMaxRequestBytes, '\0');
    auto read = [&socket, &buffer] { return socket.async_read_some(asio::buffer(buffer), kNoThrow); };
    auto [ec, n] = co_await with_timeout(socket, std::move(read));
    buffer.resize(ec ? 0 : n);

    if (!buffer.empty() && is_valid_callback(buffer, state->nonce)) {
        co_await write_loopback_response(socket, "200 OK", "text/html; charset=utf-8", kClosingPage);
        state->completed.store(true);
    } else {
        co_await write_loopback_response(socket, "400 Bad Request", "text/plain; charset=utf-8",
                                         "Callback OAuth invalido.");
    }
    state->live_handlers.fetch_sub(1);
    close_gracefully(socket);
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

// An accepted connection as a socket on a strand of its own.
std::optional<tcp::socket> adopt(int fd, const sockaddr_storage& peer) {
    tcp::socket socket(asio::make_strand(runtime::io()));
    error_code ec;
    socket.assign(peer.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return std::nullopt;
    }
    return socket;
}

asio::awaitable<void> serve(tcp::socket socket, const std::shared_ptr<ListenerState>& state) {
    if (state->live_handlers.load() > kMaxBusyHandlers) {
        // Answered here, so that a flood of connections is answered one at a time.
        co_await write_loopback_response(socket, "503 Service Unavailable", "text/plain; charset=utf-8",
                                         "Callback local ocupado. Tente novamente.");
        close_gracefully(socket);
        co_return;
    }
    state->live_handlers.fetch_add(1);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, google_loopback_handle(std::move(socket), state), asio::detached);
}


enum class Ending { TimedOut, Cancelled, Completed, Failed };

// Waits for the callback: the time limit, the cancel flag and the completion are looked at before
// every accept, and the socket is polled every kGoogleLoopbackPoll.
asio::awaitable<Ending> wait_for_callback(const UniqueFd& listener,
                                          const std::shared_ptr<ListenerState>& state,
                                          const CancelFlag& cancel) {
    const auto started = std::chrono::steady_clock::now();
    asio::steady_timer poll(co_await asio::this_coro::executor);
    while (true) {
        if (std::chrono::steady_clock::now() - started >= state->limit)
            co_return Ending::TimedOut;
        if (cancel->load())
            co_return Ending::Cancelled;
        if (state->completed.load())
            co_return Ending::Completed;

        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            int err = errno;
            if (!is_transient_accept_error(err)) {
                log::warn(kGoogleLoopbackLog, "Callback local do Google foi encerrado: {}", os_error_text(err));
                co_return Ending::Failed;
            }
            poll.expires_after(kGoogleLoopbackPoll);
            (void)co_await poll.async_wait(kNoThrow);
            continue;
        }
        if (!is_loopback_peer(peer)) {
            ::close(fd);  // without an answer
            continue;
        }
        if (auto socket = adopt(fd, peer))
            co_await serve(std::move(*socket), state);
    }
}

asio::awaitable<void> google_loopback_listener(UniqueFd listener,
                                               std::shared_ptr<ListenerState> state,
                                               CancelFlag cancel,
                                               events::Sink on_complete) {
    Ending ending = Ending::Failed;
    try {
        ending = co_await wait_for_callback(listener, state, cancel);
    } catch (const std::exception& e) {
        log::warn(kGoogleLoopbackLog, "Callback local do Google foi encerrado: {}", e.what());
    }

    if (auto lock = lock_registry()) {
        // Only our own entry: a start that reused the nonce has its own flag.
        if (auto it = find_pending(state->nonce); it != registry().pending.end() && it->second == cancel)
            registry().pending.erase(it);
    }

    // A callback that arrived just before a cancel or the time limit still wakes the pages.
    if (ending == Ending::Completed || state->completed.load()) {
        events::send(on_complete, kCompleteEvent, json::Value{{"nonce", state->nonce}});
    } else if (cancel->load()) {
        log::debug(kGoogleLoopbackLog, "Callback local do Google cancelado pelo launcher.");
    } else {
        log::info(kGoogleLoopbackLog, "Callback local do Google expirou sem receber retorno.");
    }
    listener.reset();

    if (auto lock = lock_registry()) {
        std::erase(registry().running, cancel);
        registry().ended.notify_all();
    }
}

}  // namespace

Result<GoogleLoopbackStart> start_google_loopback(events::Sink on_complete) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid())
        return failf(kStartFailed, os_error_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        return failf(kStartFailed, os_error_text(errno));
    }

    int flags = ::fcntl(listener.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return failf("Nao foi possivel configurar o callback local do Google: {}", os_error_text(errno));
    }

    sockaddr_in bound{};
    socklen_t bound_len = sizeof bound;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
        return failf("Nao foi possivel consultar a porta do callback local: {}", os_error_text(errno));
    }
    const std::uint16_t port = ntohs(bound.sin_port);

    auto nonce = random::alnum_nonce(kGoogleLoopbackNonceLength);
    if (!nonce)
        return failf(kStartFailed, nonce.error().render());

    auto state = std::make_shared<ListenerState>();
    state->nonce = *nonce;
    state->limit = runtime::period(kGoogleLoopbackLimit);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        auto lock = lock_registry();
        if (!lock)
            return fail(std::string(kRegistryUnusable));
        auto& pending = registry().pending;
        if (auto same = find_pending(*nonce); same != pending.end())
            pending.erase(same);
        // The oldest sign-ins give way, so that starts cannot pile up listeners: each ends at its
        // next poll and closes its socket.
        while (pending.size() >= kGoogleLoopbackCap) {
            pending.front().second->store(true);
            pending.erase(pending.begin());
        }
        pending.emplace_back(*nonce, cancel);
        registry().running.push_back(cancel);
    }

    try {
        asio::co_spawn(asio::make_strand(runtime::io()),
                       google_loopback_listener(std::move(listener), state, cancel, std::move(on_complete)), asio::detached);
    } catch (const std::exception& e) {
        // The listener went with the coroutine's arguments and is closed; only the entries are left.
        if (auto lock = lock_registry()) {
            if (auto it = find_pending(*nonce); it != registry().pending.end())
                registry().pending.erase(it);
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
    if (auto it = find_pending(nonce); it != registry().pending.end()) {
        it->second->store(true);
        registry().pending.erase(it);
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

}  // namespace vtx::central
