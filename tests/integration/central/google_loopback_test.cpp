#include "central/google_loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/random.hpp"
#include "base/runtime.hpp"
#include "platform/shell_events.hpp"
#include "support/eventually.hpp"
#include "support/fake_shell.hpp"

namespace vtx::central {
namespace {

using namespace std::chrono_literals;

// A window that records which operations ran, in order, and on which thread.
struct RecordingWindow final : platform::Window {
    // Both vectors grow together in record(), so threads[i] is the thread that ran calls[i]. They
    // have no lock: the queued work that fills them runs in pump(), on the same thread that reads
    // them.
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;

    // Answers success for each operation, so a caller that stops at the first error still runs its
    // whole sequence and the recorded order is complete.
    Result<void> record(std::string what) {
        calls.push_back(std::move(what));
        threads.push_back(std::this_thread::get_id());
        return {};
    }
    [[nodiscard]] std::string label() const override { return "main"; }
    Result<void> close() override { return record("close"); }
    Result<void> minimize() override { return record("minimize"); }
    Result<void> maximize() override { return record("maximize"); }
    Result<void> unmaximize() override { return record("unmaximize"); }
    Result<void> show() override { return record("show"); }
    Result<void> hide() override { return record("hide"); }
    Result<void> set_focus() override { return record("set_focus"); }
    Result<void> set_fullscreen(bool) override { return record("set_fullscreen"); }
    Result<void> set_decorations(bool) override { return record("set_decorations"); }
    Result<void> set_min_size(double, double) override { return record("set_min_size"); }
    Result<void> set_size(double, double) override { return record("set_size"); }
    Result<void> center() override { return record("center"); }
    Result<void> set_resizable(bool) override { return record("set_resizable"); }
    Result<void> set_maximizable(bool) override { return record("set_maximizable"); }
    [[nodiscard]] Result<bool> is_maximized() const override { return false; }
    // Claims to be minimized, so the wake-up is tested on a window in that state; the callback
    // test still expects just show and set_focus.
    [[nodiscard]] Result<bool> is_minimized() const override { return true; }
    [[nodiscard]] Result<bool> is_fullscreen() const override { return false; }
};

// The main thread is the test's thread: run_on_main only queues, and pump() runs the queue.
class QueueShell final : public platform::Shell {
  public:
    std::shared_ptr<RecordingWindow> main = std::make_shared<RecordingWindow>();

    // May be called from a listener thread, hence the lock. The function is queued even when the
    // caller is already on the main thread, so nothing runs before pump().
    void run_on_main(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    [[nodiscard]] bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    // Notes the calling thread next to the event. on_main_thread() takes no lock, so it can be
    // called while mutex_ is held.
    void emit(std::string_view event, const platform::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload, {}});
        emitted_on_main_.push_back(on_main_thread());
    }
    // Keeps the label as the third field, which emit() leaves empty. It adds nothing to
    // emitted_on_main_, so that vector lines up with events_ only while emit() alone is used.
    void emit_to(std::string_view label, std::string_view event, const platform::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload, std::string(label)});
    }
    [[nodiscard]] std::shared_ptr<platform::Window> window(std::string_view label) override {
        return label == "main" ? main : nullptr;
    }
    Result<std::shared_ptr<platform::Window>> create_window(const platform::WindowConfig&) override {
        return fail("not here");
    }
    Result<void> open_url(std::string_view) override { return {}; }
    void exit(int) override {}

    // Takes the whole queue out under the lock and runs it without the lock. The queued functions
    // call emit(), which locks the same non-recursive mutex, so running them inside the lock would
    // deadlock. Work queued while they run waits for the next pump().
    void pump() {
        std::deque<std::function<void()>> queue;
        {
            std::lock_guard lock(mutex_);
            queue.swap(queue_);
        }
        for (auto& fn : queue)
            fn();
    }
    // Returns a copy made under the lock, so the caller can walk it while other threads still add
    // events.
    [[nodiscard]] std::vector<vtx::test::Emitted> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    [[nodiscard]] std::vector<bool> emitted_on_main() {
        std::lock_guard lock(mutex_);
        return emitted_on_main_;
    }

  private:
    // Set when the fixture is built, which happens on the thread that runs the test body; that
    // thread then counts as the main one.
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::vector<vtx::test::Emitted> events_;
    std::vector<bool> emitted_on_main_;
};

// A blocking client socket to 127.0.0.1:port; -1 when nothing listens there.
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval tv{5, 0};  // a broken listener fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket API wants port and address in network byte order. On a little-endian machine port
    // 80 (0x0050) stored without htons would mean 20480 (0x5000).
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send() may take only part of the data, so the rest is sent in further rounds. MSG_NOSIGNAL turns
// a write to a closed connection into an error instead of a SIGPIPE that would end the test
// process. An error just stops the sending; the test then notices it by the reply.
void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Everything the server sends until it closes.
std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    while (true) {
        // Zero means the server closed, a negative value an error or the five-second limit set in
        // connect_to(). Both end the loop and hand back what has arrived so far, so a cut-off
        // reply shows up as a text mismatch.
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Sends `request` (and, unless told otherwise, ends the sending side) and answers the reply.
std::string round_trip(std::uint16_t port, std::string_view request, bool half_close = true) {
    int fd = connect_to(port);
    // The marker cannot equal an HTTP status line, so a refused connection fails the comparison
    // with a readable value.
    if (fd < 0)
        return "<refused>";
    send_all(fd, request);
    // Ends only the sending direction: the server reads end of input while the reply can still
    // come back. With an empty request this is the only thing that wakes the server's read before
    // its time limit.
    if (half_close)
        ::shutdown(fd, SHUT_WR);
    std::string reply = read_to_end(fd);
    ::close(fd);
    return reply;
}

std::string status_line(std::string_view reply) {
    // Without a line break find() gives npos and the whole text comes back, so "<refused>" or an
    // empty reply stays visible in the failure message.
    return std::string(reply.substr(0, reply.find("\r\n")));
}

std::string body_of(std::string_view reply) {
    // The blank line ends the headers; its four characters are skipped. A reply without one has an
    // empty body.
    auto at = reply.find("\r\n\r\n");
    return at == std::string_view::npos ? std::string() : std::string(reply.substr(at + 4));
}

// The listener keeps serving: a junk request still gets its 400.
bool still_serving(std::uint16_t port) {
    // Probes with a request that must be rejected, because a valid callback would end the listener
    // being checked. A closed port gives "<refused>" and so false.
    return status_line(round_trip(port, "junk\r\n\r\n")) == "HTTP/1.1 400 Bad Request";
}

// Waits (bounded) until the port no longer accepts connections.
bool closes_soon(std::uint16_t port) {
    // Each probe is a real connection that closes without sending anything, so a listener that is
    // still open sees it as a client. Any failed connect counts as closed.
    return test::eventually(
        [port] {
            int fd = connect_to(port);
            if (fd < 0)
                return true;
            ::close(fd);
            return false;
        },
        4s);
}

std::string callback(std::string_view target) {
    return fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", target);
}

class GoogleLoopbackTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // No listener thread may reach the shell after the test has ended.
        stop_google_loopbacks();
    }
    // Uses EXPECT because a fatal ASSERT needs a void function. After a failed start the caller
    // gets a default value and goes on to its own checks. All listeners of a test wake the same
    // shell, so their events land in one list.
    GoogleLoopbackStart start() {
        auto started = start_google_loopback(platform::bring_main_forward_and_emit(shell));
        EXPECT_TRUE(started) << (started ? "" : started.error().render());
        return started.value_or(GoogleLoopbackStart{});
    }
    QueueShell shell;
};

using GoogleLoopbackStartTest = GoogleLoopbackTest;
using GoogleLoopbackCallbackTest = GoogleLoopbackTest;
using GoogleLoopbackCancelTest = GoogleLoopbackTest;

TEST_F(GoogleLoopbackStartTest, EachStartHasItsOwnPortNonceAndListener) {
    GoogleLoopbackStart a = start();
    GoogleLoopbackStart b = start();
    for (const auto& s : {a, b}) {
        EXPECT_NE(s.port, 0);
        EXPECT_EQ(s.nonce.size(), 48u);
        // Finding no character outside the alphabet means the nonce can stand in a query as it is;
        // the tests paste it in without escaping.
        EXPECT_EQ(s.nonce.find_first_not_of(random::kAlnumAlphabet), std::string::npos) << s.nonce;
    }
    EXPECT_NE(a.port, b.port);
    EXPECT_NE(a.nonce, b.nonce);
    // Both are probed after the second start, which shows that starting one sign-in does not end
    // the one before it.
    EXPECT_TRUE(still_serving(a.port));
    EXPECT_TRUE(still_serving(b.port));
}

TEST_F(GoogleLoopbackCallbackTest, RightNonceGetsClosingPageAndWakesThePages) {
    GoogleLoopbackStart s = start();
    // The nonce comes second, after another parameter, so it has to be found by its key and not by
    // its position.
    std::string reply = round_trip(s.port, callback("/oauth/google/complete?state=abc&nonce=" + s.nonce));

    const std::string body = body_of(reply);
    // Cutting the body off the end leaves the head with its blank line. Comparing it as one string
    // fixes the order and the exact text of the headers.
    EXPECT_EQ(reply.substr(0, reply.size() - body.size()),
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; script-src "
              "'unsafe-inline'\r\n"
              "Cache-Control: no-store\r\n"
              "Connection: close\r\n"
              "Content-Length: 951\r\n\r\n");
    // Counted in bytes: each accented letter takes two in UTF-8 and the arrow three, so the number
    // is higher than the count of characters.
    EXPECT_EQ(body.size(), 951u);
    for (std::string_view text :
         {"<html lang=\"pt-BR\">", "<title>Vantorix — Retornando</title>", "Retornando ao Vantorix",
          "O launcher já recebeu a resposta do Google.", "↗"}) {
        EXPECT_NE(body.find(text), std::string::npos) << text;
    }

    // The reply can arrive before the listener has wound up. The checks below rely on the wake-up
    // being queued by the time the port is closed, as pump() runs just once.
    ASSERT_TRUE(closes_soon(s.port));
    // Nothing touches the window or the pages off the main thread.
    EXPECT_TRUE(shell.main->calls.empty());
    EXPECT_TRUE(shell.events().empty());
    shell.pump();

    EXPECT_EQ(shell.main->calls, (std::vector<std::string>{"show", "set_focus"}));
    for (auto id : shell.main->threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "google-oauth-loopback-complete");
    EXPECT_EQ(events[0].payload.dump(), platform::Json({{"nonce", s.nonce}}).dump());
    // One entry, and true: the event was emitted once, on the main thread.
    EXPECT_EQ(shell.emitted_on_main(), std::vector<bool>{true});

    // The entry is gone: cancelling the finished nonce is harmless.
    EXPECT_TRUE(cancel_google_loopback(s.nonce));
}

// Each request is sent to a fresh listener; a 400 must leave the listener running, a 200 ends it.
TEST_F(GoogleLoopbackCallbackTest, OnlyTheExactCallbackEndsTheListener) {
    struct Case {
        const char* name;
        // A function, because each listener makes its own nonce and the request can only be built
        // once start() has returned.
        std::function<std::string(const std::string& nonce)> request;
        bool accepted;
    };
    // The near misses differ in one respect each. The wrong nonce drops the first character and
    // appends an A, so it keeps the length of 48; the prefix has 47 characters and "plus one" has
    // 49.
    const std::vector<Case> cases = {
        {"first line without a line break", [](auto& n) { return "GET /oauth/google/complete?nonce=" + n; },
         true},
        {"nonce only, bare LF",
         [](auto& n) { return "GET /oauth/google/complete?nonce=" + n + " HTTP/1.0\n\n"; }, true},
        {"slash after the path", [](auto& n) { return callback("/oauth/google/complete/?nonce=" + n); },
         false},
        {"POST", [](auto& n) { return "POST /oauth/google/complete?nonce=" + n + " HTTP/1.1\r\n\r\n"; },
         false},
        {"no query", [](auto&) { return callback("/oauth/google/complete"); }, false},
        {"wrong nonce", [](auto& n) { return callback("/oauth/google/complete?nonce=" + n.substr(1) + "A"); },
         false},
        {"nonce prefix", [](auto& n) { return callback("/oauth/google/complete?nonce=" + n.substr(0, 47)); },
         false},
        {"nonce plus one", [](auto& n) { return callback("/oauth/google/complete?nonce=" + n + "0"); },
         false},
        {"other letter case",
         [](auto& n) {
             // Swaps the case of letters and leaves digits alone, so aB3 becomes Ab3; the nonce
             // must be compared with regard to case.
             std::string flipped = n;
             for (char& c : flipped)
                 c = std::isupper(c) ? std::tolower(c) : std::toupper(c);
             return callback("/oauth/google/complete?nonce=" + flipped);
         },
         false},
        {"percent-encoded",
         [](auto& n) {
             // Writes the first character as its hex code, so a nonce starting with A (65) starts
             // with %41. Decoded it would equal the right nonce, so the 400 shows that the value
             // is compared as sent.
             return callback(fmt::format("/oauth/google/complete?nonce=%{:02X}{}", int(n[0]), n.substr(1)));
         },
         false},
        {"right nonce after a wrong one",
         [](auto& n) { return callback("/oauth/google/complete?nonce=x&nonce=" + n); }, false},
        {"key differs", [](auto& n) { return callback("/oauth/google/complete?Nonce=" + n); }, false},
        {"first read ends inside the nonce",
         [](auto& n) { return "GET /oauth/google/complete?nonce=" + n.substr(0, 20); }, false},
        {"empty request", [](auto&) { return std::string(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoogleLoopbackStart s = start();
        // Not half-closed: what was sent is all the single read gets, as from a browser that waits.
        std::string reply =
            round_trip(s.port, c.request(s.nonce), std::string_view(c.name) == "empty request");
        if (c.accepted) {
            EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
            EXPECT_TRUE(closes_soon(s.port));
        } else {
            EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
            EXPECT_EQ(body_of(reply), "Callback OAuth invalido.");
            EXPECT_NE(reply.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
            // Probed before the cancel, since the cancel closes the port. The cancel then shows
            // that a rejected request left the listener's entry in place.
            EXPECT_TRUE(still_serving(s.port));
            EXPECT_TRUE(cancel_google_loopback(s.nonce));
            EXPECT_TRUE(closes_soon(s.port));
        }
    }
    shell.pump();
    EXPECT_EQ(shell.events().size(), 2u);  // the two accepted cases
}

TEST_F(GoogleLoopbackCallbackTest, SeventeenthConcurrentConnectionIsTurnedAway) {
    GoogleLoopbackStart s = start();
    // Sixteen connections that send nothing keep their handlers waiting in the read.
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i) {
        int fd = connect_to(s.port);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // This request would be accepted on a free listener, so the 503 can only come from the sixteen
    // places being taken.
    std::string busy = round_trip(s.port, callback("/oauth/google/complete?nonce=" + s.nonce));
    EXPECT_EQ(status_line(busy), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(body_of(busy), "Callback local ocupado. Tente novamente.");

    // Their read time-out runs out: each gets its 400 and frees its place.
    for (int fd : idle) {
        // Our own read gives up after five seconds, so the server's limit has to be shorter for
        // the 400 to arrive. The idle connections wait side by side, so the loop does not add up
        // sixteen full waits.
        EXPECT_EQ(status_line(read_to_end(fd)), "HTTP/1.1 400 Bad Request");
        ::close(fd);
    }
    // The nonce turned away with 503 is still good: that answer neither used it up nor ended the
    // listener.
    EXPECT_EQ(status_line(round_trip(s.port, callback("/oauth/google/complete?nonce=" + s.nonce))),
              "HTTP/1.1 200 OK");
}

TEST_F(GoogleLoopbackCancelTest, CancelEndsOnlyItsListenerWithoutEvent) {
    GoogleLoopbackStart a = start();
    GoogleLoopbackStart b = start();
    // An unknown nonce also counts as success, so the caller need not know whether its listener is
    // still running.
    EXPECT_TRUE(cancel_google_loopback("not-a-running-nonce"));
    EXPECT_TRUE(cancel_google_loopback(a.nonce));
    EXPECT_TRUE(closes_soon(a.port));
    EXPECT_TRUE(still_serving(b.port));
    EXPECT_TRUE(cancel_google_loopback(a.nonce));  // a second time changes nothing

    shell.pump();
    EXPECT_TRUE(shell.events().empty());
    EXPECT_TRUE(shell.main->calls.empty());
}

TEST_F(GoogleLoopbackCancelTest, ManyStartsKeepOnlyTheNewestListenersOpen) {
    std::vector<GoogleLoopbackStart> starts;
    for (int i = 0; i < 40; ++i)
        starts.push_back(start());
    // Index of the first start that survives. With a cap of 8, say, it would be 32, so starts 0 to
    // 31 close and 32 to 39 keep serving. The subtraction is unsigned, so the number of starts
    // must not be below the cap.
    const std::size_t kept = starts.size() - kGoogleLoopbackCap;
    // The oldest listener, and every other one past the cap, closes its socket.
    ASSERT_TRUE(closes_soon(starts.front().port));
    for (std::size_t i = 1; i < kept; ++i)
        EXPECT_TRUE(closes_soon(starts[i].port)) << i;
    for (std::size_t i = kept; i < starts.size(); ++i)
        EXPECT_TRUE(still_serving(starts[i].port)) << i;
    EXPECT_TRUE(cancel_google_loopback(starts.front().nonce));  // a replaced sign-in is simply gone
    shell.pump();
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(GoogleLoopbackCancelTest, ListenerEndsAtItsTimeLimitWithoutEvent) {
    GoogleLoopbackStart s;
    {
        // The override lasts for this block, so start() has to run inside it; s is declared
        // outside because the checks need its port and nonce afterwards.
        const runtime::testing::PeriodOverride limit(kGoogleLoopbackLimit, 100ms);
        s = start();
    }  // the running listener keeps its own limit
    EXPECT_TRUE(closes_soon(s.port));
    // pump() comes first, because an event that was wrongly queued at the time limit would
    // otherwise stay unseen.
    shell.pump();
    EXPECT_TRUE(shell.events().empty());
    // Its entry went with it.
    EXPECT_TRUE(cancel_google_loopback(s.nonce));
}

}  // namespace
}  // namespace vtx::central
