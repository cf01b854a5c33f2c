/*
 * Exercises the HTTP client against a local test server: requests, streaming, limits, cancelling,
 * timeouts, redirects, forms and proxies. Tests register handlers on the server, send through
 * send_blocking or the awaitable send, and then compare the response, the values gathered by
 * callbacks and often the requests the server recorded. Transport failures are told apart by kind
 * through kind_of, while an HTTP error status counts as an ordinary response. The last test drives
 * the test server's own WebSocket side with a Beast client.
 */
#include "base/http.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "base/env.hpp"
#include "base/runtime.hpp"
#include "support/http_server.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using vtx::http::Client;
using vtx::http::Request;
using vtx::http::Response;
using vtx::http::TransferErrorKind;
using vtx::test::HttpServer;
using vtx::test::TestRequest;
using vtx::test::TestResponse;

std::shared_ptr<Client> make_client(std::chrono::milliseconds total = 0ms) {
    auto client =
        Client::create({.user_agent = "Vantorix/test", .connect_timeout = 5000ms, .total_timeout = total});
    EXPECT_TRUE(client.has_value());
    return *client;
}

// Runs a coroutine on the runtime and waits for its value.
template <class T>
T run(asio::awaitable<T> task) {
    // The calling thread blocks, so it must not be one the runtime needs to finish the task. The
    // handler checks the exception first, because the value means nothing when one is set; get()
    // then throws it to the caller.
    std::promise<T> promise;
    asio::co_spawn(vtx::runtime::executor(), std::move(task), [&promise](std::exception_ptr e, T value) {
        if (e)
            promise.set_exception(e);
        else
            promise.set_value(std::move(value));
    });
    return promise.get_future().get();
}

// If the error holds no transfer error, the failure is recorded and Other returned, so the
// caller's comparison still has a value and the null pointer is not read.
TransferErrorKind kind_of(const vtx::Error& e) {
    const auto* t = vtx::http::transfer_error(e);
    EXPECT_NE(t, nullptr) << e.render();
    return t ? t->kind : TransferErrorKind::Other;
}

// Letters that repeat every 26 bytes, moved on by one after each 251, so lost or swapped pieces
// are likely to show. At i = 251 the sum is 1757 + 1, which leaves 16 and gives 'q', where the
// plain cycle would give 'p'.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// An environment variable set for one test and put back afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value has to be read before the new one is set, or the destructor would put back
        // the test's own value.
        old_ = vtx::env::get(name);
        vtx::env::set(name, value);
    }
    ~ScopedEnv() {
        // A variable that was absent is removed again rather than set to empty, as the two states
        // differ.
        if (old_)
            vtx::env::set(name_, *old_);
        else
            vtx::env::unset(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A port with nothing listening on it.
std::uint16_t dead_port() {
    // The server takes a port and gives it up again, which yields a number that was usable a
    // moment ago and now refuses connections.
    HttpServer server;
    const auto port = server.port();
    server.stop();
    return port;
}

// Puts all parts of the request into one line, so one comparison covers them. A missing X-Test
// header reads as "-", and an empty body leaves the space at the end.
TestResponse echo(const TestRequest& r) {
    return TestResponse::text(r.method + " " + r.target + " " + r.header("X-Test").value_or("-") + " " +
                              r.body);
}

TEST(HttpClient, SendsMethodHeadersAndBody) {
    HttpServer server;
    server.fallback(echo);
    auto client = make_client();
    struct Case {
        std::string method, body, expected;
    };
    // Bodies are paired with methods in both ways, including a POST without one. The query must
    // reach the server as part of the target.
    const std::vector<Case> cases = {
        {"GET", "", "GET /echo?x=1 abc "},       {"POST", R"({"a":1})", R"(POST /echo?x=1 abc {"a":1})"},
        {"POST", "", "POST /echo?x=1 abc "},     {"PUT", "payload", "PUT /echo?x=1 abc payload"},
        {"DELETE", "", "DELETE /echo?x=1 abc "}, {"PATCH", "p", "PATCH /echo?x=1 abc p"},
    };
    for (const auto& c : cases) {
        Request req{.method = c.method,
                    .url = server.url("/echo?x=1"),
                    .headers = {{"X-Test", "abc"}},
                    .body = c.body};
        auto res = client->send_blocking(req);
        ASSERT_TRUE(res) << c.method << ": " << res.error().render();
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, c.expected);
        // The name is asked for in lower case, to show that header lookup ignores case.
        EXPECT_EQ(res->header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(res->effective_url, server.url("/echo?x=1"));
    }
    // The server keeps requests in order of arrival, so seen[1] is the POST with the JSON body.
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), cases.size());
    EXPECT_EQ(seen[0].header("User-Agent"), "Vantorix/test");
    // With an Expect header the client would first wait for the server's go-ahead before sending
    // the body.
    EXPECT_EQ(seen[1].header("Expect"), std::nullopt);
}

// A line break inside a header value would end that header and begin a second one on the wire. The
// request has to fail, and the error text must not repeat the raw line break either.
TEST(HttpClient, RefusesHeaderInjection) {
    auto client = make_client();
    auto res = client->send_blocking(
        {.url = "http://127.0.0.1:1/", .headers = {{"Authorization", "a\r\nX-Evil: 1"}}});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().render().find("a\r\n"), std::string::npos);
}

TEST(HttpClient, PassesStatusCodesThrough) {
    HttpServer server;
    server.fallback([](const TestRequest& r) {
        // The path names the status wanted: "/404" becomes 404.
        const int status = std::stoi(r.path.substr(1));
        // A 204 answer may not have a body, so it gets none here and an empty one is expected
        // below.
        return status == 204 ? TestResponse{.status = 204} : TestResponse::text("body " + r.path, status);
    });
    auto client = make_client();
    for (int status : {200, 204, 404, 500}) {
        auto res = client->send_blocking({.url = server.url("/" + std::to_string(status))});
        // Even 404 and 500 are results, not errors; only success() tells them apart.
        ASSERT_TRUE(res) << res.error().render();
        EXPECT_EQ(res->status, status);
        EXPECT_EQ(res->success(), status < 300);
        EXPECT_EQ(res->body, status == 204 ? "" : "body /" + std::to_string(status));
    }
}

// Sends one body with the three ways HTTP/1.1 marks its end: a length, chunks, or closing the
// connection. Only the first lets the client know the size in advance, so the other two must
// report none.
TEST(HttpClient, StreamsBodyToCallbackAfterHeaders) {
    const std::string body = pattern(512 * 1024 + 17);
    HttpServer server;
    struct Case {
        const char* name;
        bool chunked, no_length;
        std::optional<std::uint64_t> expected_length;
    };
    const std::vector<Case> cases = {
        {"length", false, false, body.size()},
        {"chunked", true, false, std::nullopt},
        {"until-close", false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        // c refers to an element of cases, not to a loop variable, so the handlers can still use
        // it when requests come after this loop.
        server.on("GET", std::string("/") + c.name, [&](const TestRequest&) {
            // Pieces of 8 KiB with a short pause make 65 writes out of the 524305 bytes, so the
            // client should see well over ten callbacks instead of one large one.
            TestResponse r{.body = body, .chunk_size = 8 * 1024, .chunk_delay = 1ms};
            r.chunked = c.chunked;
            r.no_content_length = c.no_length;
            return r;
        });
    }
    auto client = make_client();
    for (const auto& c : cases) {
        std::string received;
        int chunks = 0;
        int header_calls = 0;
        bool data_before_headers = false;
        std::optional<std::uint64_t> length;
        Request req{.url = server.url(std::string("/") + c.name)};
        req.on_headers = [&](int status, std::optional<std::uint64_t> len) {
            ++header_calls;
            EXPECT_EQ(status, 200);
            length = len;
        };
        req.on_data = [&](std::span<const std::byte> bytes) {
            // Once set, the flag stays set, so a single piece ahead of the headers is enough to
            // fail.
            data_before_headers = data_before_headers || header_calls == 0;
            received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            ++chunks;
            return true;
        };
        auto res = client->send_blocking(req);
        ASSERT_TRUE(res) << c.name << ": " << res.error().render();
        // A body handed to on_data must not be stored in the response as well.
        EXPECT_TRUE(res->body.empty()) << c.name;
        EXPECT_EQ(received.size(), body.size()) << c.name;
        // Compared as a bool so that a mismatch does not print two strings of half a megabyte.
        EXPECT_TRUE(received == body) << c.name;
        EXPECT_GT(chunks, 10) << c.name;
        EXPECT_EQ(header_calls, 1) << c.name;
        EXPECT_FALSE(data_before_headers) << c.name;
        EXPECT_EQ(length, c.expected_length) << c.name;
    }
}

// A consumer that closes the gate after every piece and opens it a moment later (the first time
// only after longer than the stall limit): the body still arrives whole and in order, nothing comes
// while the gate is closed, and the time held back is not a stall.
TEST(HttpClient, AClosedGateHoldsTheBodyBackUntilItOpens) {
    const std::string body = pattern(3 * 1024 * 1024 + 5);
    HttpServer server;
    server.on("GET", "/big", [&](const TestRequest&) { return TestResponse{.body = body}; });
    auto gate = std::make_shared<vtx::http::FlowGate>();
    std::string received;
    // These are atomic because the callback, the consumer thread and the test thread may all
    // differ.
    std::atomic<int> closes{0};
    std::atomic<bool> arrived_while_closed{false};
    std::atomic<bool> done{false};
    Request req{.url = server.url("/big")};
    // The first pause of the consumer is 150 ms, three times this limit, so counting time behind a
    // closed gate as a stall would fail the transfer.
    req.stall_timeout = 50ms;
    req.gate = gate;
    req.on_data = [&](std::span<const std::byte> bytes) {
        // The gate is looked at before this call closes it, so it reads closed only if a piece
        // came through while the consumer still held it.
        arrived_while_closed = arrived_while_closed || gate->closed();
        received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        gate->close();
        ++closes;
        return true;
    };
    std::thread consumer([&] {
        bool first = true;
        while (!done) {
            if (!gate->closed()) {
                std::this_thread::yield();
                continue;
            }
            std::this_thread::sleep_for(first ? 150ms : 1ms);  // the consumer's pace, not a wait
            first = false;
            gate->open();
        }
    });
    auto res = make_client()->send_blocking(req);
    // The consumer ends only when it sees this. Both the flag and the join come before the ASSERT,
    // since returning early with a thread still joinable would end the whole program.
    done = true;
    consumer.join();
    ASSERT_TRUE(res) << res.error().render();
    EXPECT_EQ(received.size(), body.size());
    EXPECT_TRUE(received == body);
    EXPECT_FALSE(arrived_while_closed);
    // Shows that the gate really closed several times, and that the body did not come in one
    // piece.
    EXPECT_GT(closes.load(), 5);
}

// The gzip stream of `size` zero bytes: about a thousandth of that on the wire.
std::string gzip_of_zeros(std::size_t size) {
    // With libarchive's raw format the output is the bare gzip stream of one entry, with no
    // archive structure around it, which is what a gzip Content-Encoding needs.
    std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_raw(a.get());
    // libarchive writes straight into this buffer, so it may not be resized before the close. A
    // 512th of the input is about twice what zeros need, and the extra 64 KiB covers small sizes.
    std::string out(size / 512 + 64 * 1024, '\0');
    std::size_t used = 0;
    EXPECT_EQ(archive_write_open_memory(a.get(), out.data(), out.size(), &used), ARCHIVE_OK);
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    EXPECT_EQ(archive_write_header(a.get(), entry.get()), ARCHIVE_OK);
    const std::string zeros(1024 * 1024, '\0');
    // One block of zeros is written again and again, so the full size never has to be in memory.
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, zeros.size());
        EXPECT_EQ(archive_write_data(a.get(), zeros.data(), n), static_cast<la_ssize_t>(n));
        left -= n;
    }
    // Closing flushes the compressor and writes the gzip trailer; before that, used does not give
    // the final length.
    EXPECT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
    out.resize(used);
    return out;
}

TEST(HttpClient, BoundsTheDecodedBodyKeptInMemory) {
    HttpServer server;
    constexpr std::size_t kMiB = 1024 * 1024;
    // One MiB over the default limit, so the default alone must stop it.
    const std::size_t bomb_size = vtx::http::kDefaultMaxBodyBytes + kMiB;
    const std::string bomb = gzip_of_zeros(bomb_size);
    // The compressed size stays far below the limits for this address, so a client that counted
    // bytes on the wire would let the body through.
    ASSERT_LT(bomb.size(), bomb_size / 100);
    server.on("GET", "/bomb", [&bomb](const TestRequest&) {
        return TestResponse{.headers = {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
                            .body = bomb};
    });
    server.on("GET", "/text", [](const TestRequest&) { return TestResponse::text(pattern(1000)); });
    server.on("GET", "/error", [](const TestRequest&) { return TestResponse::text(pattern(1000), 500); });
    auto client = make_client();

    // A body of 1000 bytes passes with a limit of 1000 and fails with 999, so the limit itself is
    // still allowed.
    struct Case {
        std::string path;
        std::optional<std::size_t> limit;  // none: the default
        bool kept;
    } cases[] = {
        {"/bomb", std::nullopt, false}, {"/bomb", kMiB, false}, {"/text", 1000, true},
        {"/text", 999, false},          {"/error", 999, false},  // an error answer's body is kept in memory
                                                                 // too
    };
    for (const auto& c : cases) {
        Request req{.url = server.url(c.path)};
        if (c.limit)
            req.max_body_bytes = *c.limit;
        auto res = client->send_blocking(std::move(req));
        if (c.kept) {
            ASSERT_TRUE(res) << c.path << ": " << res.error().render();
            EXPECT_EQ(res->body, pattern(1000));
            continue;
        }
        // The message reads the body only when this check fails, which is when there is a response
        // to read.
        ASSERT_FALSE(res) << c.path << " kept " << res->body.size() << " bytes";
        EXPECT_EQ(res.error().render(), fmt::format("response body larger than the limit of {} bytes",
                                                    c.limit.value_or(vtx::http::kDefaultMaxBodyBytes)));
        EXPECT_EQ(kind_of(res.error()), TransferErrorKind::Body);
    }

    // A body taken by on_data is the caller's to bound: the limit does not cut a stream.
    std::size_t streamed = 0;
    // The limit of one byte would stop the transfer at once if it applied here. The count is of
    // decoded bytes, so it must reach the full size.
    Request stream{.url = server.url("/bomb"),
                   .on_data =
                       [&streamed](std::span<const std::byte> chunk) {
                           streamed += chunk.size();
                           return true;
                       },
                   .max_body_bytes = 1};
    auto res = client->send_blocking(std::move(stream));
    ASSERT_TRUE(res) << res.error().render();
    EXPECT_EQ(streamed, bomb_size);
}

// With no body there is no data callback, so the headers callback has to run by itself and not
// wait for a first piece.
TEST(HttpClient, OnHeadersRunsForBodylessAnswers) {
    HttpServer server;
    server.fallback([](const TestRequest&) { return TestResponse{.status = 204}; });
    auto client = make_client();
    int status_seen = 0;
    Request req{.url = server.url("/")};
    req.on_headers = [&](int status, std::optional<std::uint64_t>) { status_seen = status; };
    req.on_data = [](std::span<const std::byte>) { return true; };
    ASSERT_TRUE(client->send_blocking(req));
    EXPECT_EQ(status_seen, 204);
}

TEST(HttpClient, FailuresSayWhetherTheAnswerHadBegun) {
    HttpServer server;
    // Promises 100000 bytes and sends 4096, so the connection ends in the middle of the body after
    // a proper status line.
    server.on("GET", "/broken", [](const TestRequest&) {
        return TestResponse{.status = 503, .body = pattern(4096), .content_length = 100000};
    });
    HttpServer gone;
    const std::string closed = gone.url("/");
    gone.stop();
    auto client = make_client();
    // began says whether any answer is expected before the failure. Where there was none the
    // status stays 0; otherwise the error must still carry the 503, whether the body was streamed
    // or kept.
    struct Case {
        const char* name;
        std::string url;
        bool streamed;
        bool began;
        int status;
    } cases[] = {
        {"no answer", closed, false, false, 0},
        {"body broke off", server.url("/broken"), false, true, 503},
        {"streamed body broke off", server.url("/broken"), true, true, 503},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request req{.url = c.url};
        if (c.streamed)
            req.on_data = [](std::span<const std::byte>) { return true; };
        auto res = client->send_blocking(req);
        ASSERT_FALSE(res);
        const vtx::http::TransferError* t = vtx::http::transfer_error(res.error());
        ASSERT_NE(t, nullptr) << res.error().render();
        EXPECT_EQ(vtx::http::answer_started(res.error()), c.began);
        EXPECT_EQ(t->status, c.status);
    }
}

// Covers three ways to stop: the callback's return value, the flag during the body, and the flag
// before any answer. All must end as Cancelled.
TEST(HttpClient, CancelsTransfers) {
    HttpServer server;
    // About ten seconds of body if nothing stopped it.
    server.on("GET", "/slow", [](const TestRequest&) {
        return TestResponse{.body = pattern(200 * 1024), .chunk_size = 1024, .chunk_delay = 50ms};
    });
    auto client = make_client();

    {  // the data callback declines
        int chunks = 0;
        Request req{.url = server.url("/slow")};
        // Turns false on the third call, and the count checked below shows that no piece is
        // delivered after that.
        req.on_data = [&](std::span<const std::byte>) { return ++chunks < 3; };
        auto res = client->send_blocking(req);
        ASSERT_FALSE(res);
        EXPECT_EQ(kind_of(res.error()), TransferErrorKind::Cancelled);
        EXPECT_EQ(chunks, 3);
    }
    {  // the flag is set from another thread mid-stream
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        std::promise<void> first_chunk;
        // Setting a promise twice throws, so only the first piece may signal.
        bool signalled = false;
        Request req{.url = server.url("/slow"), .cancel = cancel};
        req.on_data = [&](std::span<const std::byte>) {
            if (!signalled)
                first_chunk.set_value();
            signalled = true;
            return true;
        };
        // The blocking call needs a thread of its own, because this one has to wait for the first
        // piece and then set the flag.
        auto pending = std::async(std::launch::async, [&] { return client->send_blocking(req); });
        first_chunk.get_future().wait();
        cancel->store(true);
        auto res = pending.get();
        ASSERT_FALSE(res);
        EXPECT_EQ(kind_of(res.error()), TransferErrorKind::Cancelled);
    }
    {  // the flag is set while the answer has not started: the poll loop notices it
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        // The handler sets the flag itself, which proves that the request had arrived, and then
        // holds the answer for ten seconds. No callback can run in that time.
        server.on("GET", "/late", [cancel](const TestRequest&) {
            cancel->store(true);
            return TestResponse{.body = "late", .delay = 10s};
        });
        auto res = client->send_blocking({.url = server.url("/late"), .cancel = cancel});
        ASSERT_FALSE(res);
        EXPECT_EQ(kind_of(res.error()), TransferErrorKind::Cancelled);
    }
}

// The server waits 2 s and both limits are 300 ms: one is set on the client for all its requests,
// the other on a single request. Each must give the same kind of error.
TEST(HttpClient, TotalTimeOutStopsSlowServer) {
    HttpServer server;
    server.fallback([](const TestRequest&) { return TestResponse{.body = "late", .delay = 2s}; });
    auto with_client_timeout = make_client(300ms);
    auto without = make_client();
    auto a = with_client_timeout->send_blocking({.url = server.url("/a")});
    auto b = without->send_blocking({.url = server.url("/b"), .timeout = 300ms});
    // Goes through pointers, so the results are checked in place and not copied.
    for (const auto* res : {&a, &b}) {
        ASSERT_FALSE(*res);
        EXPECT_EQ(kind_of(res->error()), TransferErrorKind::Timeout);
        EXPECT_TRUE(res->error().render().starts_with("Timeout was reached")) << res->error().render();
    }
}

TEST(HttpClient, ReportsRefusedConnection) {
    auto client = make_client();
    auto res = client->send_blocking({.url = "http://127.0.0.1:" + std::to_string(dead_port()) + "/"});
    ASSERT_FALSE(res);
    // A refused connection has a kind of its own, apart from timeouts and broken bodies.
    EXPECT_EQ(kind_of(res.error()), TransferErrorKind::Connect);
    EXPECT_TRUE(res.error().render().starts_with("Couldn't connect to server")) << res.error().render();
}

TEST(HttpClient, FollowsRedirects) {
    HttpServer server;
    server.on("GET", "/old", [&](const TestRequest&) {
        auto r = TestResponse::redirect(server.url("/new"));
        r.body = "moving";  // never reaches the caller
        return r;
    });
    server.on("GET", "/new", [](const TestRequest&) { return TestResponse::text("moved here"); });
    // Leads back to itself with a relative address, so the client must both resolve it and give up
    // at some point.
    server.on("GET", "/loop", [](const TestRequest&) { return TestResponse::redirect("/loop", 301); });
    auto client = make_client();

    // Collects each call of on_headers; a single 200 shows that the 302 on the way was kept from
    // the callback, just as its body was.
    std::vector<int> statuses;
    std::string streamed;
    Request streaming{.url = server.url("/old")};
    streaming.on_headers = [&](int status, std::optional<std::uint64_t>) { statuses.push_back(status); };
    streaming.on_data = [&](std::span<const std::byte> b) {
        streamed.append(reinterpret_cast<const char*>(b.data()), b.size());
        return true;
    };
    ASSERT_TRUE(client->send_blocking(streaming));
    EXPECT_EQ(statuses, std::vector<int>{200});
    EXPECT_EQ(streamed, "moved here");

    auto followed = client->send_blocking({.url = server.url("/old")});
    ASSERT_TRUE(followed) << followed.error().render();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "moved here");
    EXPECT_EQ(followed->effective_url, server.url("/new"));
    EXPECT_EQ(followed->header("Location"), std::nullopt);  // headers of the final answer only

    // With following turned off, the redirect itself is the answer, and its Location header can be
    // read.
    auto kept = client->send_blocking({.url = server.url("/old"), .follow_redirects = false});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 302);
    EXPECT_EQ(kept->header("location"), server.url("/new"));

    // Forgets the earlier requests, so the count below belongs to the loop alone.
    server.clear_requests();
    auto loop = client->send_blocking({.url = server.url("/loop")});
    ASSERT_FALSE(loop);
    EXPECT_EQ(kind_of(loop.error()), TransferErrorKind::Request);
    EXPECT_EQ(server.request_count(), 11u);  // the first request and ten redirects
}

TEST(HttpClient, RunsParallelTransfersThroughAwaitable) {
    HttpServer server;
    server.fallback(
        [](const TestRequest& r) { return TestResponse{.body = "answer " + r.query, .delay = 200ms}; });
    auto client = make_client();
    constexpr int count = 20;
    // The coroutine uses the lambda's captures after it suspends, so all has to stay in scope
    // until run() returns.
    auto all = [&]() -> asio::awaitable<std::vector<std::string>> {
        // Held by shared_ptr in each transfer and in the waiting coroutine. The mutex guards out
        // and left, as transfers may finish on different threads.
        struct Shared {
            std::mutex mutex;
            std::vector<std::string> out;
            std::promise<void> done;
            int left = count;
        };
        auto shared = std::make_shared<Shared>();
        for (int i = 0; i < count; ++i) {
            vtx::runtime::spawn(
                // Parameters, not captures: the lambda object is gone once the coroutine suspends.
                // Inside a coroutine the request is a named variable: g++ 12 destroys an
                // aggregate temporary in a co_await expression twice.
                [](std::shared_ptr<Client> client, std::shared_ptr<Shared> shared,
                   std::string url) -> asio::awaitable<void> {
                    Request request{.url = url};
                    auto res = co_await client->send(std::move(request));
                    // Checked right after the co_await, to see that the coroutine came back on a
                    // runtime thread and not on one of the client's.
                    const bool on_runtime = vtx::runtime::io().get_executor().running_in_this_thread();
                    // Errors and a wrong thread become lines too, so either one shows up by its
                    // text in the final comparison.
                    std::string line = !res         ? res.error().render()
                                       : on_runtime ? res->body
                                                    : "resumed off the runtime";
                    std::lock_guard lock(shared->mutex);
                    shared->out.push_back(std::move(line));
                    // Counted down under the lock, so exactly one transfer finds zero and sets the
                    // promise.
                    if (--shared->left == 0)
                        shared->done.set_value();
                }(client, shared, server.url("/p?" + std::to_string(i))));
        }
        // Waiting on the future blocks a thread, so it is handed to runtime::blocking and does not
        // hold up the thread that may have to run the transfers.
        auto wait_all = [shared] { shared->done.get_future().wait(); };
        co_await vtx::runtime::blocking(std::move(wait_all));
        co_return shared->out;
    };
    auto lines = run(all());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count));
    // Transfers finish in no fixed order. Both lists are sorted as text, where "answer 10" comes
    // before "answer 2", so they match line by line.
    std::ranges::sort(lines);
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i)
        expected.push_back("answer " + std::to_string(i));
    std::ranges::sort(expected);
    EXPECT_EQ(lines, expected);
    // Each answer is held for 200 ms, so overlapping requests need more than one connection.
    EXPECT_GT(server.connection_count(), 1u);  // they did run side by side
}

// Two clients take turns, and the server still counts one connection for four requests, so the
// connections are shared between clients and not kept by each.
TEST(HttpClient, ReusesConnections) {
    HttpServer server;
    server.fallback(echo);
    auto client = make_client();
    auto other = make_client();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE((i % 2 ? client : other)->send_blocking({.url = server.url("/")}));
    }
    EXPECT_EQ(server.request_count(), 4u);
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpClient, SendsMultipartForm) {
    HttpServer server;
    server.fallback(echo);
    auto client = make_client();
    Request req{.method = "POST", .url = server.url("/upload")};
    // The explicit length of 6 keeps the zero byte and the "x" after it; built from the literal
    // alone, the string would end at the zero. This shows that file data is sent as raw bytes.
    req.form = {{.name = "kind", .data = "skin"},
                {.name = "file",
                 .filename = "skin.png",
                 .content_type = "image/png",
                 .data = std::string("\x89PNG\0x", 6)}};
    auto res = client->send_blocking(req);
    ASSERT_TRUE(res) << res.error().render();
    const auto seen = server.requests().at(0);
    // The boundary is chosen by the client, so only the text before it can be compared.
    EXPECT_TRUE(seen.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
    // The blank line directly after the name shows that a plain field gets neither a file name nor
    // a content type.
    EXPECT_NE(seen.body.find("name=\"kind\"\r\n\r\nskin\r\n"), std::string::npos);
    EXPECT_NE(seen.body.find("name=\"file\"; filename=\"skin.png\"\r\nContent-Type: image/png\r\n\r\n" +
                             std::string("\x89PNG\0x", 6)),
              std::string::npos);
}

TEST(HttpClient, LoopbackBypassesProxyFromEnvironment) {
    HttpServer server;
    server.fallback(echo);
    // Nothing listens at this proxy address, so a request that went through it would be refused.
    // An answer therefore proves a direct connection.
    const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port());
    ScopedEnv lower("http_proxy", dead);
    ScopedEnv upper("HTTP_PROXY", dead);
    ScopedEnv all("all_proxy", dead);
    auto client = make_client();
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        auto res =
            client->send_blocking({.url = "http://" + host + ":" + std::to_string(server.port()) + "/x"});
        ASSERT_TRUE(res) << host << ": " << res.error().render();
        EXPECT_EQ(res->body, "GET /x - ");
    }
    EXPECT_TRUE(vtx::http::is_loopback_url("http://[::1]:8080/"));
    EXPECT_TRUE(vtx::http::is_loopback_url("https://127.8.0.1/a"));
    EXPECT_FALSE(vtx::http::is_loopback_url("https://128.0.0.1/a"));
    EXPECT_FALSE(vtx::http::is_loopback_url("https://localhost.example.com/"));
}

TEST(HttpClient, UsesUpperCaseProxyVariable) {
    // The test server plays the proxy: a proxied request arrives with the absolute address.
    HttpServer proxy;
    proxy.fallback([](const TestRequest& r) { return TestResponse::text("via proxy " + r.target); });
    // Hides any lower-case value from the surrounding environment; set but empty, it must not keep
    // the upper-case one from being used.
    ScopedEnv unset_lower("http_proxy", "");
    ScopedEnv upper("HTTP_PROXY", proxy.url(""));
    auto client = make_client();
    // Names under .invalid are reserved and never resolve, so an answer can only have come through
    // the proxy.
    auto res = client->send_blocking({.url = "http://updates.example.invalid/file?x=1"});
    ASSERT_TRUE(res) << res.error().render();
    EXPECT_EQ(res->body, "via proxy http://updates.example.invalid/file?x=1");
}

TEST(HttpServerWebSocket, ExchangesTextFrames) {
    HttpServer server;
    // Set by on_close on the server's side, and waited for at the end so that the callback has run
    // before the promise goes away.
    std::promise<void> closed;
    server.on_websocket(
        "/ws",
        {
            .on_open = [](const std::shared_ptr<vtx::test::WebSocketPeer>& peer) { peer->send("hello"); },
            .on_message =
                [](const std::shared_ptr<vtx::test::WebSocketPeer>& peer, std::string text) {
                    if (text == "bye")
                        peer->close();
                    else
                        peer->send("echo " + text);
                },
            .on_close = [&](const std::shared_ptr<vtx::test::WebSocketPeer>&) { closed.set_value(); },
        });

    namespace beast = boost::beast;
    // Never run, since the client side uses only blocking calls.
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()});
    ws.handshake("127.0.0.1", "/ws");
    beast::flat_buffer buffer;
    auto receive = [&] {
        // read() appends to the buffer, so without this the second message would come back joined
        // to the first.
        buffer.clear();
        ws.read(buffer);
        return beast::buffers_to_string(buffer.data());
    };
    EXPECT_EQ(receive(), "hello");
    ws.write(asio::buffer(std::string("ping")));
    EXPECT_EQ(receive(), "echo ping");
    ws.write(asio::buffer(std::string("bye")));
    boost::system::error_code ec;
    // After "bye" the server closes, so this read must end with the closed error, which marks a
    // proper closing handshake and not a dropped connection.
    ws.read(buffer, ec);
    EXPECT_EQ(ec, beast::websocket::error::closed);
    closed.get_future().wait();
    // The upgrade request is recorded like any other request.
    EXPECT_EQ(server.requests().at(0).path, "/ws");
}

}  // namespace
