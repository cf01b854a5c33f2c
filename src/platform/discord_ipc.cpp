/*
 * Finds a local Discord socket owned by this user and exchanges length-prefixed JSON frames over
 * it. DiscordIpc::open tries the numbered paths and keeps the first connection whose listener also
 * runs as this user. After that, send and receive each work against one deadline, pairing
 * non-blocking calls with poll so that a stalled peer cannot hold the caller for longer. The
 * descriptor is the only state: once a timeout, an oversized frame or close resets it, further
 * sends and receives fail at once. Nothing is locked, so calls on one object must not overlap.
 */
#include "platform/discord_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/env.hpp"
#include "base/runtime.hpp"

namespace vtx::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDiscordHeaderSize = 8;

// Shifting makes the result independent of the machine's byte order: 258 is written as 02 01 00
// 00.
void put_u32_le(std::byte* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32_le(const std::byte* in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::to_integer<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

// Bounds sends as well as receives. If scaling turned 5000 ms into 50 ms, the answer would be 250
// ms.
std::chrono::milliseconds discord_receive_bound() {
    return std::max(runtime::scaled(kDiscordReceiveLimit), std::chrono::milliseconds(250));
}

// Ours: a socket whose file and whose listening process both belong to this user.
bool owned_socket(const fs::path& path) {
    // stat follows symbolic links, so a link is judged by its target; a missing path simply
    // answers false.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

// The kernel supplies these credentials, so the peer cannot choose them. Asking on the connected
// socket also covers a path that was replaced after owned_socket looked at it.
bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

Result<UniqueFd> connect_discord_socket(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string text = path.string();
    // An equal length is refused too, because the copy below needs one more byte for the
    // terminating zero.
    if (text.size() >= sizeof addr.sun_path)
        return fail("socket path too long");
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return fail_os(errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return fail_os(errno);
    if (!peer_is_us(fd.get()))
        return fail("socket served by another user");
    return fd;
}

}  // namespace

fs::path discord_socket_folder() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        auto value = env::get(name);
        if (value && !value->empty())
            return fs::path(*value);
    }
    return fs::path("/tmp");
}

Result<DiscordIpc> DiscordIpc::open() {
    const fs::path folder = discord_socket_folder();
    // Holds the latest connection failure for the final error. This first text survives only when
    // no path passed owned_socket.
    std::string last = "no discord-ipc socket";
    for (int n = 0; n < 10; ++n) {
        const fs::path path = folder / fmt::format("discord-ipc-{}", n);
        if (!owned_socket(path))
            continue;
        auto fd = connect_discord_socket(path);
        if (fd)
            return DiscordIpc(std::move(*fd));
        last = fd.error().render();
    }
    return fail(std::move(last));
}

Result<void> DiscordIpc::send(std::uint32_t opcode, const json::Value& payload) {
    if (!fd_)
        return fail("connection closed");
    const std::string body = json::to_compact(payload);
    std::string frame(kDiscordHeaderSize, '\0');
    put_u32_le(reinterpret_cast<std::byte*>(frame.data()), opcode);
    // The length counts the bytes of the JSON, not its characters. Opcode 2 with {} becomes 02 00
    // 00 00 02 00 00 00 7B 7D.
    put_u32_le(reinterpret_cast<std::byte*>(frame.data()) + 4, static_cast<std::uint32_t>(body.size()));
    frame += body;
    // Set once for the whole frame, so a peer that drains it slowly gains no extra time.
    const auto deadline = std::chrono::steady_clock::now() + discord_receive_bound();
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end the
        // process. MSG_DONTWAIT makes a full buffer return at once, leaving the waiting to poll
        // and its deadline.
        const ssize_t n =
            ::send(fd_.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_.get(), POLLOUT, 0};
            // A poll that runs out returns 0 and loops too: one last send is tried before the
            // exhausted time ends the call.
            if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) >= 0)
                continue;
            // Part of the frame may already be written, and the peer would take a later frame for
            // the rest of it, so the connection cannot be reused.
            fd_.reset();
            return fail("send timed out");
        }
        return fail_os(errno);
    }
    return {};
}

// Needs an open descriptor. receive passes the same deadline for header and body, so both share
// one allowance; a size of zero succeeds without waiting.
Result<void> DiscordIpc::read_exact(std::byte* out,
                                    std::size_t size,
                                    std::chrono::steady_clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_.get(), POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return fail_os(errno);
        if (ready == 0) {
            // Bytes already taken from the stream are lost to the next call, which would start in
            // mid-frame, so the connection ends here.
            fd_.reset();
            return failf("no whole frame within {} ms", discord_receive_bound().count());
        }
        // Readiness can prove false, so the read must not block; EAGAIN just goes back to poll
        // with the time that is left.
        const ssize_t n = ::recv(fd_.get(), out + got, size - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return fail("connection closed by the peer");
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail_os(errno);
        }
    }
    return {};
}

Result<DiscordFrame> DiscordIpc::receive() {
    if (!fd_)
        return fail("connection closed");
    const auto deadline = std::chrono::steady_clock::now() + discord_receive_bound();
    std::array<std::byte, kDiscordHeaderSize> header{};
    if (auto read = read_exact(header.data(), header.size(), deadline); !read)
        return fail(std::move(read.error()));
    DiscordFrame frame;
    frame.opcode = get_u32_le(header.data());
    const std::uint32_t length = get_u32_le(header.data() + 4);
    // A length of exactly 65536 is accepted. Beyond that the body stays unread and would pass for
    // the next header, hence the reset.
    if (length > kDiscordFrameLimit) {
        fd_.reset();
        return failf("frame of {} bytes is over the limit of {}", length, kDiscordFrameLimit);
    }
    std::string body(length, '\0');
    if (auto read = read_exact(reinterpret_cast<std::byte*>(body.data()), body.size(), deadline); !read)
        return fail(std::move(read.error()));
    auto value = json::parse(body);
    if (!value)
        return fail(std::move(value.error()));
    frame.payload = std::move(*value);
    return frame;
}

// A second call does nothing. With a peer that has stopped reading, the closing frame can take the
// whole send bound.
void DiscordIpc::close() {
    if (!fd_)
        return;
    (void)send(2, json::Value::object());
    fd_.reset();
}

}  // namespace vtx::platform
