// vtx_fake_central: the fake central service as a process of its own, for the browser tests.
//
// Start it, read one line from its standard output: {"url": "http://127.0.0.1:PORT"}; point the
// launcher's VTX_CENTRAL_URL at that address. It ends on SIGTERM, SIGINT, or when its standard
// input reaches end of file (so it goes away with the test runner that holds the pipe; start it
// with standard input on a pipe, not on /dev/null, which ends it at once).
//
// Besides the central service's own endpoints it answers these control routes:
//
//   POST   /__fake/scenario   body: a JSON object; its keys, all optional, are applied in this order:
//            "reset": true                     every scenario back to its default
//            "update": "none"                  the update check answers 204 (the default)
//            "update": "offer"                 the check offers a build; with it, optionally:
//                "version", "channel", "notes", "pub_date", "sha256", "size", "download_url"
//                (unset: the digest, size and address of the installer being served) and
//                "digest": "wrong" (a well-formed digest of other bytes)
//            "update": "error"                 the check answers "status" (500) with "body"
//            "update": "malformed"             the check answers 200 with "body" (a cut-off offer)
//            "update_delay_ms": N              the check answers only after N ms (a slow service)
//            "download": {"status": 200, "body": "", "length": true,
//                         "chunk_size": 0, "chunk_delay_ms": 0}
//                                              how the installer download answers; "length": false
//                                              sends it chunked, without a declared length
//            "badges": [...]                   the list "/api/badges" answers
//            "badges_status": 500              "/api/badges" fails with this status
//            "push": {"event": ..., "data": ...}
//                                              sent at once to every connected WebSocket
//            "ws": "close" | "silent" | "pong" close every socket now; stop / resume answering
//                                              {"type":"PING"} with a PONG notice
//          answers {"ok": true}, or 400 {"error": "..."} for an unknown key or a wrong type
//   GET    /__fake/requests   the requests received, in order, secrets masked: a JSON array of
//                             {"method", "path", "query", "target", "headers", "body"} with the
//                             header names in lower case
//   DELETE /__fake/requests   forgets them
//   POST   /__fake/installer  body: the bytes to serve as the installer download; answers
//                             {"ok": true, "size": N, "sha256": "..."}
//   GET    /__fake/ws         {"open": N, "received": [frames from the clients], "tokens": [...]}
//
// Control requests are not part of the recorded requests.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_central.hpp"

// Usage: vtx_fake_central [--scenario JSON]   (the scenario is applied before the URL line)
int main(int argc, char** argv) {
    // Every thread started from here on inherits the blocked signals, so only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    vtx::test::FakeCentral central;
    central.enable_control_routes();
    if (argc == 3 && std::string_view(argv[1]) == "--scenario") {
        // Text that is not JSON parses to a discarded value, which is refused as not an object.
        const auto scenario = nlohmann::ordered_json::parse(argv[2], nullptr, false);
        if (auto error = central.apply_scenario(scenario)) {
            std::fprintf(stderr, "vtx_fake_central: bad scenario: %s\n", error->c_str());
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: vtx_fake_central [--scenario JSON]\n");
        return 2;
    }

    const std::string url = nlohmann::ordered_json(central.url()).dump();
    std::printf("{\"url\": %s}\n", url.c_str());
    std::fflush(stdout);

    std::thread([] {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        ::kill(::getpid(), SIGTERM);
    }).detach();

    int received = 0;
    sigwait(&stop_signals, &received);
    central.stop();
    return 0;
}
