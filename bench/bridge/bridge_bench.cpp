// One run of the command-bridge comparison: `get_app_version` called over 4 keep-alive connections
// against the launcher's browser host (`vantorix --browser-host`), and the same call against a bare
// Node http server answering the same JSON (node_server.mjs). The servers share one set of CPUs and
// the client runs on others; each side is measured twice, in the order launcher, Node, Node,
// launcher, so that neither always runs first on a machine that warms up or slows down.
//
//   vtx_bench_bridge VANTORIX NODE NODE_SERVER_SCRIPT
//
// Prints: bridge: vantorix X req/s, node Y req/s, ratio R   (R = X / Y: above 1 is faster)
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 4;
constexpr auto kWarmUp = std::chrono::milliseconds(500);
constexpr auto kMeasure = std::chrono::seconds(3);
constexpr const char* kVersion = "2.0.11";

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bridge: %s\n", why.c_str());
    std::exit(1);
}

// The CPUs this process may use, split into the servers' (up to 4) and the client's.
struct CpuPlan {
    cpu_set_t servers;
    cpu_set_t client;
};

CpuPlan plan_cpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        die("cannot read the CPU affinity");
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &allowed))
            cpus.push_back(i);
    CpuPlan plan;
    CPU_ZERO(&plan.servers);
    CPU_ZERO(&plan.client);
    if (cpus.size() < 2) {
        plan.servers = allowed;
        plan.client = allowed;
        return plan;
    }
    const std::size_t for_servers = std::min<std::size_t>(4, cpus.size() - std::min<std::size_t>(2, cpus.size() / 2));
    for (std::size_t i = 0; i < cpus.size(); ++i)
        CPU_SET(cpus[i], i < for_servers ? &plan.servers : &plan.client);
    return plan;
}

// A server process with the first line of its standard output.
struct Server {
    pid_t pid = -1;
    std::string first_line;
};

Server start_server(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        die("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_text = extra_env;
    for (char** e = environ; *e != nullptr; ++e)
        env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& w : words)
        args.push_back(w.data());
    args.push_back(nullptr);
    Server server;
    if (posix_spawn(&server.pid, args[0], &actions, nullptr, args.data(), env.data()) != 0)
        die("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        ssize_t n = ::read(out[0], &c, 1);
        if (n <= 0)
            break;
        if (c == '\n')
            break;
        server.first_line += c;
    }
    ::close(out[0]);
    if (server.first_line.empty())
        die(argv[0] + " announced no address");
    return server;
}

void stop_server(Server& server) {
    if (server.pid <= 0)
        return;
    ::kill(server.pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(server.pid, &status, WNOHANG) == server.pid) {
            server.pid = -1;
            return;
        }
        ::usleep(50'000);
    }
    ::kill(server.pid, SIGKILL);
    ::waitpid(server.pid, &status, 0);
    server.pid = -1;
}

struct Target {
    std::uint16_t port = 0;
    std::string token;
};

Target parse_announcement(const std::string& line) {
    auto doc = nlohmann::json::parse(line, nullptr, false);
    if (!doc.is_object() || !doc.contains("url"))
        die("unexpected announcement: " + line);
    std::string url = doc["url"].get<std::string>();
    auto colon = url.rfind(':');
    Target t;
    t.port = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
    if (doc.contains("token"))
        t.token = doc["token"].get<std::string>();
    return t;
}

// The CPU seconds a process has used so far, all its threads together.
double cpu_seconds(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return 0;
    char text[4096];
    std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // The fields after the name, which is in parentheses and may hold blanks.
    const char* rest = std::strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (rest == nullptr ||
        std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

struct Figures {
    double rate = 0;          // calls answered per second in the measuring window
    double cpu_per_call = 0;  // the server's CPU microseconds per call, warm-up included
};

// Calls get_app_version over kConnections connections, each one call at a time.
Figures measure(const Target& target, pid_t server) {
    asio::io_context io(1);
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/__vtx/invoke", 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(target.port));
    req.set(bhttp::field::authorization, "Bearer " + target.token);
    req.set(bhttp::field::content_type, "application/json");
    req.keep_alive(true);
    req.body() = R"({"cmd":"get_app_version","args":{}})";
    req.prepare_payload();

    const std::string expected = nlohmann::json{{"ok", kVersion}}.dump();
    const auto start = Clock::now();
    const auto from = start + kWarmUp;
    const auto until = from + kMeasure;
    long counted = 0;
    long total = 0;
    std::optional<std::string> failure;
    const double cpu_before = cpu_seconds(server);

    auto connection = [&]() -> asio::awaitable<void> {
        tcp::socket socket(io);
        co_await socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), target.port}, asio::use_awaitable);
        socket.set_option(tcp::no_delay(true));
        beast::flat_buffer buffer;
        while (!failure) {
            co_await bhttp::async_write(socket, req, asio::use_awaitable);
            bhttp::response<bhttp::string_body> res;
            co_await bhttp::async_read(socket, buffer, res, asio::use_awaitable);
            if (res.result() != bhttp::status::ok || res.body() != expected) {
                failure = "unexpected answer " + std::to_string(res.result_int()) + " " + res.body();
                break;
            }
            ++total;
            const auto now = Clock::now();
            if (now >= until)
                break;
            if (now >= from)
                ++counted;
        }
    };
    for (int i = 0; i < kConnections; ++i) {
        asio::co_spawn(io, connection(), [&](std::exception_ptr e) {
            if (!e)
                return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                failure = ex.what();
            }
        });
    }
    io.run();
    if (failure)
        die(*failure);
    Figures figures;
    figures.rate = static_cast<double>(counted) / std::chrono::duration<double>(kMeasure).count();
    figures.cpu_per_call = total > 0 ? (cpu_seconds(server) - cpu_before) * 1e6 / double(total) : 0;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: vtx_bench_bridge VANTORIX NODE NODE_SERVER_SCRIPT\n", stderr);
        return 2;
    }
    const std::string vantorix = argv[1];
    const std::string node = argv[2];
    const std::string script = argv[3];
    CpuPlan cpus = plan_cpus();

    char home_template[] = "/tmp/vtx-bench-bridge-XXXXXX";
    if (::mkdtemp(home_template) == nullptr)
        die("no temporary folder");
    const std::string home = home_template;

    // The servers inherit the affinity they are started with.
    if (sched_setaffinity(0, sizeof cpus.servers, &cpus.servers) != 0)
        die("cannot pin the servers");
    // Nothing reaches a central service: the address is a closed loopback port.
    Server launcher = start_server({vantorix, "--browser-host"},
                                   {"HOME=" + home, "XDG_RUNTIME_DIR=" + home, "VTX_CENTRAL_URL=http://127.0.0.1:9"});
    Target launcher_target = parse_announcement(launcher.first_line);
    Server baseline = start_server({node, script, "bench-token", kVersion}, {});
    Target node_target = parse_announcement(baseline.first_line);
    node_target.token = "bench-token";
    if (sched_setaffinity(0, sizeof cpus.client, &cpus.client) != 0)
        die("cannot pin the client");

    Figures ours[2], theirs[2];
    ours[0] = measure(launcher_target, launcher.pid);
    theirs[0] = measure(node_target, baseline.pid);
    theirs[1] = measure(node_target, baseline.pid);
    ours[1] = measure(launcher_target, launcher.pid);
    const double our_rate = (ours[0].rate + ours[1].rate) / 2;
    const double their_rate = (theirs[0].rate + theirs[1].rate) / 2;

    stop_server(launcher);
    stop_server(baseline);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    // Beside the line (on the standard error stream, through bench.sh): the servers' CPU per call,
    // which the load of a shared machine disturbs less than the rates.
    std::fprintf(stderr, "bridge: server CPU per call: vantorix %.1f us, node %.1f us\n",
                 (ours[0].cpu_per_call + ours[1].cpu_per_call) / 2,
                 (theirs[0].cpu_per_call + theirs[1].cpu_per_call) / 2);
    std::printf("bridge: vantorix %.0f req/s, node %.0f req/s, ratio %.2f\n", our_rate, their_rate,
                our_rate / their_rate);
    return 0;
}
