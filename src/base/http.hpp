// The HTTP client: every transfer of the process runs on one libcurl multi handle driven by one
// dedicated thread, so connections are reused across clients and many transfers run at once
// without a thread each. A `Client` is only a set of options (user agent, time-outs).
//
// Nothing here logs: request bodies and header values carry passwords and tokens.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace vtx::http {

// The bound of a body kept in memory unless the request names another: well above any answer of an
// API, a version list or an index, well below what would strain the process.
inline constexpr std::size_t kDefaultMaxBodyBytes = 32 * 1024 * 1024;

struct ClientOptions {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::milliseconds total_timeout{0};  // 0 = none
};

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string filename;      // empty: a plain field
    std::string content_type;  // empty: libcurl's default for the part
    std::string data;
};

// Holds a transfer's body back while its consumer catches up: on_data closes the gate when it holds
// more than it wants to, the transfer then reads no more of the body (TCP's window holds the server
// back) until open() is called, from any thread. A transfer held this way is not stalled: its stall
// limit counts from when it is let go again.
class FlowGate {
  public:
    void close() noexcept { closed_.store(true); }
    void open();
    [[nodiscard]] bool closed() const noexcept { return closed_.load(); }

  private:
    std::atomic<bool> closed_{false};
};

// The receive buffer of each transfer: large pieces mean few reads and few callbacks per body.
inline constexpr long kReceiveBufferBytes = 256 * 1024;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Authorization", "Bearer ..."}
    std::string body;                                  // sent when not empty (always for POST/PUT/PATCH)
    std::vector<FormPart> form;                        // when not empty, sent as multipart/form-data
    std::optional<std::chrono::milliseconds> timeout;  // overrides the client's total time-out
    // Streaming: when set, body bytes go to this callback as they arrive instead of into
    // Response::body. Return false to abort the transfer (the send then fails as cancelled).
    // Runs on the HTTP thread: keep it short and never send a blocking request from it.
    std::function<bool(std::span<const std::byte>)> on_data;
    // Called once the final status and headers are known, before any body byte, with the declared
    // content length (none when undeclared or when the body arrives content-encoded). HTTP thread.
    std::function<void(int status, std::optional<std::uint64_t> content_length)> on_headers;
    std::shared_ptr<FlowGate> gate;             // a slow on_data's hold on the body (see FlowGate)
    std::shared_ptr<std::atomic<bool>> cancel;  // set to true to abort
    bool follow_redirects = true;               // at most 10
    // The most bytes Response::body may hold, counted after content decoding (a few megabytes of
    // gzip can decode to gigabytes). A longer body fails the send with a Body transfer error as
    // soon as it passes the limit. Not used when on_data takes the body.
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;
    // Limits of a download that must not hang: the status line and headers must arrive within
    // `answer_timeout` of the start, and once they have, no more than `stall_timeout` may pass
    // without a body byte. A limit that runs out fails the send with a Timeout transfer error that
    // names it (TransferError::deadline).
    std::optional<std::chrono::milliseconds> answer_timeout;
    std::optional<std::chrono::milliseconds> stall_timeout;
};

struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response, in order
    std::string body;
    std::string effective_url;

    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    [[nodiscard]] bool success() const { return status >= 200 && status < 300; }
};

// What went wrong in a transfer; carried as the payload of the error a send fails with.
enum class TransferErrorKind {
    Timeout,    // connect or total time-out
    Connect,    // name resolution, refused or unreachable, proxy
    Tls,        // handshake or certificate
    Cancelled,  // the cancel flag, or a callback that asked to stop
    Request,    // the request could not be formed or sent (bad URL, too many redirects, send failure)
    Body,       // the answer broke off or could not be decoded
    Other,
};

// Which of the request's own limits ended a transfer (none: libcurl's time-outs or another cause).
enum class Deadline { none, answer, stall };

struct TransferError {
    TransferErrorKind kind = TransferErrorKind::Other;
    int curl_code = 0;  // the CURLcode, 0 when the failure was not libcurl's
    Deadline deadline = Deadline::none;
    // The final answer had begun (its status and headers were reported, as on_headers is) before
    // the transfer failed: the failure broke off a body rather than the request.
    bool headers_reported = false;
    int status = 0;  // that answer's status; 0 when none was reported
};

// The transfer error inside an error chain, if there is one.
[[nodiscard]] inline const TransferError* transfer_error(const Error& e) noexcept {
    return e.find<TransferError>();
}

// Whether the failed send's answer had begun (TransferError::headers_reported).
[[nodiscard]] inline bool answer_started(const Error& e) noexcept {
    const TransferError* t = transfer_error(e);
    return t != nullptr && t->headers_reported;
}

class Client {
  public:
    [[nodiscard]] static Result<std::shared_ptr<Client>> create(ClientOptions options);

    // Sends the request; the awaiting coroutine resumes on its own executor. Any status is a
    // successful result: only a failed transfer is an error (with a TransferError payload).
    // Build the request in a named variable and move it in: g++ 12 destroys an aggregate
    // temporary inside a co_await expression twice (`co_await send({.url = u})` corrupts memory).
    [[nodiscard]] boost::asio::awaitable<Result<Response>> send(Request request);
    // The same for code on the blocking pool and tests. Never call it from a transfer callback.
    [[nodiscard]] Result<Response> send_blocking(Request request);

    [[nodiscard]] const ClientOptions& options() const { return options_; }

    explicit Client(ClientOptions options) : options_(std::move(options)) {}

  private:
    ClientOptions options_;
};

// Whether a URL's host is this machine (localhost, *.localhost, 127.0.0.0/8, ::1). Such requests
// never go through a proxy.
[[nodiscard]] bool is_loopback_url(std::string_view url);

// Ends the transfer thread, failing transfers still running. For the end of the process only.
void shutdown();

}  // namespace vtx::http
