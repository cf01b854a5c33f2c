// The headless host of the shell: no window system, the command bridge and the events served on
// 127.0.0.1 so the back end can be driven from a browser or from tests.
//
//   POST /__vtx/invoke            Bearer token; {"cmd":NAME,"args":VALUE} -> {"ok":V} or {"err":V};
//                                 the header X-Vtx-Window names the calling window (else "main")
//   GET  /__vtx/events?token=T[&window=L]
//                                 WebSocket; one text frame {"event":E,"payload":P[,"window":L]} per
//                                 event; with a window, only the events for every window and for L
//   GET  /__vtx/windows           Bearer token; the window records, each with the "url" of its page
//   GET  /__vtx/opened            Bearer token; the latest addresses handed to open_url
//   POST /__vtx/close?window=L    Bearer token; the user's close button of window L
//   GET  /PAGE[?window=L]         the pages, each with the bridge script of window L (else "main")
//
// Windows are records in memory whose operations update the record and report the window events a
// window system would. The loop thread is the shell's main thread: it accepts the connections,
// serves the event sockets and runs the calls of the commands that need it. The HTTP connections
// are served on the task runtime, where a call that `Handlers::needs_no_main_thread` allows is let
// in at once.
//
// Requests are judged on their header before their body is read: a wrong token, method or size is
// answered at once. Connections are capped (the one waiting longest for a request gives way to a
// new one) and let go when no request comes within seconds; what the parser refuses gets 400, 414
// or 431.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "base/error.hpp"
#include "platform/embedded_files.hpp"
#include "platform/shell.hpp"

namespace vtx::platform {

struct BrowserHostOptions {
    std::uint16_t port = 0;  // 0: any free port
    // Receives the one announcement line {"url":"http://127.0.0.1:PORT/","token":"..."}; null: none.
    std::ostream* announce = &std::cout;
    WindowConfig main_window;  // an empty label means "main"
    // The pages with their policy and link pattern; without files every page request answers 404.
    ServedPages pages;
};

// Runs the host on the calling thread until exit() (or SIGINT/SIGTERM); returns the exit code.
// A host that cannot start answers 101 after writing the reason to the standard error stream.
int run_browser_host(const BrowserHostOptions& options, Handlers handlers);

// The host running on a thread of its own, for tests in the same process.
class BrowserHost {
  public:
    // Binds the port, starts the loop thread and returns once setup and the Ready event have run.
    [[nodiscard]] static Result<std::unique_ptr<BrowserHost>> start(BrowserHostOptions options,
                                                                    Handlers handlers);

    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;
    // Stops the host (exit code 0) when it still runs, and waits for its thread.
    ~BrowserHost();

    [[nodiscard]] std::string url() const;  // "http://127.0.0.1:PORT/"
    [[nodiscard]] std::string token() const;
    [[nodiscard]] std::uint16_t port() const;
    [[nodiscard]] Shell& shell();

    // Waits until the loop has ended (after an exit from anywhere) and answers its exit code.
    int wait();
    // exit(code) and wait().
    int stop(int code = 0);

  private:
    struct Impl;
    explicit BrowserHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vtx::platform
