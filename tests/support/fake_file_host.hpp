// A static file host on 127.0.0.1 for the pack sync: files published by path, each with its own
// misbehaviour (N failures then success, a wrong size or content, a stall after the headers, a slow
// drip), and a count of the requests per path. The query (the cache buster) is ignored.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "support/http_server.hpp"

namespace vtx::test {

struct FileBehaviour {
    int failures = 0;                           // the first `failures` requests answer `failure_status`
    int failure_status = 404;                   // e.g. 404, 429, 503
    std::chrono::milliseconds answer_delay{0};  // before the status line
    bool wrong_size = false;                    // serve the content with one byte more
    bool wrong_content = false;                 // serve as many bytes, one of them changed
    bool stall_after_headers = false;           // headers and one byte, then nothing for a minute
    // Slow drip: `drip_bytes` at a time with `drip_every` between them.
    std::size_t drip_bytes = 0;
    std::chrono::milliseconds drip_every{0};
};

class FakeFileHost {
  public:
    FakeFileHost();

    // Publishes (or replaces) the file at `path` ("p1/files/mods/a.jar", no leading "/").
    void put(std::string path, std::string content, FileBehaviour behaviour = {});
    void behave(const std::string& path, FileBehaviour behaviour);
    void remove(const std::string& path);

    // "http://127.0.0.1:{port}/{path}".
    [[nodiscard]] std::string url(std::string_view path) const;
    // Requests that reached `path` so far (whatever they were answered).
    [[nodiscard]] int requests(const std::string& path) const;
    [[nodiscard]] int total_requests() const;
    [[nodiscard]] std::size_t connections() const { return server_.connection_count(); }
    void clear_counts();
    [[nodiscard]] HttpServer& server() { return server_; }

  private:
    struct Published {
        std::shared_ptr<const std::string> content;  // served without a copy per request
        FileBehaviour behaviour;
        int served = 0;
    };
    TestResponse answer(const TestRequest& request);

    mutable std::mutex mutex_;
    std::map<std::string, Published> files_;
    std::map<std::string, int> counts_;
    HttpServer server_;  // last: it stops before the files it serves go
};

}  // namespace vtx::test
