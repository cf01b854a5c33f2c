/*
 * Drives a browser host over loopback sockets and checks what its bridge, pages, window records
 * and event sockets answer, first inside the test process with a scripted program behind it, then
 * as a separately spawned executable. In the first case the fixture hands the scripted handlers to
 * the host, requests arrive through an HTTP client, a WebSocket client or hand-written bytes, and
 * results are read back from answers, events and the program's log. Teardown order matters: helper
 * threads use the host's shell, so they are joined before the host stops, and the program outlives
 * the host that calls into it. The spawned cases learn the address and token from the first line
 * of the child's output.
 */
#include "platform/browser_host.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "front/embedded_files.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"
#include "support/time_scale.hpp"
#include "support/ws_client.hpp"

extern char** environ;

namespace vtx::platform {
namespace {

using namespace std::chrono_literals;

// A command table as small as the tests need, with the shapes the real dispatcher has: answered at
// once, answered later from another thread, not known. With `off_main`, the commands that a task
// runtime would run ("anywhere", "later", "park") are let in off the main thread.
class FakeProgram {
  public:
    // Releasing first answers parked calls and ends a "hold", then the helper threads are joined,
    // because destroying a std::thread that is still joinable would terminate the test process.
    ~FakeProgram() {
        release();
        join();
    }

    // The handlers capture this object by pointer, so it has to outlive the host they are given
    // to. Without `off_main` the predicate is a null function, and the host is given no command
    // that may skip the main thread.
    Handlers handlers(bool off_main = false) {
        auto needs_no_main_thread = [](std::string_view name) {
            return name == "anywhere" || name == "later" || name == "park";
        };
        return Handlers{
            .invoke = [this](CommandCall call) { return invoke(std::move(call)); },
            .setup =
                [this](Shell& shell) {
                    // invoke() dereferences this pointer without a check, so setup has to run
                    // before the first call is let in.
                    shell_ = &shell;
                    record(shell.on_main_thread() ? "setup on main" : "setup elsewhere");
                },
            .window_event =
                [this](Shell& shell, const WindowEvent& e) {
                    // The same text goes to the log and out as an event, so a test can check the
                    // order of window events from inside the program or from a socket. For
                    // example, closing the main window gives "main CloseRequested" in both.
                    std::string text = e.label + " " + kind_name(e.kind);
                    record(text);
                    shell.emit("window-event", text);
                    // As the program does: closing the main window ends it.
                    if (e.kind == WindowEventKind::CloseRequested && e.label == "main")
                        shell.exit(0);
                },
            .run_event =
                [this](Shell&, RunEventKind kind) {
                    record(kind == RunEventKind::Ready           ? "Ready"
                           : kind == RunEventKind::ExitRequested ? "ExitRequested"
                                                                 : "Exit");
                },
            .needs_no_main_thread = off_main ? std::function<bool(std::string_view)>(needs_no_main_thread)
                                             : nullptr,
        };
    }

    // Whether a "hold" call is holding the thread it runs on.
    bool holding() {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    // Lets the "hold" calls end and answers the parked calls.
    void release() {
        // The parked responders are taken out under the lock and resolved after it is dropped, so
        // whatever an answer sets off is free to take the mutex again. `released_` stays true, so
        // a "hold" that starts after this returns at once, while a later "park" waits for another
        // release.
        std::vector<std::shared_ptr<Responder>> parked;
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            parked.swap(parked_);
        }
        released_changed_.notify_all();
        for (auto& r : parked)
            r->resolve("released");
    }
    std::size_t parked() {
        std::lock_guard lock(mutex_);
        return parked_.size();
    }

    // Ends the helper threads of "later" calls; the host may still be running.
    void join() {
        // The threads are swapped out under the lock and joined without it, so commands still
        // running can add new ones meanwhile. A thread added after the swap is left for the next
        // join(). Calling it twice does no harm: the second call finds an empty list.
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads)
            t.join();
    }

    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    // The "?" is reached only by a value that none of the cases names. The texts are part of what
    // the tests compare, so renaming one means changing the expected events as well.
    static std::string kind_name(WindowEventKind k) {
        switch (k) {
            case WindowEventKind::Resized:
                return "Resized";
            case WindowEventKind::Moved:
                return "Moved";
            case WindowEventKind::Focused:
                return "Focused";
            case WindowEventKind::Unfocused:
                return "Unfocused";
            case WindowEventKind::CloseRequested:
                return "CloseRequested";
            case WindowEventKind::Destroyed:
                return "Destroyed";
        }
        return "?";
    }

    void record(std::string text) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(text));
    }

    // Returns whether the name is known, not whether the call was answered: "drop" and "park"
    // return true without answering. A false result is what the host turns into "Command ... not
    // found". Names are compared exactly, including case and spaces.
    bool invoke(CommandCall call) {
        Shell& shell = *shell_;
        // Null when the call carried raw bytes instead of JSON. Only "echo" handles that form; the
        // other branches that read arguments dereference the pointer, so tests must send those
        // commands with a JSON body.
        const Json* args = std::get_if<Json>(&call.args);
        auto& r = *call.responder;
        if (call.name == "echo") {
            if (args) {
                r.resolve(*args);
            } else {
                const auto& bytes = std::get<std::vector<std::uint8_t>>(call.args);
                r.resolve(Json{{"bytes", bytes}});
            }
        } else if (call.name == "fail") {
            r.reject(*args);
        } else if (call.name == "where") {
            r.resolve(Json{{"main", shell.on_main_thread()}, {"window", call.window_label}});
        } else if (call.name == "later") {
            // A task command: the answer comes from another thread after the dispatcher returned.
            std::lock_guard lock(mutex_);
            // The thread owns a share of the responder and a copy of the arguments, because `call`
            // is gone once invoke() returns. The lock covers the change to `threads_`, which
            // join() may be swapping from the test thread.
            threads_.emplace_back([responder = call.responder, value = *args] {
                std::this_thread::sleep_for(50ms);
                responder->resolve(Json{{"later", value}});
            });
        } else if (call.name == "hold") {
            // Holds the thread it was let in on (bounded, so that a fault cannot hang the tests).
            std::unique_lock lock(mutex_);
            // Set under the lock before waiting, so a test that sees holding() return true knows
            // the thread is occupied from then on until release() or the time limit.
            holding_ = true;
            // The wait gives up the mutex, which lets holding() and release() in. Its predicate
            // also catches a release that came before the wait began. After 20 seconds it returns
            // false, and the answer then carries "released": false, so a test can tell a release
            // from a timeout.
            bool released = released_changed_.wait_for(lock, 20s, [this] { return released_; });
            holding_ = false;
            // Unlocked before answering, so the mutex is not held while the host deals with the
            // answer.
            lock.unlock();
            r.resolve(Json{{"main", shell.on_main_thread()}, {"released", released}});
        } else if (call.name == "anywhere") {
            r.resolve(Json{{"main", shell.on_main_thread()}});
        } else if (call.name == "park") {
            // Answered only by release(), if ever.
            std::lock_guard lock(mutex_);
            // Keeping the responder alive is what leaves the call open. In "drop" nobody keeps it,
            // and the host then reports that the command ended without an answer.
            parked_.push_back(call.responder);
        } else if (call.name == "drop") {
            // Handled, but the call is dropped unanswered.
        } else if (call.name == "emit") {
            // Each entry serves as both event name and payload, so ["a"] emits event "a" with
            // payload "a". The arguments are const, and reading a missing key that way is not
            // allowed, so "events" must be present, even if empty; "to" is optional and is tested
            // for first.
            for (const auto& e : (*args)["events"])
                shell.emit(e.get<std::string>(), e);
            if (args->contains("to"))
                shell.emit_to((*args)["to"].get<std::string>(), "targeted", 1);
            r.resolve(nullptr);
        } else if (call.name == "emit_elsewhere") {
            std::lock_guard lock(mutex_);
            // The count is read before the thread starts, since the arguments do not outlive the
            // call. The shell is held by reference, so this thread must be joined before the host
            // goes. The answer is sent after the last tick, so a caller that has it knows all
            // ticks were emitted.
            threads_.emplace_back([&shell, responder = call.responder, n = (*args)["count"].get<int>()] {
                for (int i = 0; i < n; ++i)
                    shell.emit("tick", i);
                responder->resolve(nullptr);
            });
        } else if (call.name == "win") {
            // The outcome is resolved even when the operation failed, so an error text arrives
            // under "ok", not "err". The window acted on is the calling one, which a test picks
            // with the X-Vtx-Window header.
            r.resolve(window_op(shell, call.window_label, *args));
        } else if (call.name == "create") {
            WindowConfig config;
            config.label = (*args)["label"].get<std::string>();
            config.page = "config-editor.html";
            auto made = shell.create_window(config);
            made ? r.resolve(nullptr) : r.reject(made.error().render());
        } else if (call.name == "open") {
            auto opened = shell.open_url((*args)["url"].get<std::string>());
            opened ? r.resolve(nullptr) : r.reject(opened.error().render());
        } else if (call.name == "exit") {
            // The exit is requested before the answer is given, and the caller is still expected
            // to receive {"ok":null}. That checks that a requested exit lets the running call
            // finish.
            shell.exit((*args)["code"].get<int>());
            r.resolve(nullptr);
        } else {
            return false;
        }
        return true;
    }

    // Applies at most one operation and reports the window's state afterwards. A missing window or
    // a failed operation gives a plain string, while success gives an object, so callers tell them
    // apart by the JSON type.
    static Json window_op(Shell& shell, const std::string& label, const Json& args) {
        auto w = shell.window(label);
        if (!w)
            return "no window";
        std::string op = args["op"].get<std::string>();
        Result<void> done;
        if (op == "maximize")
            done = w->maximize();
        if (op == "unmaximize")
            done = w->unmaximize();
        if (op == "minimize")
            done = w->minimize();
        if (op == "focus")
            done = w->set_focus();
        if (op == "hide")
            done = w->hide();
        if (op == "show")
            done = w->show();
        if (op == "fullscreen")
            done = w->set_fullscreen(args["on"].get<bool>());
        if (op == "decorations")
            done = w->set_decorations(args["on"].get<bool>());
        if (op == "resizable")
            done = w->set_resizable(args["on"].get<bool>());
        if (op == "maximizable")
            done = w->set_maximizable(args["on"].get<bool>());
        if (op == "min_size")
            done = w->set_min_size(args["w"].get<double>(), args["h"].get<double>());
        if (op == "size")
            done = w->set_size(args["w"].get<double>(), args["h"].get<double>());
        if (op == "center")
            done = w->center();
        if (op == "close")
            done = w->close();
        if (!done)
            return done.error().render();
        // The state is read back from the window after the operation instead of assumed from it. A
        // query that fails counts as false, which keeps the reply in the same shape after "close",
        // when the window may already be gone.
        return Json{{"maximized", w->is_maximized().value_or(false)},
                    {"minimized", w->is_minimized().value_or(false)},
                    {"fullscreen", w->is_fullscreen().value_or(false)}};
    }

    // Guards the two flags, the parked responders, the log and the thread list. They are touched
    // by the host's threads and by the test thread, so each accessor locks and hands out a copy.
    std::mutex mutex_;
    std::condition_variable released_changed_;
    bool holding_ = false;
    bool released_ = false;
    std::vector<std::shared_ptr<Responder>> parked_;
    std::vector<std::string> log_;
    std::vector<std::thread> threads_;
    Shell* shell_ = nullptr;
};

std::shared_ptr<http::Client> client() {
    // One client is shared by all tests in the process. A function-local static is initialised
    // once even when several threads arrive together, which the tests with parallel callers may
    // do.
    static auto c = http::Client::create({.user_agent = "vtx-tests"}).value();
    return c;
}

// A bare TCP connection to a host on 127.0.0.1, for requests no HTTP client would send and for
// peers that send nothing at all.
class RawConnection {
  public:
    // A failure does not throw: it leaves the descriptor at -1, which connected() reports. Success
    // means that the kernel completed the connection, which can happen while it still waits in the
    // listen queue, before the host has accepted it.
    explicit RawConnection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Copying is ruled out because two objects would close the same descriptor. The tests that
    // need many connections keep them behind unique_ptr.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    [[nodiscard]] bool connected() const { return fd_ >= 0; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a connection the host has closed into an error return, where the default SIGPIPE
            // would end the whole test process. Several tests ignore the result, since a host may
            // refuse and close before the request is fully written.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // The status code of the next answer, once its header is in; 0 when none comes in time.
    int status(std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        std::size_t at;
        while ((at = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(end))
                return 0;
        }
        std::string head = pending_.substr(0, at);
        pending_.erase(0, at + 4);
        // "HTTP/1.1 " is 9 characters and the code takes 3 more, hence the minimum of 12.
        // "HTTP/1.1 401 Unauthorized" gives "401" at offset 9.
        if (!head.starts_with("HTTP/1.1 ") || head.size() < 12)
            return 0;
        return std::stoi(head.substr(9, 3));
    }

    // The status and body of the next answer on a connection kept open; status 0 when none comes in
    // time.
    std::pair<int, std::string> answer(std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        std::size_t at;
        while ((at = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill(end))
                return {0, {}};
        }
        // Keeps the line break of the last header line, so a length in that line is still followed
        // by a character at which the number ends.
        const std::string head = pending_.substr(0, at + 2);
        constexpr std::string_view kLength = "Content-Length: ";
        const auto length_at = head.find(kLength);
        if (!head.starts_with("HTTP/1.1 ") || head.size() < 12 || length_at == std::string::npos)
            return {0, {}};
        const auto length = std::stoul(head.substr(length_at + kLength.size()));
        // The blank-line marker takes 4 bytes after `at`. With the marker at 80 and a length of
        // 25, the loop reads until at least 109 bytes are there. One deadline covers both header
        // and body.
        while (pending_.size() < at + 4 + length) {
            if (!fill(end))
                return {0, {}};
        }
        std::string body = pending_.substr(at + 4, length);
        pending_.erase(0, at + 4 + length);
        return {std::stoi(head.substr(9, 3)), std::move(body)};
    }

    // Everything else the peer sends until it closes (bounded wait).
    std::string rest(std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        // The loop ends both at the end of the stream and at the deadline, and the returned text
        // does not tell which. A caller that needs to know asks closed_by() afterwards.
        while (fill(end)) {
        }
        return std::exchange(pending_, {});
    }

    // Whether the peer has closed its end by `end` (what it sent before is dropped).
    bool closed_by(std::chrono::steady_clock::time_point end) {
        // Once the end has been seen, fill() returns at once and the remembered flag is the
        // answer, so asking with the current time after rest() costs no wait. Without it, a
        // deadline already past gives false.
        while (fill(end))
            pending_.clear();
        return eof_;
    }

  private:
    // Reads what has come; false at the end of the stream or when `end` has passed.
    bool fill(std::chrono::steady_clock::time_point end) {
        if (eof_)
            return false;
        // The remaining time is cut to whole milliseconds. With less than one left, poll() gets a
        // timeout of 0 and picks up only what has already arrived.
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() < 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // An error is taken as the end as well as an orderly close. A host that closes with unread
        // request bytes can make TCP send a reset, and for these tests that is also a closed
        // connection.
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string pending_;
    bool eof_ = false;
};

// The header of a call that declares `length` bytes of body.
std::string post_header(std::uint16_t port, std::uint64_t length, std::string_view authorization) {
    // The length is merely declared: the caller decides how much body to send after it, which lets
    // a test announce 64 MiB and send nothing. The authorization value is written as given, so the
    // caller includes the "Bearer " prefix, and an empty one leaves the header out.
    std::string head = fmt::format(
        "POST /__vtx/invoke HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\n",
        port, length);
    if (!authorization.empty())
        head += fmt::format("Authorization: {}\r\n", authorization);
    // The last two bytes are the blank line that ends the header. A test that adds header lines
    // inserts them just before those two bytes.
    return head + "\r\n";
}

// Gives each test a fresh host on its own port with the scripted program behind it, and the
// helpers to talk to it. Requests run from the test thread or from threads the test starts, while
// the host works on threads of its own.
class BrowserHostTest : public ::testing::Test {
  protected:
    void SetUp() override { start(false); }
    // A failed assertion here leaves this function with `host_` still null. GoogleTest then skips
    // the test body but still runs TearDown, which is why that checks the pointer.
    void start(bool off_main) {
        auto started = BrowserHost::start(
            BrowserHostOptions{.announce = &announced_, .pages = front::served_pages()},
            program_.handlers(off_main));
        ASSERT_TRUE(started) << started.error().render();
        host_ = std::move(*started);
    }
    void TearDown() override {
        // Helper threads emit through the host's shell, so they have to finish while the host is
        // still alive. Stopping it first would leave them working with a shell that is shutting
        // down.
        program_.join();
        if (host_)
            host_->stop();
    }

    http::Response send(std::string method,
                        std::string path,
                        std::string body = {},
                        std::vector<std::pair<std::string, std::string>> headers = {},
                        bool with_token = true) {
        http::Request req;
        req.method = std::move(method);
        req.url = host_->url() + path.substr(1);
        req.body = std::move(body);
        req.headers = std::move(headers);
        if (with_token)
            req.headers.emplace_back("Authorization", "Bearer " + host_->token());
        auto res = client()->send_blocking(std::move(req));
        EXPECT_TRUE(res) << res.error().render();
        // A transport failure has already been recorded by the check above. The empty response
        // lets the test go on to its own comparisons instead of reading a value that is not there.
        return res ? *res : http::Response{};
    }

    // The answer body of one command call.
    Json call(std::string_view cmd,
              const Json& args,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
        auto res =
            send("POST", "/__vtx/invoke", Json{{"cmd", cmd}, {"args", args}}.dump(), std::move(headers));
        EXPECT_EQ(res.status, 200);
        // Parsing without exceptions yields a discarded value for a malformed body, so the
        // caller's comparison fails with a message instead of the test ending in a throw.
        return Json::parse(res.body, nullptr, false);
    }

    Json main_record() {
        auto res = send("GET", "/__vtx/windows");
        auto list = Json::parse(res.body);
        for (auto& w : list) {
            if (w["label"] == "main")
                return w;
        }
        // Records the failure without stopping the test. The caller gets a null value, which does
        // not match what it goes on to compare.
        ADD_FAILURE() << "no main window in " << res.body;
        return {};
    }

    std::unique_ptr<test::WsClient> events() {
        // The token goes in the query because a browser's WebSocket interface cannot set an
        // Authorization header. No window is named here, so this socket also receives events
        // addressed to any single window.
        auto ws = test::WsClient::connect(host_->port(), "/__vtx/events?token=" + host_->token());
        EXPECT_TRUE(ws) << ws.error().render();
        return ws ? std::move(*ws) : nullptr;
    }

    // Members are destroyed in reverse order: the host first, then the program, then the stream.
    // The host was given pointers to the other two, so this declaration order must stay.
    std::ostringstream announced_;
    FakeProgram program_;
    std::unique_ptr<BrowserHost> host_;
};

TEST_F(BrowserHostTest, AnnouncesOneLineAndRunsSetupFirst) {
    auto text = announced_.str();
    ASSERT_FALSE(text.empty());
    // The first newline is also the last character, which proves that there is exactly one line
    // and that it is complete.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    auto line = Json::parse(text);
    EXPECT_EQ(line, (Json{{"url", host_->url()}, {"token", host_->token()}}));
    EXPECT_EQ(line["url"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
    auto log = program_.log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "setup on main");
    EXPECT_EQ(log[1], "Ready");
}

TEST_F(BrowserHostTest, EveryBridgePathWantsTheToken) {
    // Has the same length as the real token, so the refusal must come from comparing the contents.
    // The cases below also try the real token with one character added and the token without its
    // "Bearer " scheme.
    std::string wrong = "Bearer " + std::string(host_->token().size(), 'x');
    struct Case {
        std::string method, path, authorization;
    };
    for (const Case& c : {Case{"POST", "/__vtx/invoke", ""}, Case{"POST", "/__vtx/invoke", wrong},
                          Case{"POST", "/__vtx/invoke", "Bearer " + host_->token() + "x"},
                          Case{"POST", "/__vtx/invoke", host_->token()}, Case{"GET", "/__vtx/windows", ""},
                          Case{"GET", "/__vtx/windows", wrong}, Case{"GET", "/__vtx/opened", ""},
                          Case{"POST", "/__vtx/close?window=main", wrong}}) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!c.authorization.empty())
            headers.emplace_back("Authorization", c.authorization);
        auto res = send(c.method, c.path, R"({"cmd":"echo"})", headers, false);
        EXPECT_EQ(res.status, 401) << c.method << " " << c.path << " [" << c.authorization << "]";
    }
    for (std::string query : std::vector<std::string>{"", "?token=", "?token=" + host_->token().substr(1),
                                                      "?token=x" + host_->token()}) {
        // The sockets are refused for no query, an empty token, a token missing its first
        // character and one with an extra character in front. The refusal has to come as an HTTP
        // status during the upgrade, not as a socket that opens and then closes.
        auto ws = test::WsClient::connect(host_->port(), "/__vtx/events" + query);
        ASSERT_FALSE(ws) << query;
        const auto* refused = ws.error().find<test::UpgradeRefused>();
        ASSERT_NE(refused, nullptr) << ws.error().render();
        EXPECT_EQ(refused->status, 401) << query;
    }
    // The refused calls changed nothing: the main window is still there.
    EXPECT_EQ(main_record()["label"], "main");
    // With a valid token the answers become specific: an unknown path is 404, and a known path
    // with the wrong method is 405.
    EXPECT_EQ(send("POST", "/elsewhere").status, 404);
    EXPECT_EQ(send("GET", "/__vtx/invoke").status, 405);
}

TEST_F(BrowserHostTest, CallsAreAnsweredAsTheProgramAnswers) {
    struct Case {
        std::string body;
        std::string answer;  // exact response body
    };
    // Bodies are compared as text, so key order and spacing count too. Missing arguments reach the
    // program as an empty object. Command names are neither folded nor trimmed: "echo " comes back
    // with its trailing space, which gives two spaces in the message.
    for (const Case& c : {
             Case{R"({"cmd":"echo","args":{"a":[1,"x"],"b":null}})", R"({"ok":{"a":[1,"x"],"b":null}})"},
             Case{R"({"cmd":"echo"})", R"({"ok":{}})"},
             Case{R"({"cmd":"echo","args":"ação"})", R"({"ok":"ação"})"},
             Case{R"({"cmd":"fail","args":"Falhou"})", R"({"err":"Falhou"})"},
             Case{R"({"cmd":"fail","args":{"code":"x","status":409}})",
                  R"({"err":{"code":"x","status":409}})"},
             Case{R"({"cmd":"where"})", R"({"ok":{"main":true,"window":"main"}})"},
             Case{R"({"cmd":"Echo"})", R"({"err":"Command Echo not found"})"},
             Case{R"({"cmd":"echo "})", R"({"err":"Command echo  not found"})"},
             Case{R"({"cmd":""})", R"({"err":"Command  not found"})"},
             // The shell's own commands, as the desktop window answers them.
             Case{R"({"cmd":"plugin:app|version"})", R"({"err":"Comando indisponível: plugin:app|version"})"},
         }) {
        auto res = send("POST", "/__vtx/invoke", c.body);
        EXPECT_EQ(res.status, 200) << c.body;
        EXPECT_EQ(res.body, c.answer) << c.body;
        EXPECT_EQ(res.header("content-type").value_or(""), "application/json");
    }
    // Bodies that are not a call: refused with a text, nothing runs.
    for (std::string body : {"", "not json", "[1]", R"({"args":{}})", R"({"cmd":5})",
                             R"({"cmd":"echo","cmd":"fail"})", R"({"cmd":"echo"} {})"}) {
        // A malformed call still gets status 200 with an "err" text, so the page has one way to
        // read failures. A repeated "cmd" key and extra text after the object count as malformed
        // too.
        auto res = send("POST", "/__vtx/invoke", body);
        EXPECT_EQ(res.status, 200) << body;
        auto answer = Json::parse(res.body);
        ASSERT_TRUE(answer.contains("err")) << body << " -> " << res.body;
        EXPECT_TRUE(answer["err"].is_string());
    }
    // The calling window comes from the header; a raw body arrives as bytes.
    EXPECT_EQ(call("where", {}, {{"X-Vtx-Window", "console-x"}}),
              (Json{{"ok", {{"main", true}, {"window", "console-x"}}}}));
    // The length is passed explicitly, since a string built from the literal alone would stop at
    // the leading NUL. The body is not JSON, so the command name has to travel in a header.
    auto raw = send("POST", "/__vtx/invoke", std::string("\x00\xff", 2),
                    {{"Content-Type", "application/octet-stream"}, {"X-Vtx-Cmd", "echo"}});
    EXPECT_EQ(raw.body, R"({"ok":{"bytes":[0,255]}})");
}

TEST_F(BrowserHostTest, AnswersThatComeLaterFromOtherThreads) {
    EXPECT_EQ(call("later", {{"n", 1}}), (Json{{"ok", {{"later", {{"n", 1}}}}}}));
    EXPECT_EQ(call("drop", {}), (Json{{"err", "the command ended without an answer"}}));

    // Many calls at once, each on its own connection: every one gets its own answer.
    constexpr int kCalls = 30;
    // Sized before the threads start, and each thread writes only its own slot, so no lock is
    // needed. A request that fails leaves its slot empty and shows up in the comparison after the
    // joins.
    std::vector<std::string> answers(kCalls);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCalls; ++i) {
        callers.emplace_back([&, i] {
            http::Request req;
            req.method = "POST";
            req.url = host_->url() + "__vtx/invoke";
            req.headers = {{"Authorization", "Bearer " + host_->token()}};
            // Every third call is answered at once and the other twenty about 50 ms later from
            // other threads, so answers finish out of order. The index sent as the argument
            // reveals an answer given to the wrong caller.
            req.body = Json{{"cmd", i % 3 == 0 ? "echo" : "later"}, {"args", i}}.dump();
            auto res = client()->send_blocking(std::move(req));
            if (res)
                answers[i] = res->body;
        });
    }
    for (auto& t : callers)
        t.join();
    for (int i = 0; i < kCalls; ++i) {
        Json expected = i % 3 == 0 ? Json{{"ok", i}} : Json{{"ok", {{"later", i}}}};
        EXPECT_EQ(answers[i], expected.dump()) << i;
    }
}

// The host of a program that lets the calls of its task commands in off the main thread.
class BrowserHostOffMainTest : public BrowserHostTest {
  protected:
    void SetUp() override { start(true); }
};

TEST_F(BrowserHostOffMainTest, CallsThatNeedNoMainThreadAreAnsweredWhileItIsBusy) {
    const auto port = host_->port();
    const std::string bearer = "Bearer " + host_->token();
    auto invoke = [&](std::string_view cmd, const Json& args) {
        std::string body = Json{{"cmd", cmd}, {"args", args}}.dump();
        return post_header(port, body.size(), bearer) + body;
    };
    // New connections are taken in on the main thread: this one comes in before that is held.
    RawConnection conn(port);
    ASSERT_TRUE(conn.connected());
    conn.send(invoke("where", {}));
    // Reading this answer proves more than the reply itself: the host has accepted the connection,
    // so the requests below need nothing from the main thread to arrive.
    EXPECT_EQ(conn.answer(), std::pair(200, std::string(R"({"ok":{"main":true,"window":"main"}})")));

    Json held;
    std::thread holder([&] { held = call("hold", {}); });
    // The call is sent from another thread, so the test must wait until the main thread is really
    // held. Otherwise the following answers could come while it was still free and would prove
    // nothing.
    ASSERT_TRUE(test::eventually([&] { return program_.holding(); }));
    // Answered at once and answered later from another thread, neither on the main thread.
    conn.send(invoke("anywhere", {}));
    EXPECT_EQ(conn.answer(), std::pair(200, std::string(R"({"ok":{"main":false}})")));
    conn.send(invoke("later", 2));
    EXPECT_EQ(conn.answer(), std::pair(200, std::string(R"({"ok":{"later":2}})")));
    // The window records and the pages do not wait for the main thread either.
    conn.send(fmt::format("GET /__vtx/windows HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: {}\r\n\r\n",
                          port, bearer));
    auto [status, windows] = conn.answer();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(Json::parse(windows, nullptr, false).at(0).value("label", ""), "main");
    // Sent without an Authorization header: pages are served without the token, unlike the window
    // records just above.
    conn.send(fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port));
    EXPECT_EQ(conn.answer().first, 200);
    program_.release();
    // The join also makes `held` readable here, since the other thread wrote it. Its "released":
    // true shows that the hold lasted until release() and did not run out during the checks.
    holder.join();
    // The other commands still run on the main thread.
    EXPECT_EQ(held, (Json{{"ok", {{"main", true}, {"released", true}}}}));
    EXPECT_EQ(call("where", {}), (Json{{"ok", {{"main", true}, {"window", "main"}}}}));
}

// The host ends while calls wait for their answers and others keep coming: the waiting peers see
// their connections close, and the answers that come once the host is gone reach nothing.
TEST_F(BrowserHostOffMainTest, EndsWhileCallsAreInFlight) {
    constexpr std::size_t kParked = 4;
    const std::string body = R"({"cmd":"park"})";
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (std::size_t i = 0; i < kParked; ++i) {
        waiting.push_back(std::make_unique<RawConnection>(host_->port()));
        ASSERT_TRUE(waiting.back()->connected());
        waiting.back()->send(post_header(host_->port(), body.size(), "Bearer " + host_->token()) + body);
    }
    // The calls must have reached the program before the host is stopped, or the test would cover
    // unread requests instead of calls waiting for an answer.
    ASSERT_TRUE(test::eventually([&] { return program_.parked() == kParked; }));

    std::atomic<bool> stopped{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (std::string cmd : {"anywhere", "where"}) {
        callers.emplace_back([&, cmd] {
            while (!stopped) {
                http::Request req;
                req.method = "POST";
                req.url = host_->url() + "__vtx/invoke";
                req.headers = {{"Authorization", "Bearer " + host_->token()}};
                req.body = Json{{"cmd", cmd}}.dump();
                auto res = client()->send_blocking(std::move(req));
                // Failed requests are expected once the host goes down, so they are simply not
                // counted. The loop ends through the flag, not through an error.
                answered += res && res->status == 200 ? 1 : 0;
            }
        });
    }
    // Waits for twenty answers, so the stop below falls into steady traffic and not into the
    // callers' start-up.
    ASSERT_TRUE(test::eventually([&] { return answered >= 20; }));
    EXPECT_EQ(host_->stop(), 0);
    stopped = true;
    // The callers read the host's address and token through `host_`, so they have to be finished
    // before it is reset further down.
    for (auto& t : callers)
        t.join();
    for (auto& conn : waiting) {
        // An empty rest means that no answer was written, but a timeout would give that too. The
        // check after it tells a closed connection from a silent one.
        EXPECT_EQ(conn->rest(), "");
        EXPECT_TRUE(conn->closed_by(std::chrono::steady_clock::now()));
    }
    // The host is destroyed before the parked calls are released, so their responders are resolved
    // with nothing behind them. Swapping these two lines would lose the case this test is for.
    host_.reset();
    program_.release();
}

TEST_F(BrowserHostTest, EventsReachEverySocketInOrder) {
    auto first = events();
    auto second =
        test::WsClient::connect(host_->port(), "/__vtx/events?token=" + host_->token() + "&window=main");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(call("emit", {{"events", {"a", "b", "c"}}, {"to", "main"}}), (Json{{"ok", nullptr}}));
    // Has no general events, only one addressed to a window that neither socket named. It
    // separates the socket without a window, which receives it, from the one that asked for
    // "main".
    EXPECT_EQ(call("emit", {{"events", Json::array()}, {"to", "other"}}), (Json{{"ok", nullptr}}));
    EXPECT_EQ(call("emit_elsewhere", {{"count", 50}}), (Json{{"ok", nullptr}}));

    std::vector<std::string> expected = {R"({"event":"a","payload":"a"})", R"({"event":"b","payload":"b"})",
                                         R"({"event":"c","payload":"c"})",
                                         R"({"event":"targeted","payload":1,"window":"main"})"};
    for (int i = 0; i < 50; ++i)
        expected.push_back(R"({"event":"tick","payload":)" + std::to_string(i) + "}");
    auto with_other = expected;
    // Index 4 is right after a, b, c and the event for "main", matching the order of the two
    // "emit" calls. The ticks follow, because each call is answered before the next one is sent.
    with_other.insert(with_other.begin() + 4, R"({"event":"targeted","payload":1,"window":"other"})");

    for (const auto& want : with_other) {
        auto got = first->read();
        ASSERT_TRUE(got) << got.error().render();
        EXPECT_EQ(*got, want);
    }
    // The socket that named its window does not get the other window's event.
    for (const auto& want : expected) {
        auto got = (*second)->read();
        ASSERT_TRUE(got) << got.error().render();
        EXPECT_EQ(*got, want);
    }
}

TEST_F(BrowserHostTest, EventSocketsNeverCrowdOutTheCalls) {
    std::vector<std::unique_ptr<test::WsClient>> sockets;
    // The clients are kept in the vector so that their own ends stay open. Any socket found closed
    // later was therefore closed by the host.
    for (int i = 0; i < 300; ++i) {
        auto ws = test::WsClient::connect(host_->port(), "/__vtx/events?token=" + host_->token());
        ASSERT_TRUE(ws) << i << ": " << ws.error().render();
        sockets.push_back(std::move(*ws));
    }
    EXPECT_EQ(call("emit", {{"events", {"a"}}, {"to", "main"}}), (Json{{"ok", nullptr}}));
    // The newest sockets get the events; the oldest were closed to make room for them.
    auto got = sockets.back()->read();
    ASSERT_TRUE(got) << got.error().render();
    EXPECT_EQ(*got, R"({"event":"a","payload":"a"})");
    EXPECT_FALSE(sockets.front()->read());
}

TEST_F(BrowserHostTest, WindowOperationsUpdateTheRecordAndReportEvents) {
    // Compares the whole record, so a new, missing or renamed field fails here as well as a wrong
    // value. The later checks look at single fields and rely on these starting values.
    auto main = main_record();
    EXPECT_EQ(main, (Json{{"label", "main"},
                          {"page", "index.html"},
                          {"width", 380.0},
                          {"height", 420.0},
                          {"min_width", 360.0},
                          {"min_height", 300.0},
                          {"resizable", true},
                          {"maximizable", true},
                          {"maximized", false},
                          {"minimized", false},
                          {"fullscreen", false},
                          {"visible", true},
                          {"decorated", false},
                          {"focused", true},
                          {"url", host_->url() + "index.html?window=main"}}));

    // Opened before the first operation, because the events are compared from the very first one.
    auto ws = events();
    ASSERT_TRUE(ws);
    auto op = [&](Json args) { return call("win", args)["ok"]; };
    EXPECT_EQ(op({{"op", "maximize"}})["maximized"], true);
    EXPECT_EQ(main_record()["maximized"], true);
    EXPECT_EQ(op({{"op", "unmaximize"}})["maximized"], false);
    EXPECT_EQ(op({{"op", "minimize"}})["minimized"], true);
    auto record = main_record();
    EXPECT_EQ(record["minimized"], true);
    // Minimizing takes the focus away, and focusing a minimized window restores it. The expected
    // events show both steps of each change.
    EXPECT_EQ(record["focused"], false);
    EXPECT_EQ(op({{"op", "focus"}})["minimized"], false);
    EXPECT_EQ(op({{"op", "fullscreen"}, {"on", true}})["fullscreen"], true);
    op({{"op", "fullscreen"}, {"on", false}});
    op({{"op", "decorations"}, {"on", true}});
    op({{"op", "resizable"}, {"on", false}});
    op({{"op", "maximizable"}, {"on", false}});
    op({{"op", "min_size"}, {"w", 960}, {"h", 600}});  // grows the window to its new minimum
    record = main_record();
    EXPECT_EQ(record["width"], 960.0);
    EXPECT_EQ(record["height"], 600.0);
    op({{"op", "size"}, {"w", 1280}, {"h", 800}});
    op({{"op", "size"}, {"w", 100}, {"h", 100}});  // kept at the minimum
    op({{"op", "hide"}});
    record = main_record();
    EXPECT_EQ(record["width"], 960.0);
    EXPECT_EQ(record["height"], 600.0);
    EXPECT_EQ(record["decorated"], true);
    EXPECT_EQ(record["resizable"], false);
    EXPECT_EQ(record["maximizable"], false);
    EXPECT_EQ(record["visible"], false);
    // A refused size comes back as a text under "ok", since the scripted program resolves failed
    // window operations too.
    EXPECT_EQ(op({{"op", "size"}, {"w", -1}, {"h", 5}}), "invalid window size -1x5");

    // What a window system reports for those changes, in order.
    std::vector<std::string> want = {
        "main Resized",                      // maximize
        "main Resized",                      // unmaximize
        "main Resized",   "main Unfocused",  // minimize
        "main Resized",   "main Focused",    // focus restores it first
        "main Resized",   "main Resized",    // full screen on, off
        "main Resized",                      // grown to the new minimum
        "main Resized",   "main Resized",    // 1280x800, then back to the minimum
        "main Unfocused",                    // hidden
    };
    // The comparison is strictly in order, so it also shows what reports nothing: a change of
    // decorations, resizable or maximizable that sent an event would shift the entries after it.
    for (const auto& w : want) {
        auto got = ws->read();
        ASSERT_TRUE(got) << got.error().render();
        EXPECT_EQ(*got, Json({{"event", "window-event"}, {"payload", w}}).dump());
    }
}

TEST_F(BrowserHostTest, ClosingASecondWindowLeavesTheProgramRunning) {
    EXPECT_EQ(call("create", {{"label", "config-editor-window"}}), (Json{{"ok", nullptr}}));
    EXPECT_EQ(call("create", {{"label", "config-editor-window"}})["err"],
              "a window labelled config-editor-window already exists");
    auto list = Json::parse(send("GET", "/__vtx/windows").body);
    // Windows are listed in the order they were created, and a new one takes the focus from the
    // earlier one. The failed second "create" must not have added an entry.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["page"], "config-editor.html");
    EXPECT_EQ(list[1]["focused"], true);
    EXPECT_EQ(list[0]["focused"], false);

    auto ws = events();
    ASSERT_TRUE(ws);
    EXPECT_EQ(send("POST", "/__vtx/close?window=nowhere").status, 404);
    // The header makes the second window the calling one. Without it, the operation would close
    // the main window and end the program.
    EXPECT_EQ(call("win", {{"op", "close"}}, {{"X-Vtx-Window", "config-editor-window"}})["ok"]["maximized"],
              false);
    for (std::string w : {"config-editor-window CloseRequested", "config-editor-window Destroyed"}) {
        auto got = ws->read();
        ASSERT_TRUE(got) << got.error().render();
        EXPECT_EQ(*got, Json({{"event", "window-event"}, {"payload", w}}).dump());
    }
    list = Json::parse(send("GET", "/__vtx/windows").body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["label"], "main");
    EXPECT_EQ(call("where", {})["ok"]["main"], true);
}

TEST_F(BrowserHostTest, TheCloseButtonOfTheMainWindowEndsTheProgram) {
    auto ws = events();
    ASSERT_TRUE(ws);
    auto res = send("POST", "/__vtx/close?window=main");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"ok":null})");
    // The page's socket sees the close request and the window go, then the host closes it.
    for (std::string w : {"main CloseRequested", "main Destroyed"}) {
        auto got = ws->read();
        ASSERT_TRUE(got) << got.error().render();
        EXPECT_EQ(*got, Json({{"event", "window-event"}, {"payload", w}}).dump());
    }
    // The read must fail now: after the last event the host closes the socket instead of leaving
    // it silent.
    EXPECT_FALSE(ws->read());
    ws.reset();  // the client's end of the closing handshake
    EXPECT_EQ(host_->wait(), 0);
    auto log = program_.log();
    // Keeps the last four entries. The min() guards against a shorter log, where stepping back
    // four would go before its beginning. The order shows that the exit is requested from within
    // the close handler, before the window is destroyed.
    std::vector<std::string> tail(log.end() - std::min<std::size_t>(log.size(), 4), log.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"main CloseRequested", "ExitRequested", "main Destroyed", "Exit"}));
}

TEST_F(BrowserHostTest, ExitEndsTheLoopWithItsCode) {
    EXPECT_EQ(call("exit", {{"code", 7}}), (Json{{"ok", nullptr}}));
    EXPECT_EQ(host_->wait(), 7);
}

TEST_F(BrowserHostTest, OpenUrlRecordsOnlyTheAllowedSchemes) {
    // The application's link pattern: a lower-case scheme, a word character and at least one more.
    for (std::string url : {"https://example.com/a?b", "http://xy", "mailto:a@b.c", "tel:123"}) {
        EXPECT_EQ(call("open", {{"url", url}}), (Json{{"ok", nullptr}})) << url;
    }
    for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "https://", "", "/x",
                            "http://x", "HTTPS://X"}) {
        EXPECT_TRUE(call("open", {{"url", url}}).contains("err")) << url;
    }
    EXPECT_EQ(send("GET", "/__vtx/opened").body,
              R"(["https://example.com/a?b","http://xy","mailto:a@b.c","tel:123"])");
}

TEST_F(BrowserHostTest, OpenedLinksKeepOnlyTheLatest) {
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(call("open", {{"url", fmt::format("https://example.com/{}", i)}}), (Json{{"ok", nullptr}}));
    auto list = Json::parse(send("GET", "/__vtx/opened").body);
    // Of 300 links numbered 0 to 299, the newest 256 are kept: 300 - 256 = 44 are dropped, so the
    // list starts at number 44.
    ASSERT_EQ(list.size(), 256u);
    EXPECT_EQ(list.front(), "https://example.com/44");
    EXPECT_EQ(list.back(), "https://example.com/299");
}

TEST_F(BrowserHostTest, OpenUrlRefusesOverlongAddresses) {
    const std::string base = "https://example.com/";
    // The base is 20 characters long, so 8172 are added to reach exactly 8192, the longest address
    // accepted. One more character makes the refused 8193.
    const std::string longest = base + std::string(8192 - base.size(), 'a');
    EXPECT_EQ(call("open", {{"url", longest}}), (Json{{"ok", nullptr}}));
    auto refused = call("open", {{"url", longest + "a"}});
    ASSERT_TRUE(refused.contains("err")) << refused.dump().substr(0, 200);
    EXPECT_EQ(refused["err"], "Endereço longo demais para abrir: 8193 bytes (o limite é 8192).");
    auto list = Json::parse(send("GET", "/__vtx/opened").body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front(), longest);
}

// What the header alone decides: nothing of a body is read, or even waited for, before the token
// and the size are known, and a request the parser refuses still gets a status.
TEST_F(BrowserHostTest, RequestsAreJudgedOnTheirHeaderAndAnsweredWithAStatus) {
    const auto port = host_->port();
    const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
    const std::string bearer = "Bearer " + host_->token();
    struct Case {
        std::string what;
        std::string request;
        int status;
    };
    // 64ull << 20 is 67,108,864 bytes, the largest body allowed, and one byte more gives 413. The
    // strings holding a NUL are built with their length, 19 and 12, because a plain literal would
    // be cut at that byte.
    const Case cases[] = {
        // The body is declared but never sent: only an answer from the header can come.
        {"no token", post_header(port, 64ull << 20, "") + std::string(1024, 'x'), 401},
        {"a wrong token", post_header(port, 64ull << 20, "Bearer " + std::string(43, 'x')), 401},
        {"more than the limit", post_header(port, (64ull << 20) + 1, bearer), 413},
        {"a huge header", "GET / HTTP/1.1\r\n" + host + "X-Pad: " + std::string(20000, 'a') + "\r\n\r\n",
         431},
        {"a long path", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"a path past the header limit", "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
         414},
        {"a NUL in the path", std::string("GET /a\0b HTTP/1.1\r\n", 19) + host + "\r\n", 400},
        {"a NUL in a header", "GET / HTTP/1.1\r\n" + host + std::string("X-A: a\0b\r\n\r\n", 12), 400},
        {"an encoded NUL in the path", "GET /index.html%00.js HTTP/1.1\r\n" + host + "\r\n", 400},
        {"not HTTP", "hello there\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        // Each case gets its own connection, so whatever a refusal does to the connection cannot
        // affect the next case.
        RawConnection conn(port);
        ASSERT_TRUE(conn.connected());
        conn.send(c.request);
        EXPECT_EQ(conn.status(), c.status) << c.what;
    }

    // A call that waits for "100 Continue" before its body gets it once the header is let in.
    RawConnection conn(port);
    std::string body = R"({"cmd":"echo","args":[1]})";
    std::string head = post_header(port, body.size(), bearer);
    // Inserted before the final blank line, so these still count as header lines. "Connection:
    // close" lets rest() below end when the host closes instead of waiting out its limit.
    head.insert(head.size() - 2, "Expect: 100-continue\r\nConnection: close\r\n");
    conn.send(head);
    ASSERT_EQ(conn.status(), 100);
    conn.send(body);
    EXPECT_EQ(conn.status(), 200);
    EXPECT_EQ(conn.rest(), R"({"ok":[1]})");
    // The refused requests changed nothing.
    EXPECT_EQ(main_record()["label"], "main");
}

// The tests' shortened periods would let a connection wait a tenth of a second for its request: a
// peer on a busy machine that connects and only then gets round to sending is still answered.
TEST_F(BrowserHostTest, APeerSlowToSendItsFirstRequestIsStillAnswered) {
    const auto port = host_->port();
    RawConnection conn(port);
    ASSERT_TRUE(conn.connected());
    std::this_thread::sleep_for(500ms);  // the slow peer, five times the shortened idle period
    const std::string body = R"({"cmd":"echo","args":[2]})";
    std::string head = post_header(port, body.size(), "Bearer " + host_->token());
    ASSERT_TRUE(conn.send(head + body));
    const auto [status, answer] = conn.answer();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer, R"({"ok":[2]})");
}

TEST_F(BrowserHostTest, EachPageIsServedAsItsWindowsPage) {
    EXPECT_EQ(call("create", {{"label", "console-x"}}), (Json{{"ok", nullptr}}));
    // This label contains markup that would end a script element if it were copied unescaped into
    // a page.
    EXPECT_EQ(call("create", {{"label", "x</script><b>"}}), (Json{{"ok", nullptr}}));
    auto list = Json::parse(send("GET", "/__vtx/windows").body);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]["url"], host_->url() + "config-editor.html?window=console-x");

    struct Case {
        std::string path;
        int status;
        std::string label;  // the script string the page's bridge gets
    };
    for (const Case& c :
         {Case{"/", 200, R"("main")"}, Case{"/index.html?window=main", 200, R"("main")"},
          Case{"/config-editor.html?window=console-x", 200, R"("console-x")"},
          Case{"/config-editor.html?window=x%3C%2Fscript%3E%3Cb%3E", 200, R"("x\u003c/script>\u003cb>")"},
          Case{"/index.html?window=nowhere", 404, ""}}) {
        auto res = send("GET", c.path, {}, {}, false);
        EXPECT_EQ(res.status, c.status) << c.path;
        if (c.status != 200)
            continue;
        EXPECT_NE(res.body.find("const label = " + c.label + ";"), std::string::npos) << c.path;
        EXPECT_NE(res.body.find("const token = '" + host_->token() + "';"), std::string::npos) << c.path;
        EXPECT_EQ(res.body.find("x</script>"), std::string::npos) << c.path;
    }
}

// ---- the program itself, started with --browser-host ----

// A child process whose standard output the test reads; killed at the end if still running.
class Child {
  public:
    // Any failure leaves started() false instead of throwing. Both pipe ends are close-on-exec, so
    // the child keeps just the copy made as its standard output. The parent closes its own write
    // end, as rest() would otherwise never see the end of the output.
    explicit Child(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        std::vector<char*> argv;
        // The pointers refer into `args`, which is this function's own copy and lives until the
        // spawn has returned. The list has to end with a null pointer.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // argv[0] is used as a path as it stands, without a search through PATH. The child gets
        // the environment as it is at this moment, so a test must set its variables before
        // creating the child.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        // Once wait() has collected the child, its process number may belong to another process,
        // so no signal may be sent then. The waitpid() after the kill keeps a zombie from staying
        // behind.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    // The first line of its output (bounded wait).
    std::string line() {
        std::string text;
        char c;
        // Only the silent intervals count: 300 of 100 ms, about 30 seconds in all. Bytes are read
        // one at a time so that nothing past the newline is consumed and rest() can still show
        // extra output. If the output ends early, what came so far is returned.
        for (int polls = 0; polls < 300;) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                ++polls;
                continue;
            }
            if (::read(out_, &c, 1) != 1)
                break;
            if (c == '\n')
                return text;
            text += c;
        }
        return text;
    }
    // The rest of its output once it has ended.
    std::string rest() {
        // Blocks until the write end is closed, so it is called after wait() has seen the program
        // end.
        std::string text;
        char buf[256];
        ssize_t n;
        while ((n = ::read(out_, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

    // Its exit status, waiting a bounded time; -1 when it did not end.
    int wait() {
        (void)test::eventually(
            [this] {
                int status = 0;
                // A child can be collected just once, so the result is stored and later calls
                // return it. An end by signal is given as 128 plus its number: SIGKILL, 9, becomes
                // 137, which no test can mistake for a normal 0.
                if (!exited_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                    exited_ = true;
                    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                return exited_;
            },
            10s, 20ms);
        return exited_ ? status_ : -1;
    }

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

TEST(BrowserHostProgram, ServesTheBridgeUntilTheMainWindowCloses) {
    // Declared before the child so that it is destroyed after it: the process is gone before its
    // home directory is given up.
    test::TempHome home;
    Child child({VTX_PROGRAM_PATH, "--browser-host"});
    ASSERT_TRUE(child.started());
    auto announced = Json::parse(child.line(), nullptr, false);
    ASSERT_TRUE(announced.is_object()) << "no announcement";
    std::string url = announced["url"].get<std::string>();
    std::string token = announced["token"].get<std::string>();
    EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_GE(token.size(), 32u);

    auto bearer = std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + token}};
    // An unknown command name makes a useful probe. Its error text comes from dispatching the
    // call, so it proves that the whole way through the bridge works without having any effect.
    auto res = client()->send_blocking({.method = "POST",
                                        .url = url + "__vtx/invoke",
                                        .headers = bearer,
                                        .body = R"({"cmd":"open_URL","args":{}})"});
    ASSERT_TRUE(res) << res.error().render();
    EXPECT_EQ(res->body, R"({"err":"Command open_URL not found"})");

    res = client()->send_blocking(
        {.method = "POST", .url = url + "__vtx/close?window=main", .headers = bearer});
    ASSERT_TRUE(res) << res.error().render();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.rest(), "");  // one line only

    std::ifstream log(home.data() / "logs" / "vantorix.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The messages are matched word for word against the program's log, so changing them there
    // means changing them here. Their order shows that the window's close request came before the
    // exit.
    auto close_at = text.find("WindowEvent::CloseRequested (main) — cleanup final");
    auto exit_at = text.find("Exit requested — matando processos filhos");
    EXPECT_NE(close_at, std::string::npos);
    EXPECT_NE(exit_at, std::string::npos);
    EXPECT_LT(close_at, exit_at);
    EXPECT_EQ(text.find(token), std::string::npos);  // the token is never logged
}

// The address space a process holds now, in bytes (0 when unknown).
std::uint64_t address_space(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        // The label is 7 characters and the value is in units of 1024 bytes. "VmSize:  2048 kB"
        // gives 2048 after the skipped blanks, so 2,097,152 bytes.
        if (line.starts_with("VmSize:"))
            return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// The program under the limits of a crowded machine (1,024 descriptors, little address space to
// spare) keeps answering its pages while peers without the token post huge bodies and hold more
// idle connections than it has descriptors.
TEST(BrowserHostProgram, KeepsAnsweringThroughFloodsOfPeersWithoutTheToken) {
    test::TempHome home;
    // Both variables are set before the child is created, since it receives its environment at the
    // spawn.
    test::EnvVar central("VTX_CENTRAL_URL", "http://127.0.0.1:9");
    test::EnvVar scale(test::kTimeScaleVariable.data(), "0.2");  // idle connections are let go after 2 s
    Child child({VTX_PROGRAM_PATH, "--browser-host"});
    ASSERT_TRUE(child.started());
    auto announced = Json::parse(child.line(), nullptr, false);
    ASSERT_TRUE(announced.is_object()) << "no announcement";
    const std::string url = announced["url"].get<std::string>();
    const std::string token = announced["token"].get<std::string>();
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));

    const rlimit files{1024, 1024};
    // Applied to the running child, not to this process. The test needs more than 1,140
    // descriptors of its own, for both sets of connections it keeps open.
    ASSERT_EQ(::prlimit(child.pid(), RLIMIT_NOFILE, &files, nullptr), 0);
    // Far less room than 40 bodies of 64 MiB would take.
    const std::uint64_t room = address_space(child.pid()) + (512ull << 20);
    const rlimit memory{room, room};
    ASSERT_EQ(::prlimit(child.pid(), RLIMIT_AS, &memory, nullptr), 0);

    std::vector<std::unique_ptr<RawConnection>> posts;
    for (int i = 0; i < 40; ++i) {
        posts.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(posts.back()->connected());
        // Sends 64 KiB of the 64 MiB declared. All forty requests are open before the first answer
        // is read, so they weigh on the program at the same time.
        posts.back()->send(post_header(port, 64ull << 20, "") + std::string(64 * 1024, 'x'));
    }
    for (auto& post : posts)
        EXPECT_EQ(post->status(), 401);

    std::vector<std::unique_ptr<RawConnection>> idle;
    // More than the 1,024 descriptors the child may have, so it cannot hold all of these at once.
    // Connecting still works, because the kernel completes connections while they wait to be
    // accepted.
    for (int i = 0; i < 1100; ++i) {
        idle.push_back(std::make_unique<RawConnection>(port));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }

    // The page is still answered: its files and its calls.
    auto bearer = std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + token}};
    auto page = client()->send_blocking({.method = "GET", .url = url, .timeout = 10s});
    ASSERT_TRUE(page) << page.error().render();
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("__VTX_BRIDGE__"), std::string::npos);
    auto res = client()->send_blocking({.method = "POST",
                                        .url = url + "__vtx/invoke",
                                        .headers = bearer,
                                        .body = R"({"cmd":"open_URL","args":{}})",
                                        .timeout = 10s});
    ASSERT_TRUE(res) << res.error().render();
    EXPECT_EQ(res->body, R"({"err":"Command open_URL not found"})");

    // The idle peers are let go within seconds.
    auto end = std::chrono::steady_clock::now() + 20s;
    std::size_t still_open = 0;
    for (auto& conn : idle)
        still_open += conn->closed_by(end) ? 0 : 1;
    EXPECT_EQ(still_open, 0u);

    res = client()->send_blocking(
        {.method = "POST", .url = url + "__vtx/close?window=main", .headers = bearer, .timeout = 10s});
    ASSERT_TRUE(res) << res.error().render();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace vtx::platform
