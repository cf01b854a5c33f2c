/*
 * Runs downloads against a local HTTP server and checks what arrives, what is reported and what
 * stays on disk. Each download goes through run_fetch, which starts the fetch coroutine on the
 * shared runtime and blocks the test thread until its result is there. The failure test walks a
 * table with one row per way to fail, and after each row checks that an existing target kept its
 * contents and that no other file was left beside it. The last two tests use TempFile directly,
 * for what it does with things already at its path.
 */
#include "base/download.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>

#include "base/atomic_file.hpp"
#include "base/runtime.hpp"
#include "base/temp_file.hpp"
#include "support/http_server.hpp"
#include "support/scratch_dir.hpp"

namespace vtx::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpServer;
using test::TestRequest;
using test::TestResponse;

// A helper that returns a value cannot use ASSERT, which needs a void function, so a failed
// creation is only recorded here before the dereference.
std::shared_ptr<http::Client> make_client() {
    auto client = http::Client::create({.user_agent = "Vantorix/test", .connect_timeout = 5000ms});
    EXPECT_TRUE(client.has_value());
    return *client;
}

// Must be called from a thread outside the runtime, as it blocks until the coroutine has ended.
// The completion handler holds the promise by reference, which works because this frame waits in
// get() until the promise is set. An exception from the coroutine is thrown again here by get().
Result<Downloaded> run_fetch(http::Client& client, std::string url, Sink sink, Options options = {}) {
    http::Request request;
    request.url = std::move(url);
    std::promise<Result<Downloaded>> promise;
    auto task = fetch(client, std::move(request), std::move(sink), std::move(options));
    boost::asio::co_spawn(runtime::executor(), std::move(task),
                          [&promise](std::exception_ptr e, Result<Downloaded> value) {
                              if (e)
                                  promise.set_exception(e);
                              else
                                  promise.set_value(std::move(value));
                          });
    return promise.get_future().get();
}

// Repeatable bytes: two calls with the same size give the same text, so a handler and a test can
// each build their own copy. Each byte is the low eight bits of the shifted product; for i = 1 the
// shift gives 324027, which leaves 187.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 2654435761u) >> 13);
    return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to be compared with a fixed
    // list.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Download, StreamsIntoTheTargetWithItsDigestAndProgress) {
    const std::string body = pattern(300 * 1024);
    HttpServer server;
    server.fallback([&](const TestRequest&) { return TestResponse{.body = body, .chunk_size = 16 * 1024}; });
    auto client = make_client();
    test::ScratchDir dir;
    const fs::path target = dir / "file.bin";
    // The target exists beforehand, so success also shows that an old file is replaced.
    ASSERT_TRUE(atomic_file::write_atomic(target, "old contents"));

    std::vector<std::uint64_t> seen;
    std::optional<std::uint64_t> declared;
    Options options;
    options.expected_size = body.size();
    options.expected_digest = ExpectedDigest{digest::Algorithm::sha1, digest::sha1_hex(body)};
    // Only the last declared length is kept, while all received counts are, since they must never
    // go down and must end at the full size.
    options.progress = [&](std::uint64_t received, std::optional<std::uint64_t> length) {
        seen.push_back(received);
        declared = length;
    };
    // options is passed as an lvalue and so copied, which leaves it intact for the download into
    // memory further down.
    auto got = run_fetch(*client, server.url("/f"), ToFile{.target = target}, options);
    ASSERT_TRUE(got) << got.error().render();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->size, body.size());
    EXPECT_EQ(got->digest_hex, digest::sha1_hex(body));
    EXPECT_EQ(atomic_file::read_file(target).value(), body);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file.bin"}) << "no temporary file stays";
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), body.size());
    EXPECT_EQ(declared, body.size());

    // A fixed temporary path replaces whatever a killed run left there.
    const fs::path fixed = dir / "file.bin.vtxtmp";
    ASSERT_TRUE(atomic_file::write_atomic(fixed, "stale"));
    Options sha256;
    // Asks for a digest without giving one to compare with: it is reported in the result, and no
    // expected size or digest is set.
    sha256.compute_digest = digest::Algorithm::sha256;
    got =
        run_fetch(*client, server.url("/f"), ToFile{.target = dir / "other.bin", .temp_path = fixed}, sha256);
    ASSERT_TRUE(got) << got.error().render();
    EXPECT_EQ(got->digest_hex, digest::sha256_hex(body));
    EXPECT_EQ(atomic_file::read_file(dir / "other.bin").value(), body);
    // The fixed temporary file must be gone from its own path once its contents stand at
    // other.bin.
    EXPECT_FALSE(fs::exists(fixed));

    // Into memory, with the same checks.
    got = run_fetch(*client, server.url("/f"), ToMemory{}, options);
    ASSERT_TRUE(got) << got.error().render();
    EXPECT_EQ(got->body, body);
}

TEST(Download, EachFailureNamesItsStepAndLeavesTheTargetAlone) {
    HttpServer server;
    server.on("GET", "/missing", [](const TestRequest&) { return TestResponse::text("sumiu", 404); });
    server.on("GET", "/broken", [](const TestRequest&) {
        return TestResponse{.body = pattern(4096), .content_length = 100000};  // breaks off
    });
    server.on("GET", "/good", [](const TestRequest&) { return TestResponse::text("new contents"); });
    server.on("GET", "/elsewhere",
              [&server](const TestRequest&) { return TestResponse::redirect(server.url("/good")); });
    // Starting a server and stopping it yields an address with a real port number that no longer
    // answers.
    HttpServer gone;
    const std::string closed = gone.url("/good");
    gone.stop();
    auto client = make_client();

    // Each caller words the steps with a table like this one.
    static constexpr auto kTexts = stage_texts(
        {
            {Stage::request, "request {who}: {cause}"},
            {Stage::status, "status {status} ({status_text}): {error_body}"},
            {Stage::create, "create: {cause}"},
            {Stage::body, "body: {cause}"},
            {Stage::write, "write: {cause}"},
            {Stage::address, "address {final_url}"},
            {Stage::finish, "finish: {cause}"},
            {Stage::size, "size {received}/{expected_size}"},
            {Stage::digest, "digest {obtained_digest} != {expected_digest}"},
            {Stage::commit, "commit: {cause}"},
        },
        "other {who}: {cause}");
    // An error that carries no download failure has no stage, so the table's last text, the
    // fallback, is used. The caller supplies {who}, and {cause} is the error's own text.
    EXPECT_EQ(failure_text(kTexts, Error("plain"), {{"who", "x"}}), "other x: plain");

    struct Case {
        std::string name;
        std::string url;
        Stage stage;
        Options options = {};
        bool to_memory = false;
        // Points the sink at a temporary folder that was not created, so that the temporary file
        // cannot be opened.
        bool missing_folder = false;
        std::string text = {};  // the table's text; where it holds a library's words, its start
    };
    // The /good answer is "new contents", 12 bytes, and the three size options are chosen around
    // that number: exactly 3, at least 13, at most 5.
    Options wrong_size;
    wrong_size.expected_size = 3;
    Options wrong_digest;
    wrong_digest.expected_digest = ExpectedDigest{digest::Algorithm::sha1, std::string(40, '0')};
    Options no_redirects;
    // Turns down the address reached after the redirect, so /elsewhere itself answers properly and
    // the download still fails at the address stage.
    no_redirects.accept_final_url = [](std::string_view url) { return !url.ends_with("/good"); };
    Options too_short;
    too_short.min_size = 13;
    Options too_long;
    too_long.max_size = 5;
    // Rows that end in a library's own words give only the start of the text. The rows for least
    // and most size set no expected_size, hence the 0 in "size 12/0". The memory row uses /broken
    // with a limit of 1000 bytes, below both the 4096 sent and the 100000 declared, so the size
    // stage must be named before the break in the body is.
    const Case cases[] = {
        {"status",
         server.url("/missing"),
         Stage::status,
         {},
         false,
         false,
         "status 404 (404 Not Found): sumiu"},
        {"no answer", closed, Stage::request, {}, false, false, "request x: "},
        {"body broke off", server.url("/broken"), Stage::body, {}, false, false, "body: "},
        {"size", server.url("/good"), Stage::size, wrong_size, false, false, "size 12/3"},
        {"digest", server.url("/good"), Stage::digest, wrong_digest, false, false,
         "digest " + digest::sha1_hex("new contents") + " != " + std::string(40, '0')},
        {"final address", server.url("/elsewhere"), Stage::address, no_redirects, false, false,
         "address " + server.url("/good")},
        {"temporary file",
         server.url("/good"),
         Stage::create,
         {},
         false,
         true,
         "create: " + os_error_text(ENOENT)},
        {"memory limit", server.url("/broken"), Stage::size, {}, true, false, "size "},
        {"below the least size", server.url("/good"), Stage::size, too_short, false, false, "size 12/0"},
        {"past the most size", server.url("/good"), Stage::size, too_long, false, false, "size 12/0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps leftovers of one failure from showing up in the listing
        // of the next.
        test::ScratchDir dir;
        const fs::path target = dir / "file.bin";
        ASSERT_TRUE(atomic_file::write_atomic(target, "old contents"));
        // An empty temp_folder leaves the choice of place to the sink; only the "temporary file"
        // row names one.
        Sink sink = ToFile{.target = target, .temp_folder = c.missing_folder ? dir / "no-dir" : fs::path()};
        if (c.to_memory)
            sink = ToMemory{.limit = 1000};

        auto got = run_fetch(*client, c.url, std::move(sink), c.options);
        ASSERT_FALSE(got);
        // The failure's details are read through this pointer, so the null check has to stop the
        // test before any of them is used.
        const Failure* f = failure_of(got.error());
        ASSERT_NE(f, nullptr) << got.error().render();
        EXPECT_EQ(f->stage, c.stage) << got.error().render();
        EXPECT_EQ(atomic_file::read_file(target).value(), "old contents");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file.bin"});
        EXPECT_TRUE(failure_text(kTexts, got.error(), {{"who", "x"}}).starts_with(c.text))
            << failure_text(kTexts, got.error(), {{"who", "x"}});
        // Whether the answer had begun is the HTTP engine's to say.
        if (f->transfer) {
            // Only the request stage fails before headers arrive; at the later stages an answer
            // had begun. Failures found by the download's own checks may carry no transfer error,
            // hence the condition around this.
            EXPECT_EQ(f->transfer->headers_reported, c.stage != Stage::request);
        }

        switch (c.stage) {
            case Stage::status:
                EXPECT_EQ(f->status, 404);
                EXPECT_EQ(f->error_body, "sumiu");
                break;
            case Stage::body:
                ASSERT_TRUE(f->transfer);
                EXPECT_EQ(f->transfer->kind, http::TransferErrorKind::Body);
                break;
            case Stage::size:
                // For the memory sink the count at which the limit strikes is not pinned down, so
                // exact numbers are checked for files only.
                if (!c.to_memory) {
                    EXPECT_EQ(f->received, 12u);
                    EXPECT_EQ(f->expected_size, c.options.expected_size.value_or(0));
                }
                break;
            case Stage::digest:
                EXPECT_EQ(f->obtained_digest, digest::sha1_hex("new contents"));
                EXPECT_EQ(f->expected_digest, std::string(40, '0'));
                break;
            case Stage::create:
                // The system's error code must survive next to the stage, and the plain rendering
                // must be the system text alone, without the stage's wording.
                EXPECT_EQ(f->os_code, ENOENT);
                EXPECT_EQ(got.error().render(), os_error_text(ENOENT));
                break;
            default:
                break;
        }
    }
}

// A link stands where the temporary file is to go. Opening it in the usual way would follow it and
// overwrite victim, so the link itself has to be replaced.
TEST(TempFile, NeverWritesThroughWhatIsInItsPlaceAndGoesAwayUnlessKept) {
    test::ScratchDir dir;
    ASSERT_TRUE(atomic_file::write_atomic(dir / "victim", "keep me"));
    fs::create_symlink(dir / "victim", dir / "planted");
    {
        auto file = TempFile::create_at(dir / "planted");
        ASSERT_TRUE(file) << file.error().render();
        const std::string bytes = "new";
        ASSERT_TRUE(file->write(std::as_bytes(std::span(bytes.data(), bytes.size()))));
        // finish() alone does not keep the file: without commit() it is removed at the end of this
        // block.
        ASSERT_TRUE(file->finish());
    }
    EXPECT_EQ(atomic_file::read_file(dir / "victim").value(), "keep me");
    // The listing shows that the link is gone as well, not just the new file.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"victim"}) << "a file not kept is removed";

    auto file = TempFile::create_in(dir.path(), "out");
    ASSERT_TRUE(file);
    // commit() moves the file to its final name, after which the destructor must leave it there.
    ASSERT_TRUE(file->commit(dir / "out"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out", "victim"}));
}

TEST(TempFile, AtAFixedPathReplacesWhatAKilledRunLeftButNoFolderThatHoldsFiles) {
    test::ScratchDir dir;
    const fs::path at = dir / "a.jar.vtxtmp";
    struct Case {
        const char* left;
        // Puts the leftover in place just before the row runs. An ASSERT in here ends only this
        // lambda, not the test.
        std::function<void()> leave;
        int error;  // 0: the new file is made
    };
    // All rows share one path, and each successful row clears it with discard(). The folder with a
    // file stays behind, so that row has to come last.
    const std::vector<Case> cases = {
        {"nothing", [] {}, 0},
        {"a file", [&] { ASSERT_TRUE(atomic_file::write_atomic(at, "stale")); }, 0},
        {"a dangling link", [&] { fs::create_symlink(dir / "gone", at); }, 0},
        {"an empty folder", [&] { fs::create_directory(at); }, 0},
        {"a folder with a file",
         [&] {
             fs::create_directory(at);
             ASSERT_TRUE(atomic_file::write_atomic(at / "inside", "kept"));
         },
         EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        c.leave();
        auto file = TempFile::create_at(at);
        if (c.error != 0) {
            ASSERT_FALSE(file);
            // Looks for the system error inside the general one, so the code can be compared as a
            // number and not by its text.
            const OsError* os = file.error().find<OsError>();
            ASSERT_NE(os, nullptr);
            EXPECT_EQ(os->code, c.error);
            EXPECT_EQ(atomic_file::read_file(at / "inside").value_or(""), "kept");
            continue;
        }
        ASSERT_TRUE(file) << file.error().render();
        // symlink_status does not follow links, so a link left in place would be seen as a link
        // and fail the regular-file check.
        const fs::file_status status = fs::symlink_status(at);
        EXPECT_TRUE(fs::is_regular_file(status));
        // Exactly read and write for the owner: nobody else may read a download that is not
        // finished.
        EXPECT_EQ(status.permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::file_size(at), 0u);
        file->discard();
        // Also asked without following links, because exists(at) would call a dangling link
        // absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
    }
}

}  // namespace
}  // namespace vtx::download
