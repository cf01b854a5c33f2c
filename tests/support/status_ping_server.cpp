/*
 * Accepts connections on one thread and serves each on a worker, which parses the request, records
 * it and then sends the chosen answer. The mutex guards the mode, the answer, the recorded data,
 * the stop flag and the worker list, which the test's thread and the server's threads share. Waits
 * for input also poll a wake pipe, so stop() can release threads blocked on a quiet socket. stop()
 * must join the acceptor before it collects the workers, since the acceptor is what adds them.
 */
#include "support/status_ping_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/unique_fd.hpp"

namespace vtx::test {

namespace {

// Reply and Raw are served alike, by sending `answer`; they differ only in how that was built.
enum class Mode { Reply, Raw, Silent };

// Prints errno, so it must be called straight after the call that failed.
[[noreturn]] void abort_run(const char* what) {
    std::fprintf(stderr, "StatusPingServer: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

}  // namespace

// The descriptors and the port are set before the acceptor starts and stay unchanged while threads
// run, so they are read without the mutex.
struct StatusPingServer::Impl {
    UniqueFd listener;
    UniqueFd wake_read;  // readable once the server stops
    UniqueFd wake_write;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    Mode mode = Mode::Reply;
    std::string answer = status_packet(R"({"players":{"online":1,"max":20}})");
    std::vector<Handshake> handshakes;
    // Counts accepted connections, including those whose request never parses, so it can exceed
    // the number of handshakes.
    std::size_t connections = 0;
    bool stopped = false;
    std::thread acceptor;
    std::vector<std::thread> workers;

    // Waits until `fd` is readable; false once the server stops first.
    bool wait_readable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            // A stop wins even when the client has data waiting. Testing for any event, not just
            // POLLIN, lets a hang-up or error through, and the recv that follows then reports it.
            return ready > 0 && (fds[1].revents & POLLIN) == 0 && fds[0].revents != 0;
        }
    }

    // Empty when the server stops, the client closes or recv fails. Polling before every byte
    // means a client that stalls in mid-packet cannot hold up stop().
    std::optional<std::uint8_t> read_byte(int fd) const {
        if (!wait_readable(fd))
            return std::nullopt;
        unsigned char byte = 0;
        if (::recv(fd, &byte, 1, 0) != 1)
            return std::nullopt;
        return byte;
    }

    // Seven bits per byte, lowest group first, with the top bit set when more follow: DD C7 01 is
    // 93 + (71 << 7) + (1 << 14) = 25565. A fifth byte that still asks for more makes it invalid.
    std::optional<std::uint32_t> read_varint(int fd) const {
        std::uint32_t value = 0;
        for (int i = 0; i < 5; ++i) {
            const auto byte = read_byte(fd);
            if (!byte)
                return std::nullopt;
            value |= static_cast<std::uint32_t>(*byte & 0x7F) << (7 * i);
            if ((*byte & 0x80) == 0)
                return value;
        }
        return std::nullopt;
    }

    // Takes exactly `count` bytes and leaves what follows in the socket for the next read.
    std::optional<std::string> read_bytes(int fd, std::size_t count) const {
        std::string out;
        while (out.size() < count) {
            const auto byte = read_byte(fd);
            if (!byte)
                return std::nullopt;
            out.push_back(static_cast<char>(*byte));
        }
        return out;
    }

    // The handshake packet, parsed from its own bytes, then the status request.
    std::optional<Handshake> read_request(int fd) const {
        const auto length = read_varint(fd);
        if (!length)
            return std::nullopt;
        const auto packet = read_bytes(fd, *length);
        if (!packet)
            return std::nullopt;
        std::size_t at = 0;
        // Same decoding as read_varint, but over the packet's bytes: it moves `at` forward and
        // fails at the packet's end instead of waiting.
        const auto take_varint = [&]() -> std::optional<std::uint32_t> {
            std::uint32_t value = 0;
            for (int i = 0; i < 5 && at < packet->size(); ++i) {
                const auto byte = static_cast<std::uint8_t>((*packet)[at++]);
                value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
                if ((byte & 0x80) == 0)
                    return value;
            }
            return std::nullopt;
        };
        const auto id = take_varint();
        Handshake shake;
        const auto protocol = take_varint();
        const auto host_length = take_varint();
        // The 3 is two port bytes and one state byte. With one-byte varints and the host
        // "localhost", `at` is 3 and 3 + 9 + 3 must equal a packet size of 15. The exact match
        // keeps the reads below inside the packet.
        if (!id || *id != 0 || !protocol || !host_length || at + *host_length + 3 != packet->size())
            return std::nullopt;
        shake.protocol = *protocol;
        shake.host = packet->substr(at, *host_length);
        at += *host_length;
        // High byte first: 63 DD is 99 * 256 + 221 = 25565. The casts stop bytes from 0x80 up from
        // turning negative.
        shake.port = static_cast<std::uint16_t>((static_cast<std::uint8_t>((*packet)[at]) << 8) |
                                                static_cast<std::uint8_t>((*packet)[at + 1]));
        shake.next_state = static_cast<std::uint8_t>((*packet)[at + 2]);
        // A missing or different request does not discard the handshake; it only leaves the flag
        // false. The view needs its explicit length because the second byte is zero.
        const auto request = read_bytes(fd, 2);
        shake.status_request = request && *request == std::string_view("\x01\x00", 2);
        return shake;
    }

    // Owns the client, so every return closes the connection. A request that does not parse gets
    // no answer and no record.
    void serve(UniqueFd client) {
        const auto shake = read_request(client.get());
        Mode chosen = Mode::Reply;
        std::string bytes;
        {
            // The handshake is recorded before anything is sent, so a client that has its answer
            // can already find it. Copying the answer lets the sending run without the lock.
            std::lock_guard lock(mutex);
            if (shake)
                handshakes.push_back(*shake);
            chosen = mode;
            bytes = answer;
        }
        if (!shake)
            return;
        if (chosen == Mode::Silent) {
            // Until the client closes (readable at its end of stream) or the server stops.
            while (wait_readable(client.get())) {
                // Extra input is read and dropped; left in the socket, it would make every poll
                // return at once.
                char sink[256];
                if (::recv(client.get(), sink, sizeof sink, 0) <= 0)
                    break;
            }
            return;
        }
        std::string_view rest = bytes;
        while (!rest.empty()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone into an error return instead of a SIGPIPE that would end the test
            // program.
            const ssize_t sent = ::send(client.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    void accept_loop() {
        while (wait_readable(listener.get())) {
            UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client)
                continue;
            std::lock_guard lock(mutex);
            // Checked under the lock that stop() sets it under, so no worker is added once the
            // flag is up.
            if (stopped)
                return;
            ++connections;
            workers.emplace_back([this, c = std::move(client)]() mutable { serve(std::move(c)); });
        }
    }
};

StatusPingServer::StatusPingServer(std::string ip) : impl_(std::make_shared<Impl>()) {
    // Large enough for either family. The zeroed port makes bind pick a free one, which
    // getsockname reads back below.
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_INET;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        ::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
               ::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        std::fprintf(stderr, "StatusPingServer: not an IP literal: %s\n", ip.c_str());
        std::abort();
    }
    impl_->listener = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!impl_->listener)
        abort_run("socket");
    const int yes = 1;
    ::setsockopt(impl_->listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(impl_->listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        abort_run("bind");
    if (::listen(impl_->listener.get(), 64) != 0)
        abort_run("listen");
    if (::getsockname(impl_->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        abort_run("getsockname");
    impl_->port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                          : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        abort_run("pipe");
    impl_->wake_read = UniqueFd(pipe_ends[0]);
    impl_->wake_write = UniqueFd(pipe_ends[1]);
    // Started last, when all it reads is in place. Clients that connect earlier wait in the listen
    // backlog. The captured pointer keeps Impl alive as long as the loop runs.
    impl_->acceptor = std::thread([impl = impl_] { impl->accept_loop(); });
}

StatusPingServer::~StatusPingServer() {
    stop();
}

void StatusPingServer::reply_status(std::string text) {
    std::lock_guard lock(impl_->mutex);
    impl_->mode = Mode::Reply;
    impl_->answer = status_packet(text);
}

void StatusPingServer::reply_bytes(std::string bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->mode = Mode::Raw;
    impl_->answer = std::move(bytes);
}

void StatusPingServer::stay_silent() {
    std::lock_guard lock(impl_->mutex);
    impl_->mode = Mode::Silent;
}

std::uint16_t StatusPingServer::port() const {
    return impl_->port;
}

std::vector<StatusPingServer::Handshake> StatusPingServer::handshakes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handshakes;
}

std::size_t StatusPingServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

void StatusPingServer::stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        // Makes a second call harmless, such as the destructor's after a test has called stop()
        // itself.
        if (impl_->stopped)
            return;
        impl_->stopped = true;
    }
    // Nobody reads this byte, so the pipe stays readable and wakes every waiting thread, not just
    // the first.
    const char wake = 1;
    (void)::write(impl_->wake_write.get(), &wake, 1);
    if (impl_->acceptor.joinable())
        impl_->acceptor.join();
    {
        std::lock_guard lock(impl_->mutex);
        // Moved out so the joins happen without the mutex: a worker may still need it in serve(),
        // and joining with it held would deadlock.
        workers = std::move(impl_->workers);
    }
    for (std::thread& worker : workers)
        worker.join();
    // Closed only after the acceptor has ended, so its descriptor number cannot be reused while
    // still being polled.
    impl_->listener.reset();
}

// The body runs at least once, so 0 gives one zero byte. For 300 the first byte is 44 with the top
// bit set (AC), the second is 2.
std::string StatusPingServer::varint(std::uint32_t value) {
    std::string out;
    do {
        auto byte = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value != 0);
    return out;
}

// Lengths count bytes, and the packet length leaves out its own prefix: "hi" with id 0 becomes 04
// 00 02 68 69.
std::string StatusPingServer::status_packet(std::string_view text, std::uint32_t packet_id) {
    const std::string body =
        varint(packet_id) + varint(static_cast<std::uint32_t>(text.size())) + std::string(text);
    return varint(static_cast<std::uint32_t>(body.size())) + body;
}

}  // namespace vtx::test
