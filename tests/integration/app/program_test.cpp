// The real program started as the headless host, driven the way the pages drive it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "commands/dispatch.hpp"
#include "launch/pack_operation_permit.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"
#include "support/ws_client.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using test::slurp;

// `vantorix --browser-host` as a child process with its announcement line read.
class Program {
  public:
    // `env`: more variables for the program, on top of the test's own.
    explicit Program(const fs::path& home, std::vector<std::pair<std::string, std::string>> env = {}) {
        int out[2];
        // Both ends are closed by the exec, while the dup2 copy on stdout survives it. With the
        // parent's write end closed too, a program that dies without a word gives end of file
        // instead of a hang. If the pipe fails, the announcement stays null and started() is
        // false.
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("APPDATA");
            ::setenv("VTX_CENTRAL_URL", "http://127.0.0.1:9", 1);
            // Applied after the defaults and with overwriting on, so a test can replace one of
            // them, as the permit test does with VTX_CENTRAL_URL.
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            ::execl(VTX_PROGRAM_PATH, VTX_PROGRAM_PATH, "--browser-host", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Read one byte at a time up to the newline; blocks until the program announces itself or
        // its stdout closes.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(out[0]);
        // Parsing without exceptions turns a malformed line into a discarded value, which is no
        // object, so started() answers false.
        if (!line.empty())
            announcement_ = Json::parse(line, nullptr, false);
        // A call not answered within 60 s comes back as an error, which invoke() turns into
        // {"transport": -1}.
        client_ =
            *http::Client::create({.user_agent = "program-test", .total_timeout = std::chrono::seconds(60)});
    }
    ~Program() { kill(); }

    // Ends the program at once with SIGKILL, whatever it is doing, and reaps it.
    void kill() {
        // Once the child has been reaped, here or in wait_exit, its pid may belong to another
        // process. The flag keeps a later call, such as the destructor's, from signalling it.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            exited_ = true;
        }
    }

    // To be asserted before the accessors below are used: value() throws when the announcement is
    // not an object.
    [[nodiscard]] bool started() const { return announcement_.is_object(); }
    [[nodiscard]] std::string url() const { return announcement_.value("url", ""); }
    [[nodiscard]] std::string token() const { return announcement_.value("token", ""); }
    [[nodiscard]] std::uint16_t port() const {
        std::string u = url();
        return static_cast<std::uint16_t>(std::stoi(u.substr(u.rfind(':') + 1)));
    }

    // POST /__vtx/invoke and the decoded answer {"ok":..} or {"err":..}.
    Json invoke(std::string_view cmd, Json args = Json::object()) {
        http::Request req;
        req.method = "POST";
        req.url = url() + "__vtx/invoke";
        req.headers = {{"Authorization", "Bearer " + token()}, {"Content-Type", "application/json"}};
        req.body = Json{{"cmd", cmd}, {"args", std::move(args)}}.dump();
        // Anything but a 200 becomes a "transport" object holding the status, or -1 when no answer
        // came. Tests that look for "ok" or "err" then fail and can print the cause.
        auto res = client_->send_blocking(std::move(req));
        if (!res || res->status != 200)
            return Json{{"transport", res ? res->status : -1}};
        return Json::parse(res->body);
    }

    // Answers null JSON on any failure, so a loop over the result simply finds nothing.
    Json get(std::string_view path) {
        http::Request req;
        req.url = url() + std::string(path);
        req.headers = {{"Authorization", "Bearer " + token()}};
        auto res = client_->send_blocking(std::move(req));
        return res && res->status == 200 ? Json::parse(res->body) : Json();
    }

    // Gives back the bare status, or -1 when no answer came; the body is not looked at.
    int post(std::string_view path, bool with_token) {
        http::Request req;
        req.method = "POST";
        req.url = url() + std::string(path);
        if (with_token)
            req.headers = {{"Authorization", "Bearer " + token()}};
        req.body = "{}";
        auto res = client_->send_blocking(std::move(req));
        return res ? res->status : -1;
    }

    // Waits (bounded) for the process to end and answers its exit code.
    std::optional<int> wait_exit(std::chrono::seconds limit) {
        // Stays empty if the program is still running at the limit, which compares unequal to any
        // exit code.
        std::optional<int> code;
        (void)test::eventually(
            [&] {
                int status = 0;
                // WNOHANG makes this a poll that does not block. A successful call also reaps the
                // child, so exited_ must be set here or the destructor would signal a pid that is
                // no longer ours.
                if (::waitpid(pid_, &status, WNOHANG) != pid_)
                    return false;
                exited_ = true;
                // An end by signal is reported as -1, so a crash cannot pass for a clean exit with
                // 0.
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            limit, std::chrono::milliseconds(20));
        return code;
    }

  private:
    // Stays -1 when no child was started. kill() tests for a positive value because signalling pid
    // -1 would reach every process the user may signal.
    pid_t pid_ = -1;
    bool exited_ = false;
    Json announcement_;
    std::shared_ptr<http::Client> client_;
};

// GoogleTest builds a new fixture for each test, so each starts with its own home. A Program local
// to the test body is ended before home_ goes away.
class ProgramTest : public ::testing::Test {
  protected:
    test::TempHome home_;
};

TEST_F(ProgramTest, SettingsAndRejectionsOverTheBridge) {
    Program program(home_.path());
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.token().size() >= 32, true);

    // The first answer has a null nick_uuid and the second call below has the value filled in, so
    // the order of these two calls matters.
    Json first = program.invoke("get_settings");
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    EXPECT_TRUE(first["ok"]["nick_uuid"].is_null());
    EXPECT_EQ(first["ok"]["nick"], "Player");
    EXPECT_EQ(first["ok"].size(), 12u);
    const std::string file = slurp(home_.data() / "settings.json");
    // Comparing the raw head and tail holds the key order, the two-space indent and the lack of a
    // final newline, which a parsed comparison would miss.
    EXPECT_TRUE(file.starts_with("{\n  \"manifest_url\": \"\",\n"));
    EXPECT_TRUE(file.ends_with("\"features\": {}\n}"));
    // The 3 that opens the third group marks a name-based UUID, which is derived and not random,
    // so a fixed value can be expected.
    EXPECT_EQ(program.invoke("get_settings")["ok"]["nick_uuid"], "636da1d3-5e80-3b00-aae0-fcd8333f9234");

    EXPECT_EQ(
        program.invoke("launch_instance")["err"],
        "invalid args `packId` for command `launch_instance`: command launch_instance missing required key "
        "packId");
    // An unknown command is still an HTTP 200 with an "err"; another status would give a
    // "transport" object and fail here.
    EXPECT_EQ(program.invoke("Open_url", {{"url", "https://x.example"}})["err"],
              "Command Open_url not found");
    EXPECT_EQ(program.invoke("get_app_version")["ok"], "2.0.11");
    EXPECT_EQ(program.invoke("get_central_url")["ok"], "http://127.0.0.1:9");
    // An id that would climb out of the packs' folder is answered like a pack that is not
    // installed.
    EXPECT_EQ(program.invoke("get_pack_settings", {{"packId", ".."}})["err"], "Serverpack não instalado.");
}

TEST_F(ProgramTest, EveryCommandNameIsRecognised) {
    Program program(home_.path());
    ASSERT_TRUE(program.started());
    int answered = 0;
    // Commands are called without arguments, so many may fail. Such errors are accepted; a text
    // containing "not found" is taken as a name the program does not know.
    for (const auto& row : commands::command_table()) {
        if (row.name == "close_window")
            continue;  // ends the program: called last
        Json answer = program.invoke(row.name);
        ASSERT_TRUE(answer.contains("err") || answer.contains("ok")) << row.name << " " << answer.dump();
        if (answer.contains("err") && answer["err"].is_string()) {
            EXPECT_EQ(answer["err"].get<std::string>().find("not found"), std::string::npos) << row.name;
        }
        ++answered;
    }
    // The table's rows without close_window. Adding or removing a command means changing this
    // number.
    EXPECT_EQ(answered, 144);
    EXPECT_EQ(program.invoke("close_window")["ok"], nullptr);
    EXPECT_EQ(program.wait_exit(std::chrono::seconds(20)), 0);
}

TEST_F(ProgramTest, LogFileHoldsTheBannerAndStartLines) {
    {
        // The inner block sees the program end before the log is read, so the lines of the closing
        // are in the file too.
        Program program(home_.path());
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.invoke("get_app_version").contains("ok"));
        EXPECT_EQ(program.post("__vtx/close?window=main", true), 200);
        EXPECT_EQ(program.wait_exit(std::chrono::seconds(20)), 0);
    }
    std::string log = slurp(home_.data() / "logs" / "vantorix.log");
    std::istringstream lines(log);
    std::string line;
    std::vector<std::string> messages;
    while (std::getline(lines, line)) {
        // [2025-03-01T18:04:05.123Z INFO  target] message
        ASSERT_GE(line.size(), 32u) << line;
        // Positions count the bracket: the date takes 1 to 10, T is 11, the time with milliseconds
        // 12 to 23, Z is 24 and the space 25.
        EXPECT_EQ(line[0], '[');
        EXPECT_EQ(line.substr(11, 1), "T");
        EXPECT_EQ(line.substr(24, 2), "Z ");
        // Cuts at the first "] ", so brackets later in the message are kept.
        messages.push_back(line.substr(line.find("] ") + 2));
    }
    const std::string sep = "════════════════════════════════════════════════════════════════";
    ASSERT_GE(messages.size(), 12u);
    EXPECT_EQ(messages[0], sep);
    EXPECT_EQ(messages[1], "Vantorix v2.0.11 — Início do log");
    EXPECT_EQ(messages[3], "Log file: " + (home_.data() / "logs" / "vantorix.log").string());
    // Searched for anywhere in the text, so neither the position nor the order of these lines is
    // fixed by the test.
    EXPECT_NE(log.find("INFO  vantorix_lib::logging] OS: linux "), std::string::npos);
    EXPECT_NE(log.find("INFO  vantorix_lib] Vantorix v2.0.11 — inicializando (build=client)"),
              std::string::npos);
    EXPECT_NE(log.find("INFO  vantorix_lib] Central API: http://127.0.0.1:9"), std::string::npos);
    EXPECT_NE(log.find("Diretórios de dados OK em " + home_.data().string()), std::string::npos);
    EXPECT_NE(log.find("WindowEvent::CloseRequested (main) — cleanup final"), std::string::npos);
    EXPECT_EQ(log.find("não definido"), std::string::npos);  // debug lines are filtered out
    EXPECT_TRUE(fs::is_directory(home_.data() / "internal" / "assets" / "objects"));
}

TEST_F(ProgramTest, WindowCommandsChangeTheWindowRecord) {
    Program program(home_.path());
    ASSERT_TRUE(program.started());
    // Connected before any window command is sent, so the minimize event cannot go by unseen.
    auto events = test::WsClient::connect(program.port(), "/__vtx/events?token=" + program.token());
    ASSERT_TRUE(events);
    auto main_window = [&] {
        // The record is fetched anew at each call; a value kept from before a command would not
        // show its effect.
        for (const auto& w : program.get("__vtx/windows"))
            if (w["label"] == "main")
                return w;
        return Json();
    };
    Json start = main_window();
    EXPECT_EQ(start["width"], 380);
    EXPECT_EQ(start["height"], 420);
    EXPECT_EQ(start["decorated"], false);

    program.invoke(
        "resize_window",
        {{"width", 1280}, {"height", 800}, {"center", true}, {"resizable", true}, {"maximizable", true}});
    Json big = main_window();
    EXPECT_EQ(big["width"], 1280);
    // The command passed no minimum size, so 960 by 600 is set by the program itself.
    EXPECT_EQ(big["min_width"], 960);
    EXPECT_EQ(big["min_height"], 600);
    program.invoke("maximize_window");
    EXPECT_EQ(main_window()["maximized"], true);
    // The same command undoes itself: the second call restores the window.
    program.invoke("maximize_window");
    EXPECT_EQ(main_window()["maximized"], false);
    program.invoke("toggle_fullscreen");
    EXPECT_EQ(main_window()["fullscreen"], true);
    // The window started undecorated, so going fullscreen is what turned the decoration on.
    EXPECT_EQ(main_window()["decorated"], true);
    program.invoke("toggle_fullscreen");

    program.invoke("minimize_window");
    EXPECT_EQ(main_window()["minimized"], true);
    bool minimized_event = false;
    // Other events share the socket, so up to 20 frames are read until the right one with a true
    // payload turns up. A read that fails ends the test.
    for (int i = 0; i < 20 && !minimized_event; ++i) {
        auto frame = (*events)->read(std::chrono::seconds(10));
        ASSERT_TRUE(frame) << frame.error().render();
        Json event = Json::parse(*frame);
        minimized_event = event["event"] == "vtx-window-minimized-changed" && event["payload"] == true;
    }
    EXPECT_TRUE(minimized_event);

    program.invoke("hide_window");
    EXPECT_EQ(main_window()["visible"], false);
}

TEST_F(ProgramTest, PagesAreServedWithTheirTypesPolicyAndBridge) {
    Program program(home_.path());
    ASSERT_TRUE(program.started());
    // This client sends no token: the page has to load without one, since it is the page that
    // carries the bridge.
    auto client = *http::Client::create({.user_agent = "page"});
    auto page = client->send_blocking({.url = program.url()});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(page->header("Content-Type").value_or("").starts_with("text/html"));
    EXPECT_NE(page->header("Content-Security-Policy").value_or("").find("connect-src 'self'"),
              std::string::npos);
    EXPECT_NE(page->body.find("__VTX_BRIDGE__"), std::string::npos);
    // The bridge has to stand ahead of the core script in the page, because plain scripts run in
    // document order.
    EXPECT_LT(page->body.find("__VTX_BRIDGE__"), page->body.find("js/core.js"));

    auto script = client->send_blocking({.url = program.url() + "js/core.js"});
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_TRUE(script->header("Content-Type").value_or("").starts_with("text/javascript"));
    EXPECT_FALSE(script->header("Content-Security-Policy"));

    // A request for another host name (a rebound domain) never gets a page with the token in it.
    http::Request rebound{.url = program.url()};
    // The connection still goes to the loopback address; just the Host header differs, as it would
    // if a foreign name resolved to this machine.
    rebound.headers = {{"Host", "evil.example:" + std::to_string(program.port())}};
    auto refused = client->send_blocking(std::move(rebound));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body.find(program.token()), std::string::npos);
}

TEST_F(ProgramTest, DetectJavaListsTheMachineJdk) {
    Program program(home_.path());
    ASSERT_TRUE(program.started());
    Json answer = program.invoke("detect_java");
    ASSERT_TRUE(answer["ok"].is_array()) << answer.dump();
    // Needs a Java on the PATH of the machine running the tests. The version is only bounded from
    // below, since it differs between machines.
    ASSERT_FALSE(answer["ok"].empty());
    const Json& first = answer["ok"][0];
    EXPECT_EQ(first["source"], "PATH");
    EXPECT_GE(first["major"].get<int>(), 8);
    EXPECT_FALSE(first["version"].get<std::string>().empty());
}

// Eight Java probes that hang hold every thread of the blocking pool; a task command that needs none
// of it still answers while they are held.
TEST_F(ProgramTest, TaskCommandsAnswerWhileSlowJavaProbesAreHeld) {
    const fs::path bin = home_.path() / "bin";
    const fs::path started = home_.path() / "started";
    const fs::path gate = home_.path() / "gate";
    fs::create_directories(bin);
    fs::create_directories(started);
    {
        // The block closes the stream before the script is used: this writes out its text, and
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream java(bin / "java");
        // The shell expands $$ to its own pid, so each running probe leaves a file of its own and
        // counting files counts probes. The script then loops until the gate file exists.
        java << "#!/bin/sh\ntouch \"" << (started / "$$").string() << "\"\nwhile [ ! -e \"" << gate.string()
             << "\" ]; do sleep 0.02; done\nexit 1\n";
    }
    fs::permissions(bin / "java", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The script's folder goes first in PATH, so it is found ahead of a real java.
    Program program(home_.path(), {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
    ASSERT_TRUE(program.started());

    // Has to match the size of the blocking pool; with fewer probes a thread stays free and the
    // test would show nothing.
    constexpr int kProbes = 8;
    std::atomic<int> answered{0};
    // Sized up front so that each thread writes its own element without a lock or a reallocation.
    // It is declared before `probes`, whose destructor joins the threads, so it outlives them.
    std::vector<Json> answers(kProbes);
    // Opens the gate and waits for the calls, also when an assertion ends the test early.
    struct Probes {
        const fs::path& gate;
        std::vector<std::thread> threads;
        void release() {
            // Opening the temporary stream creates an empty file, which is all the scripts wait
            // for.
            std::ofstream{gate};
            for (auto& t : threads)
                if (t.joinable())
                    t.join();
        }
        // `probes` is declared after `program`, so this runs first and the calls get their answers
        // before the program is killed. The joinable test above makes a second release harmless.
        ~Probes() { release(); }
    } probes{gate, {}};
    for (int i = 0; i < kProbes; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // starts.
        probes.threads.emplace_back([&, i] {
            answers[i] = program.invoke("detect_java");
            ++answered;
        });
    }
    auto count_started = [&] {
        return std::distance(fs::directory_iterator(started), fs::directory_iterator());
    };
    (void)test::eventually([&] { return count_started() >= kProbes; }, std::chrono::seconds(20),
                           std::chrono::milliseconds(20));
    // The wait above ends at 8 or more, or at its limit; this makes sure that exactly 8 are held
    // before the real check.
    ASSERT_EQ(count_started(), kProbes);

    EXPECT_EQ(program.invoke("get_app_version")["ok"], "2.0.11");
    EXPECT_EQ(answered.load(), 0);  // the probes are still held: an order, not a time

    // The joins also make the answers written by the threads visible to this one, so they are read
    // after it.
    probes.release();
    for (const Json& answer : answers)
        EXPECT_TRUE(answer.contains("ok")) << answer.dump();
}

// Two launchers on one data folder: a pack operation of either keeps the other's out with the busy
// text, and the permit is free again once its holder gives it back or is killed.
TEST_F(ProgramTest, ThePackPermitHoldsAcrossLaunchersOnOneDataFolder) {
    const std::string busy = "Aguarde a operação atual do modpack terminar e tente novamente.";
    test::HttpServer central;
    // The catalogue lists p1, whose index is held back for minutes: an install of p1 holds the
    // permit all that time.
    central.on("GET", "/api/launcher/manifest", [&central](const test::TestRequest&) {
        const Json pack = {{"id", "p1"},
                           {"name", "Pack Um"},
                           {"version", "1"},
                           {"url", "https://example.org/p1"},
                           {"icon", ""},
                           {"changelog", ""},
                           {"index_url", central.url("/p1/index.json")}};
        return test::TestResponse::json(Json{{"packs", {pack}}}.dump());
    });
    central.on("GET", "/p1/index.json", [](const test::TestRequest&) {
        test::TestResponse held = test::TestResponse::json("{}");
        held.delay = std::chrono::minutes(5);
        return held;
    });
    Program program(home_.path(), {{"VTX_CENTRAL_URL", central.url("/")}});
    ASSERT_TRUE(program.started());

    {
        // The test process plays the second launcher. Its permit ends with this block, so the next
        // delete finds it free.
        auto held = launch::try_pack_operation_permit();
        ASSERT_TRUE(held);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(program.invoke("delete_instance", {{"packId", "p1"}}), (Json{{"err", busy}}));
    }
    // The same call now gets past the permit: there is nothing to delete, so it answers false
    // instead of the busy text.
    EXPECT_EQ(program.invoke("delete_instance", {{"packId", "p1"}}), (Json{{"ok", false}}));
    // The permit taken here is a temporary that ends with the statement, which leaves it free for
    // the install below.
    EXPECT_TRUE(launch::try_pack_operation_permit()) << "the program gave its permit back";

    // Runs on its own thread, as invoke() blocks until the install answers.
    auto install = std::async(std::launch::async, [&] {
        return program.invoke("install_pack", {{"packId", "p1"}});
    });
    auto index_asked = [&] {
        const auto requests = central.requests();
        return std::ranges::any_of(requests,
                                   [](const test::TestRequest& r) { return r.path == "/p1/index.json"; });
    };
    // The request for the index shows that the install is under way; testing the permit earlier
    // could run ahead of it.
    ASSERT_TRUE(test::eventually(index_asked, std::chrono::seconds(20)));
    EXPECT_FALSE(launch::try_pack_operation_permit()) << "the program's install holds the permit";
    // SIGKILL leaves the program no chance to give the permit back itself. kill() also reaps it,
    // so the process is gone before the last check, and the broken connection lets the pending
    // call return.
    program.kill();
    (void)install.get();
    EXPECT_TRUE(launch::try_pack_operation_permit()) << "a killed holder's lock was given back";
}

TEST_F(ProgramTest, GoogleLoopbackCompletesThroughTheEventSocket) {
    Program program(home_.path());
    ASSERT_TRUE(program.started());
    // Listening starts before the sign-in does, so its completion event cannot be missed.
    auto events = test::WsClient::connect(program.port(), "/__vtx/events?token=" + program.token());
    ASSERT_TRUE(events) << events.error().render();

    Json started = program.invoke("auth_google_loopback_start");
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    const std::string nonce = started["ok"]["nonce"];
    const int port = started["ok"]["port"];
    EXPECT_EQ(nonce.size(), 48u);
    EXPECT_GT(port, 0);

    // Stands in for the browser: it has no token and shows just the nonce, on the port the start
    // command answered.
    auto client = *http::Client::create({.user_agent = "browser"});
    auto page = client->send_blocking(
        {.url = "http://127.0.0.1:" + std::to_string(port) + "/oauth/google/complete?nonce=" + nonce});
    ASSERT_TRUE(page) << page.error().render();
    EXPECT_EQ(page->status, 200);

    bool seen = false;
    // Reads up to 10 frames and passes over other events. The nonce must match as well as the
    // name, so the completion of a different sign-in does not count.
    for (int i = 0; i < 10 && !seen; ++i) {
        auto frame = (*events)->read(std::chrono::seconds(10));
        ASSERT_TRUE(frame) << frame.error().render();
        Json event = Json::parse(*frame);
        seen = event["event"] == "google-oauth-loopback-complete" && event["payload"]["nonce"] == nonce;
    }
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vtx
