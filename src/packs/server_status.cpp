/*
 * Answers whether a pack's game server is reachable by picking a server from the cached manifest
 * and running one status exchange with it over a blocking TCP socket. The public coroutine sends
 * the disk read and the ping to the blocking pool, while callers asking for an address already
 * being pinged wait on a shared registry guarded by one mutex. Inside the exchange a single
 * deadline is handed down through connect, send and receive, and the reply is read in wire order:
 * length, packet id, text length, text. Failures of the exchange collapse into an empty
 * ServerPing, so an unreachable server is data and not an error.
 */
#include "packs/server_status.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "packs/manifest_fetch.hpp"

namespace vtx::packs {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kPrimaryServerId = "vtx-primary";
constexpr std::uint8_t kProtocolVersion = 4;
// Appended as a raw byte; it is still a valid VarInt because values below 0x80 encode as
// themselves.
constexpr std::uint8_t kNextStateStatus = 1;

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

// Seven bits per byte, lowest group first, with the top bit set while more follow: 300 gives 0xAC
// 0x02. The do-while makes 0 come out as one 0x00 byte instead of nothing.
void append_varint(std::string& out, std::uint32_t value) {
    do {
        auto byte = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value != 0);
}

// The handshake packet (announcing the status state), then the status request.
std::string status_request_bytes(std::string_view host, std::uint16_t port) {
    std::string handshake;
    handshake.push_back(0x00);  // packet id
    append_varint(handshake, kProtocolVersion);
    append_varint(handshake, static_cast<std::uint32_t>(host.size()));
    handshake.append(host);
    // The port goes high byte first, whatever the machine's own order: 25565 (0x63DD) is sent as
    // 0x63 0xDD.
    handshake.push_back(static_cast<char>(port >> 8));
    handshake.push_back(static_cast<char>(port & 0xFF));
    handshake.push_back(static_cast<char>(kNextStateStatus));

    // The length prefix counts the packet id and the fields but not itself, so the handshake has
    // to be complete before its size can be written.
    std::string out;
    append_varint(out, static_cast<std::uint32_t>(handshake.size()));
    out += handshake;
    // The status request is a packet of length 1 holding only the id 0. The explicit size 2 is
    // needed because the literal contains a NUL, at which a plain C string would end.
    out += std::string_view("\x01\x00", 2);
    return out;
}

using Clock = std::chrono::steady_clock;

int millis(std::chrono::milliseconds d) {
    return static_cast<int>(d.count());
}

// What a step may still take: its own limit, or less when the exchange's deadline is nearer.
std::chrono::milliseconds step_left(Clock::time_point deadline) {
    // Rounded up, so that 0.4 ms left still counts as 1 ms; rounding down would give 0 and end the
    // step before the deadline. Once the deadline has passed the difference is negative and the
    // clamp makes it 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), kStatusStepLimit);
}

// Waits until `fd` is ready for `events` within step_left(deadline); false after that.
bool ready_within(int fd, short events, Clock::time_point deadline) {
    // The wait is worked out afresh on each turn, so a signal that interrupts poll cannot carry it
    // past the deadline.
    for (;;) {
        const auto left = step_left(deadline);
        if (left.count() <= 0)
            return false;
        pollfd waiting{.fd = fd, .events = events, .revents = 0};
        const int ready = ::poll(&waiting, 1, millis(left));
        // Also true when poll reports only an error or a hang-up; the caller's next socket call or
        // SO_ERROR check then finds the failure.
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Connects within the step limit: a non-blocking connect awaited with poll, then back to blocking.
bool connect_within(int fd, const addrinfo& address, Clock::time_point deadline) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect that is still under way;
        // other errors are final.
        if (errno != EINPROGRESS)
            return false;
        if (!ready_within(fd, POLLOUT, deadline))
            return false;
        // Becoming writable only means that the attempt has ended, well or badly. SO_ERROR tells
        // which, so a refused connection is caught here and not at the first send.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

void set_step_limits(int fd) {
    timeval limit{};
    // Splits milliseconds into whole seconds and microseconds: 3000 gives 3 s and 0 us, 1500 would
    // give 1 s and 500000 us.
    limit.tv_sec = kStatusStepLimit.count() / 1000;
    limit.tv_usec = static_cast<suseconds_t>((kStatusStepLimit.count() % 1000) * 1000);
    // Without them a silent server would hold the blocking thread; still, a failure here is not the
    // server's fault, so the exchange goes on.
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A send may take only part of the bytes, so the view is shortened by what was accepted and the
// loop goes on with the rest.
bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        if (!ready_within(fd, POLLOUT, deadline))
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default end the whole process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Fills `out` whole, one read call at a time (each within the step limit and all before the
// deadline); false on an error, a time-out or the end of the stream.
bool receive_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
    // A size of 0 succeeds without touching the socket.
    while (size > 0) {
        if (!ready_within(fd, POLLIN, deadline))
            return false;
        const ssize_t got = ::recv(fd, out, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 means the peer closed the stream before the wanted bytes came, which counts as a
        // failure just like an error.
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// A missing key, a negative number, a fraction or a non-number counts as 0, so an odd player
// figure never makes a reached server look offline.
std::uint32_t player_count(const json::Value& players, const char* key) {
    if (!players.is_object())
        return 0;
    const auto it = players.find(key);
    if (it == players.end())
        return 0;
    // A count above 32 bits keeps its low 32 bits.
    if (it->is_number_unsigned())
        return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint32_t>(it->get<std::int64_t>());
    return 0;
}

// The pings in flight, by server address: a call that finds one there takes its answer.
struct PingInFlight {
    // Both fields are read and written under the registry's mutex; `result` means something only
    // once `done` is true.
    bool done = false;
    ServerPing result;
};

// The mutex guards the map and the entries it points to. Entries are shared, so a waiting call can
// still read the answer after the entry has left the map.
struct PingsInFlight {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<PingInFlight>> by_address;
};

PingsInFlight& pings_in_flight() {
    // Never destroyed: a ping job may still end while static destructors run.
    static auto* pings = new PingsInFlight();
    return *pings;
}

// Publishes the answer of the ping `entry` and takes it off the registry (once).
void finish_ping(const std::string& key, const std::shared_ptr<PingInFlight>& entry, ServerPing result) {
    PingsInFlight& pings = pings_in_flight();
    std::lock_guard lock(pings.mutex);
    // Makes a second call harmless: the first published answer stands, and get_server_status
    // relies on this when it calls again after a failed job.
    if (entry->done)
        return;
    entry->result = std::move(result);
    entry->done = true;
    // Compared by identity, so only this ping's own slot is erased and never one that another ping
    // holds under the same key.
    if (auto it = pings.by_address.find(key); it != pings.by_address.end() && it->second == entry)
        pings.by_address.erase(it);
}

constexpr std::chrono::milliseconds kJoinPoll{25};

// The answer of a ping another call started: looked at every kJoinPoll; unreachable when it has not
// come within the exchange's limit and one more step.
asio::awaitable<ServerPing> join_ping(std::shared_ptr<PingInFlight> entry) {
    // With the limits of 10 s and 3 s, a joined call gives up 13 s after it joined. The name
    // lookup lies outside the exchange limit, so the ping itself may still be running then.
    const auto give_up = Clock::now() + runtime::period(kStatusExchangeLimit) + kStatusStepLimit;
    for (;;) {
        {
            // The inner scope releases the lock before the coroutine suspends; held across the
            // sleep, it would block finish_ping, the very call being waited for.
            std::lock_guard lock(pings_in_flight().mutex);
            if (entry->done)
                co_return entry->result;
        }
        if (Clock::now() >= give_up)
            co_return std::nullopt;
        co_await runtime::sleep_for(kJoinPoll);
    }
}

}  // namespace

Result<std::uint32_t> read_status_varint(const std::function<Result<std::uint8_t>()>& next_byte) {
    std::uint32_t value = 0;
    // Byte number `index` supplies the bits from 7 * index up: 0xAC 0x02 gives 0x2C + (2 << 7) =
    // 300. Bits of the fifth byte that are shifted past 32 drop out.
    for (int index = 0; index < 5; ++index) {
        auto byte = next_byte();
        if (!byte)
            return fail(std::move(byte.error()));
        value |= static_cast<std::uint32_t>(*byte & 0x7F) << (7 * index);
        if ((*byte & 0x80) == 0)
            return value;
    }
    return fail("VarInt do status excede 5 bytes");
}

bool status_whitelist_flag(const json::Value& status) {
    if (!status.is_object())
        return false;
    const auto vtx = status.find("vtx");
    if (vtx == status.end() || !vtx->is_object())
        return false;
    const auto flag = vtx->find("whitelist");
    // Only a real JSON true counts; the number 1 or the text "true" gives false.
    return flag != vtx->end() && flag->is_boolean() && flag->get<bool>();
}

ServerPing read_status_reply(const json::Value& status, std::uint64_t latency_ms) {
    if (!status.is_object())
        return std::nullopt;
    // The key must exist but its value is not checked here: `"players": null` still means a
    // reached server, with 0 of 0 players.
    const auto players = status.find("players");
    if (players == status.end())
        return std::nullopt;
    return ReachedServer{
        .latency_ms = latency_ms,
        .players_online = player_count(*players, "online"),
        .players_max = player_count(*players, "max"),
        .whitelist = status_whitelist_flag(status),
    };
}

ServerPing ping_game_server(std::string_view address, std::uint16_t port) {
    const std::string host(text::trim_unicode(address));
    if (host.empty() || port == 0)
        return std::nullopt;

    addrinfo hints{};
    // Either IPv4 or IPv6 is accepted. AI_NUMERICSERV fits because the port is passed as digits,
    // so no service name is looked up.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    // Owns the whole list on every return path. `first` points into it, so the list must live as
    // long as `first` is used.
    const std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);
    const addrinfo& first = *addresses;

    // Taken after the name lookup, so neither the latency nor the exchange's deadline includes the
    // resolver's time.
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + runtime::period(kStatusExchangeLimit);
    const UniqueFd socket(::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC, first.ai_protocol));
    if (!socket || !connect_within(socket.get(), first, deadline))
        return std::nullopt;
    set_step_limits(socket.get());
    if (!send_all(socket.get(), status_request_bytes(host, port), deadline))
        return std::nullopt;

    // Reads a single byte per call, so a VarInt never swallows bytes of the field after it; those
    // stay in the socket for the next read.
    const auto next_byte = [&socket, deadline]() -> Result<std::uint8_t> {
        char byte = 0;
        if (!receive_exact(socket.get(), &byte, 1, deadline))
            return fail("leitura do status falhou");
        return static_cast<std::uint8_t>(byte);
    };
    if (!read_status_varint(next_byte))  // the packet's length, of no use past the text's own
        return std::nullopt;
    auto packet_id = read_status_varint(next_byte);
    if (!packet_id || *packet_id != 0)
        return std::nullopt;
    // Checked before the buffer is allocated, so an announced length above the limit costs no
    // memory.
    auto text_length = read_status_varint(next_byte);
    if (!text_length || *text_length > kMaxStatusTextBytes)
        return std::nullopt;
    std::string text(*text_length, '\0');
    if (!receive_exact(socket.get(), text.data(), text.size(), deadline))
        return std::nullopt;
    // Measured before the text is parsed, so the figure covers the connect and the exchange but
    // not the JSON work.
    const auto latency =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    auto status = json::read<json::Value>(text);
    if (!status)
        return std::nullopt;
    return read_status_reply(*status, static_cast<std::uint64_t>(latency.count()));
}

std::optional<ManifestServer> find_pack_server(std::string_view pack_id) {
    auto text = atomic_file::read_file(manifest_cache_path(), kMaxManifestBytes);
    if (!text)
        return std::nullopt;
    auto manifest = parse_manifest(*text);
    if (!manifest || manifest->servers.empty())
        return std::nullopt;
    const std::vector<ManifestServer>& servers = manifest->servers;
    // Gives an iterator into `servers`, which belongs to the local manifest; the returns below
    // therefore copy the server out.
    const auto with_id = [&servers](std::string_view id) {
        return std::ranges::find(servers, id, &ManifestServer::id);
    };

    const std::vector<VTXPackDefinition> packs = manifest_pack_list(*manifest);
    const auto pack = std::ranges::find(packs, pack_id, &VTXPackDefinition::id);
    if (pack != packs.end()) {
        const std::string_view wanted = text::trim_unicode(pack->server_id);
        // A blank server_id, or one that names no listed server, is not an error: the search falls
        // through to the primary server.
        if (!wanted.empty()) {
            if (auto named = with_id(wanted); named != servers.end())
                return *named;
        }
    }
    if (auto primary = with_id(kPrimaryServerId); primary != servers.end())
        return *primary;
    // There is a first element because an empty list has already returned above.
    return servers.front();
}

asio::awaitable<Result<ServerStatus>> get_server_status(std::string pack_id) {
    // Captures a copy, since pack_id is needed again for the final status.
    auto find = [pack_id] { return find_pack_server(pack_id); };
    const std::optional<ManifestServer> server = co_await runtime::blocking(std::move(find));
    if (!server)
        co_return fail("Nenhum servidor configurado no manifest.");

    // Blanks around the address are trimmed as in the ping, so two spellings that differ only
    // there share one ping.
    const std::string key = fmt::format("{}:{}", text::trim_unicode(server->address), server->port);
    std::shared_ptr<PingInFlight> running;
    auto mine = std::make_shared<PingInFlight>();
    {
        // Looking up and registering happen under one lock; otherwise two calls could both find no
        // entry and both start a ping.
        PingsInFlight& pings = pings_in_flight();
        std::lock_guard lock(pings.mutex);
        // The index operator inserts a null pointer for an unknown key, so a null slot means that
        // this call is the one to start the ping.
        auto& slot = pings.by_address[key];
        if (slot)
            running = slot;
        else
            slot = mine;
    }

    ServerPing reached;
    if (running) {
        reached = co_await join_ping(std::move(running));
    } else {
        // The job itself publishes its answer, so that the entry goes even when this call does not
        // live to see the answer.
        auto ping = [address = server->address, port = server->port, key, mine] {
            ServerPing answer;
            try {
                answer = ping_game_server(address, port);
            } catch (...) {
                // Published before the exception goes on, so that joined calls get an unreachable
                // answer at once instead of waiting out their limit.
                finish_ping(key, mine, std::nullopt);
                throw;
            }
            finish_ping(key, mine, answer);
            return answer;
        };
        std::optional<std::string> job_failure;
        try {
            reached = co_await runtime::blocking(std::move(ping));
        } catch (const std::exception& e) {
            job_failure = e.what();
        } catch (...) {
            job_failure = "falha desconhecida";
        }
        if (job_failure) {
            // Covers a job that failed without publishing, for example because it never ran;
            // otherwise the entry would stay and later calls would join a ping that never ends.
            // Joined calls see an unreachable server, and only this one reports the failure.
            finish_ping(key, mine, std::nullopt);
            co_return failf("spawn_blocking: {}", *job_failure);
        }
    }

    // An unreachable server still carries its catalogue data, including the catalogue's whitelist
    // flag; the counts are then 0 and the latency is absent. When reached, either source can turn
    // the whitelist on, but neither can turn off the other's.
    ServerStatus status{
        .pack_id = std::move(pack_id),
        .server_id = server->id,
        .name = server->name,
        .address = server->address,
        .port = server->port,
        .online = reached.has_value(),
        .whitelist = server->whitelist || (reached && reached->whitelist),
        .players_online = reached ? reached->players_online : 0,
        .players_max = reached ? reached->players_max : 0,
        .latency_ms = reached ? std::optional<std::uint64_t>(reached->latency_ms) : std::nullopt,
    };
    co_return status;
}

}  // namespace vtx::packs
