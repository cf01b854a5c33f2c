// The status ping against a loopback server of the game's status exchange, and `get_server_status`
// through the dispatcher with the server picked from manifest.json.
#include "packs/server_status.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "base/runtime.hpp"
#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "support/bounded_call.hpp"
#include "support/fake_shell.hpp"
#include "support/status_ping_server.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

using commands::Json;
using test::StatusPingServer;

// A ping that must come back within the bound whatever the server does.
packs::ServerPing ping(std::string address, std::uint16_t port) {
    // Address and port are captured by value, so the ping does not depend on this function's
    // frame.
    auto result = test::call_within([address, port] { return packs::ping_game_server(address, port); });
    if (!result) {
        // An unreachable server also gives an empty result. Without this failure a hang would pass
        // in the tests that expect exactly that.
        ADD_FAILURE() << "the ping hung";
        return std::nullopt;
    }
    return *result;
}

// The status text padded with blanks to exactly `size` bytes.
std::string padded_status(std::size_t size) {
    // This text is 32 bytes long and `size` must not be smaller, because the subtraction below is
    // unsigned and would wrap. Blanks after the closing brace are still valid JSON.
    std::string text = R"({"players":{"online":2,"max":9}})";
    text.append(size - text.size(), ' ');
    return text;
}

// One server answers four statuses in turn. The expected values stand in the order latency,
// players online, players maximum, whitelist. The last status has the wrong types on purpose: a
// missing count or a text in place of a number becomes 0, and a whitelist of 1 is not the boolean
// true, so it stays false.
TEST(PingGameServer, ReadsTheStatusOfAReachedServer) {
    StatusPingServer server;
    struct Case {
        std::string status;
        packs::ReachedServer expected;  // latency not compared
    } cases[] = {
        {R"({"version":{"name":"1.7.10","protocol":5},"players":{"online":12,"max":100},"description":"VTX"})",
         {0, 12, 100, false}},
        {R"({"players":{"online":100,"max":100}})", {0, 100, 100, false}},                    // full
        {R"({"players":{"online":0,"max":40},"vtx":{"whitelist":true}})", {0, 0, 40, true}},  // maintenance
        {R"({"players":{"max":"x"},"vtx":{"whitelist":1}})", {0, 0, 0, false}},
    };
    for (const Case& c : cases) {
        server.reply_status(c.status);
        // The blanks and the tab around the address have to be trimmed before connecting; the
        // handshake check below expects the trimmed form.
        auto reached = ping("  127.0.0.1 \t", server.port());
        ASSERT_TRUE(reached) << c.status;
        EXPECT_EQ(reached->players_online, c.expected.players_online) << c.status;
        EXPECT_EQ(reached->players_max, c.expected.players_max) << c.status;
        EXPECT_EQ(reached->whitelist, c.expected.whitelist) << c.status;
        EXPECT_LT(reached->latency_ms, 3000u);
    }

    // The handshake as the game's servers expect it: protocol 4, the trimmed address as written,
    // the port, the status state, then the status request.
    const auto shakes = server.handshakes();
    // One handshake for each ping, so nothing was asked twice. The size is asserted before the
    // first one is read by index.
    ASSERT_EQ(shakes.size(), std::size(cases));
    EXPECT_EQ(shakes[0].protocol, 4u);
    EXPECT_EQ(shakes[0].host, "127.0.0.1");
    EXPECT_EQ(shakes[0].port, server.port());
    EXPECT_EQ(shakes[0].next_state, 1u);
    EXPECT_TRUE(shakes[0].status_request);
}

// The address that a lookup of the name gives first: the only one the ping tries.
std::optional<std::string> first_address_of(const char* name) {
    // With the family left at zero the lookup may return IPv4 and IPv6 addresses, in the order the
    // system prefers.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    // Large enough for the text of either family, since the IPv6 form is the longer one.
    char text[INET6_ADDRSTRLEN] = {};
    // The address bytes lie at a different place in the two socket structures, so the family
    // decides which one is read.
    const void* raw =
        found->ai_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    ::inet_ntop(found->ai_family, raw, text, sizeof text);
    ::freeaddrinfo(found);
    // Returning builds a `std::string`, so the text outlives the local buffer.
    return text;
}

TEST(PingGameServer, HostNameGoesIntoTheHandshakeUnresolved) {
    const auto address = first_address_of("localhost");
    if (!address)
        GTEST_SKIP() << "\"localhost\" does not resolve on this machine (no hosts file)";
    StatusPingServer server(*address);
    ASSERT_TRUE(ping("localhost", server.port()));
    ASSERT_EQ(server.handshakes().size(), 1u);
    // The name itself is sent and not the address it resolved to, so a server sees the host as the
    // player wrote it.
    EXPECT_EQ(server.handshakes()[0].host, "localhost");
}

TEST(PingGameServer, TextLengthIsCheckedBeforeTheTextIsRead) {
    StatusPingServer server;
    const std::uint32_t limit = packs::kMaxStatusTextBytes;
    // Fixes the limit at one MiB (1024 * 1024), so that changing the constant fails here.
    ASSERT_EQ(limit, 1048576u);

    server.reply_status(padded_status(limit));
    auto at_limit = ping("127.0.0.1", server.port());
    ASSERT_TRUE(at_limit);
    // The 9 comes from the padded text, so a reply of exactly the limit was read and parsed and
    // not merely tolerated.
    EXPECT_EQ(at_limit->players_max, 9u);

    // One byte more: refused although the whole text follows and would parse.
    server.reply_status(padded_status(limit + 1));
    EXPECT_FALSE(ping("127.0.0.1", server.port()));
}

TEST(PingGameServer, MalformedAnswersAreUnreachable) {
    StatusPingServer server;
    const std::string good = R"({"players":{"online":1,"max":2}})";
    const auto v = StatusPingServer::varint;
    // A varint carries seven bits in each byte, so 32 bits need at most five; the over-long ones
    // go on to a sixth. In "text cut off" 100 bytes are announced but only 32 follow. The cases
    // from "not JSON" on are well-formed packets whose text is the problem.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"over-long packet length", std::string("\x80\x80\x80\x80\x80\x01", 6)},
        {"over-long text length", v(40) + v(0) + std::string("\xff\xff\xff\xff\xff\x01", 6)},
        {"packet id 1", StatusPingServer::status_packet(good, 1)},
        {"text length far past the limit", v(10) + v(0) + v(0xFFFFFFFF)},
        {"text cut off", v(200) + v(0) + v(100) + good},
        {"nothing after the length", v(200)},
        {"empty answer", ""},
        {"not JSON", StatusPingServer::status_packet("players: 1")},
        {"not UTF-8", StatusPingServer::status_packet("{\"players\":{},\"motd\":\"\xff\"}")},
        {"trailing text", StatusPingServer::status_packet(good + " x")},
        {"no players", StatusPingServer::status_packet(R"({"version":{"protocol":4}})")},
    };
    for (const Case& c : cases) {
        server.reply_bytes(c.bytes);
        EXPECT_FALSE(ping("127.0.0.1", server.port())) << c.what;
    }
    // Every case did reach the server, so the failures come from the answers and not from a
    // connection that never happened.
    EXPECT_EQ(server.connections(), std::size(cases));
}

TEST(PingGameServer, SilentServerIsUnreachableAfterTheReadLimit) {
    StatusPingServer server;
    server.stay_silent();
    // Taken before the ping starts, so the measured time covers the whole wait.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ping("127.0.0.1", server.port()));
    // A lower bound: the ping must give up because the limit ran out and not for some earlier
    // reason. The 100 ms are slack for timers that are not exact.
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              packs::kStatusStepLimit - std::chrono::milliseconds(100));
    EXPECT_EQ(server.handshakes().size(), 1u);
}

// A game server that answers every connection with the start of a long status reply and then one
// blank of its text every 50 ms: each read gets its byte within the step limit, the whole never ends.
class DrippingServer {
  public:
    // The port is left at 0, so the system picks a free one and `getsockname` reads it back. The
    // thread starts last, when the socket is listening and `port_` is set. The listener does not
    // block, which lets `run` look for new connections and go on at once.
    DrippingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: the thread uses `listener_` until it sees `stop_`, so the socket is
    // closed only after the join. The wait is about one 50 ms pause.
    ~DrippingServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::size_t connections() const { return connections_.load(); }

  private:
    void run() {
        // Announces a text of 100,000 bytes. At one byte every 50 ms that would take about 83
        // minutes, far longer than a ping may last.
        const std::string head = StatusPingServer::varint(100'005) + std::string(1, '\0') +
                                 StatusPingServer::varint(100'000) + "{";
        // `sent` counts the bytes that went out to this connection, so every peer gets the head
        // from its beginning, whenever it connected.
        struct Peer {
            int fd;
            std::size_t sent;
        };
        std::vector<Peer> peers;
        while (!stop_) {
            int fd = -1;
            // Takes all waiting connections in one round; the non-blocking accept returns -1 when
            // none is left.
            while ((fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
                peers.push_back({fd, 0});
                ++connections_;
            }
            for (Peer& peer : peers) {
                char sink[512];
                // Throws away whatever the client sent, handshake and request alike. The socket
                // does not block, so the loop ends once nothing is waiting.
                while (::recv(peer.fd, sink, sizeof sink, 0) > 0) {
                }
                const char byte = peer.sent < head.size() ? head[peer.sent] : ' ';
                // `MSG_NOSIGNAL` matters once the client has hung up: without it the write would
                // raise SIGPIPE and end the test process. A failed send merely leaves the count as
                // it is.
                if (::send(peer.fd, &byte, 1, MSG_NOSIGNAL) == 1)
                    ++peer.sent;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (const Peer& peer : peers)
            ::close(peer.fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Both atomics cross threads: the destructor sets `stop_` for `run` to see, and `run` counts
    // `connections_` for the test to read.
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connections_{0};
    std::thread thread_;
};

TEST(PingGameServer, DrippingServerIsCutOffAtTheExchangeLimit) {
    // Shortens the limit for this test, so that it takes well under a second.
    const runtime::testing::PeriodOverride limit(packs::kStatusExchangeLimit, std::chrono::milliseconds(600));
    DrippingServer server;
    EXPECT_FALSE(ping("127.0.0.1", server.port()));
    // A ping that was cut off is not tried again.
    EXPECT_EQ(server.connections(), 1u);
}

TEST(PingGameServer, NoServerOrNothingToAsk) {
    std::uint16_t free_port = 0;
    {
        // Lives only within this block. Its port was free a moment ago and nobody listens on it
        // afterwards, which makes the connection below fail.
        StatusPingServer gone;
        free_port = gone.port();
    }
    EXPECT_FALSE(ping("127.0.0.1", free_port));  // refused
    // The top-level domain `.invalid` is reserved and does not resolve, so this covers a failed
    // lookup.
    EXPECT_FALSE(ping("nome-que-nao-existe.invalid", 25565));

    StatusPingServer server;
    // A blank address and port 0 are turned down before any connection is made; the count of zero
    // below confirms it, although the server is up.
    EXPECT_FALSE(ping(" \t ", server.port()));
    EXPECT_FALSE(ping("127.0.0.1", 0));
    EXPECT_EQ(server.connections(), 0u);
}

// ---- get_server_status ---------------------------------------------------------------------------

using Reply = vtx::test::PromiseResponder::Answer;

// Each test gets its own home, status server and shell, while the registered commands and the
// application state are shared by the suite. A test writes a `manifest.json`, sends the command
// through the dispatcher with `call`, and waits for the answer on a future.
class GetServerStatus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { commands::register_all_commands(); }

    // Created at the first use and then kept for the following tests, so nothing may rely on a
    // fresh state in each test.
    static const commands::AppState& state() {
        static const commands::AppState s = *commands::AppState::create();
        return s;
    }

    // The data folder has to exist before `write_manifest` puts a file into it.
    void SetUp() override { ASSERT_TRUE(atomic_file::create_dirs(home_.data())); }

    void write_manifest(const std::string& text) {
        ASSERT_TRUE(atomic_file::write_atomic(home_.data() / "manifest.json", text));
    }

    // A catalogue whose servers all point at the test's server unless given another address.
    void write_catalogue(const std::string& packs, const std::string& servers) {
        // Doubled braces are literal braces for `fmt`; the single pairs inside the lists take the
        // packs and servers, which are JSON objects joined by commas.
        write_manifest(fmt::format(R"({{"packs": [{}], "servers": [{}]}})", packs, servers));
    }

    [[nodiscard]] std::string server(std::string_view id, bool whitelist = false) const {
        // The blanks around the address are deliberate: the ping has to trim them, while the reply
        // shows the address as the catalogue has it. `fmt` writes a bool as true or false, which
        // is valid JSON.
        return fmt::format(
            R"({{"id": "{}", "name": "Servidor {}", "address": " 127.0.0.1 ", "port": {}, "whitelist": {}}})",
            id, id, status_server_.port(), whitelist);
    }

    Reply call(std::string pack_id) {
        // Shared with the command call, because the answer may come after the handler has
        // returned.
        auto responder = std::make_shared<test::PromiseResponder>();
        auto future = responder->future();
        EXPECT_TRUE(commands::invoke_handler(
            shell_, state(),
            platform::CommandCall{"get_server_status", Json{{"packId", std::move(pack_id)}}, responder,
                                  "main"}));
        // Bounded, so a command that never answers fails the test instead of blocking the whole
        // run.
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        auto answer = future.get();
        return {answer.ok, answer.value};
    }

    // Declared first, so the home is set up before the server and the shell and removed after
    // them.
    test::TempHome home_;
    StatusPingServer status_server_;
    test::FakeShell shell_;
};

TEST_F(GetServerStatus, AnswersTheReachedServer) {
    status_server_.reply_status(R"({"players":{"online":7,"max":60}})");
    // The pack names its server as " s2 " with blanks, and "s2" is second in the list. Only a
    // trimmed match by id gives it; falling back to the first server would give "s1".
    write_catalogue(R"({"id": "p", "name": "P", "version": "1", "server_id": " s2 "})",
                    server("s1") + "," + server("s2"));
    Reply reply = call("p");
    ASSERT_TRUE(reply.ok) << reply.value;
    // The latency differs from run to run. Its type is checked here, then it is set to 0 so that
    // the whole reply can be compared as text, the order of its keys included.
    ASSERT_TRUE(reply.value["latency_ms"].is_number_unsigned()) << reply.value;
    reply.value["latency_ms"] = 0;
    EXPECT_EQ(reply.value.dump(),
              fmt::format(R"({{"pack_id":"p","server_id":"s2","name":"Servidor s2","address":" 127.0.0.1 ",)"
                          R"("port":{},"online":true,"whitelist":false,"players_online":7,"players_max":60,)"
                          R"("latency_ms":0}})",
                          status_server_.port()));
}

// Three steps: the server that the pack names, then the one with the id "vtx-primary", then the
// first in the list. In the last case the catalogue has a pack that names "b", but another pack is
// asked for, so that name does not count and the choice falls to "a".
TEST_F(GetServerStatus, PicksTheNamedServerThenPrimaryThenTheFirst) {
    const std::string pack = R"({"id": "p", "name": "P", "version": "1", "server_id": "nenhum"})";
    struct Case {
        std::string packs, servers, pack_id, chosen;
    } cases[] = {
        {pack, server("a") + "," + server("vtx-primary"), "p", "vtx-primary"},  // names no server
        {pack, server("a") + "," + server("b"), "p", "a"},
        {R"({"id": "p", "name": "P", "version": "1"})", server("a") + "," + server("vtx-primary"), "p",
         "vtx-primary"},
        {pack, server("a") + "," + server("vtx-primary"), "outro", "vtx-primary"},  // no such pack
        {R"({"id": "p", "name": "P", "version": "1", "server_id": "b"})", server("a") + "," + server("b"),
         "outro", "a"},
    };
    for (const Case& c : cases) {
        write_catalogue(c.packs, c.servers);
        Reply reply = call(c.pack_id);
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value["server_id"], c.chosen) << c.servers;
        // The reply repeats the id that was asked for, even when the catalogue has no such pack.
        EXPECT_EQ(reply.value["pack_id"], c.pack_id);
    }
}

TEST_F(GetServerStatus, CatalogueWhitelistAndUnreachableServers) {
    // A reachable server that reports no flag, listed as whitelisted: maintenance.
    write_catalogue(R"({"id": "p", "name": "P", "version": "1"})", server("vtx-primary", true));
    Reply reply = call("p");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["online"], true);
    EXPECT_EQ(reply.value["whitelist"], true);

    // Port 0 and a blank address: offline without a connection, with the catalogue's flag.
    const std::size_t before = status_server_.connections();
    // The second target has no port at all, only a blank address. Either of the two is enough to
    // skip the ping.
    for (const char* target : {R"("address": "127.0.0.1", "port": 0)", R"("address": "   ")"}) {
        write_catalogue(R"({"id": "p", "name": "P", "version": "1"})",
                        fmt::format(R"({{"id": "x", {}, "whitelist": true}})", target));
        reply = call("p");
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value["online"], false);
        EXPECT_EQ(reply.value["whitelist"], true);
        EXPECT_EQ(reply.value["players_online"], 0);
        EXPECT_EQ(reply.value["players_max"], 0);
        // Null and not 0, so an offline server cannot be taken for one that answered at once.
        EXPECT_TRUE(reply.value["latency_ms"].is_null());
    }
    // Neither target caused a connection to the test's server, which is still running on
    // 127.0.0.1.
    EXPECT_EQ(status_server_.connections(), before);

    // A malformed answer is offline too; its cause reaches nobody.
    status_server_.reply_bytes(std::string("\x80\x80\x80\x80\x80\x01", 6));
    write_catalogue(R"({"id": "p", "name": "P", "version": "1"})", server("s"));
    reply = call("p");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value["online"], false);
    EXPECT_EQ(reply.value["whitelist"], false);
}

TEST_F(GetServerStatus, OnePingPerServerIsInFlight) {
    // Long enough for all six calls to arrive while the first ping is still open, and short enough
    // that the test does not wait for the full limit.
    const runtime::testing::PeriodOverride limit(packs::kStatusExchangeLimit,
                                                 std::chrono::milliseconds(1500));
    DrippingServer dripping;
    write_catalogue(R"({"id": "p", "name": "P", "version": "1"})",
                    fmt::format(R"({{"id": "s", "name": "S", "address": "127.0.0.1", "port": {}}})",
                                dripping.port()));
    // All asked at once, as pages that poll would: the later ones find the first still in flight.
    std::vector<std::shared_ptr<test::PromiseResponder>> calls;
    // No answer is awaited inside this loop. Waiting here would end each ping before the next
    // call, and there would be nothing to share.
    for (int i = 0; i < 6; ++i) {
        calls.push_back(std::make_shared<test::PromiseResponder>());
        ASSERT_TRUE(commands::invoke_handler(
            shell_, state(),
            platform::CommandCall{"get_server_status", Json{{"packId", "p"}}, calls.back(), "main"}));
    }
    for (auto& responder : calls) {
        auto future = responder->future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        auto answer = future.get();
        ASSERT_TRUE(answer.ok) << answer.value;
        // All six get the result of the one ping that was cut off, and none is left without an
        // answer.
        EXPECT_EQ(answer.value["online"], false);
    }
    // Six calls, one connection: the later calls joined the running ping instead of starting their
    // own.
    EXPECT_EQ(dripping.connections(), 1u);
}

TEST_F(GetServerStatus, NoServerToAsk) {
    const std::string no_server = "Nenhum servidor configurado no manifest.";
    // No manifest has been written in this test yet, so this is the case of the missing file.
    Reply reply = call("p");  // no manifest.json
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, no_server);

    // In turn: a catalogue without servers, one whose port 70000 is above the 65535 that 16 bits
    // can hold, and text that is not JSON. All three give the same message as a missing file.
    for (const char* text : {R"({"packs": [{"id": "p", "name": "P", "version": "1"}]})",
                             R"({"servers": [{"id": "s", "port": 70000}]})", "nem json"}) {
        write_manifest(text);
        reply = call("p");
        EXPECT_FALSE(reply.ok) << text;
        EXPECT_EQ(reply.value, no_server) << text;
    }
}

}  // namespace
}  // namespace vtx
