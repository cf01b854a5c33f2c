// The authentication agent against a fake publisher, with a real agent jar built here with javac and
// jar and then loaded by a real JVM.
#include "game/authlib.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/runtime.hpp"
#include "config/outside_urls.hpp"
#include "platform/process.hpp"
#include "support/fake_runtime_api.hpp"
#include "support/http_server.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace vtx::game {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::TestResponse;

// An agent whose premain writes its argument to the file named by the vtx.agent.record property,
// padded past the minimum size with a stored filler entry. Empty when this machine has no JDK.
const std::string& agent_jar() {
    // The jar is built on the first call and its bytes kept for the whole process, so the digest
    // in the metadata and the body the publisher serves come from the same build. A missing tool,
    // a failed compile or a failed packing gives an empty string, which SetUp turns into a skip.
    static const std::string jar = [] {
        auto javac = platform::find_program("javac");
        auto jar_tool = platform::find_program("jar");
        if (!javac || !jar_tool)
            return std::string();
        static test::ScratchDir dir;
        fs::create_directories(dir / "src" / "vtx");
        // The stream is a temporary that closes at the end of the statement, so the source is
        // fully on disk before javac reads it.
        std::ofstream(dir / "src" / "vtx" / "Agent.java")
            << "package vtx;\n"
               "public class Agent {\n"
               "  public static void premain(String arg, java.lang.instrument.Instrumentation i) throws "
               "Exception {\n"
               "    "
               "java.nio.file.Files.writeString(java.nio.file.Path.of(System.getProperty(\"vtx.agent."
               "record\")),"
               " arg);\n"
               "  }\n"
               "}\n";
        // Without a Premain-Class entry the JVM refuses to load a jar given to -javaagent.
        std::ofstream(dir / "manifest.txt") << "Premain-Class: vtx.Agent\n";
        // The compiled class alone is far below kMinAgentJarBytes, so these 60,000 bytes carry the
        // jar over the limit of 50,000.
        std::ofstream(dir / "classes-filler.bin", std::ios::binary) << test::incompressible_bytes(60'000);
        fs::create_directories(dir / "classes");
        auto compiled = platform::run_process({javac->string(), "-d", (dir / "classes").string(),
                                               (dir / "src" / "vtx" / "Agent.java").string()});
        if (!compiled || compiled->exit_code != 0)
            return std::string();
        // The filler has to be under classes before the jar tool runs, since only that folder is
        // packed.
        fs::rename(dir / "classes-filler.bin", dir / "classes" / "filler.bin");
        // Entries are stored without compression, so the jar is larger than its 60,000-byte
        // filler.
        auto packed = platform::run_process(
            {jar_tool->string(), "--create", "--no-compress", "--file", (dir / "agent.jar").string(),
             "--manifest", (dir / "manifest.txt").string(), "-C", (dir / "classes").string(), "."});
        if (!packed || packed->exit_code != 0)
            return std::string();
        return *atomic_file::read_file(dir / "agent.jar");
    }();
    return jar;
}

// Each test starts with an empty home, a publisher that serves matching metadata and the real jar,
// and a client. Tests change the publisher by registering the same path again.
class Authlib : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests may take agent_jar() to
        // be non-empty.
        if (agent_jar().empty())
            GTEST_SKIP() << "no javac and jar on this machine";
        serve_meta(jar_sha256());
        publisher_.on("GET", "/download/authlib-injector.jar", [](const test::TestRequest&) {
            TestResponse r;
            r.body = agent_jar();
            return r;
        });
    }

    static std::string jar_sha256() { return digest::sha256_hex(agent_jar()); }

    // The publisher's metadata: the jar's address and, when given, a checksums object.
    void serve_meta(std::optional<std::string> sha256, bool with_checksums = true) {
        nlohmann::json meta = {{"build_number", 53},
                               {"download_url", publisher_.url("/download/authlib-injector.jar")}};
        // Three shapes come out of the two parameters: no checksums member at all, a checksums
        // object without sha256, and one with it. The download address is present in all three.
        if (with_checksums) {
            meta["checksums"] = nlohmann::json::object();
            if (sha256)
                meta["checksums"]["sha256"] = *sha256;
        }
        // The handler owns a copy of the text because it is called after this function has
        // returned.
        publisher_.on("GET", "/artifact/latest.json",
                      [body = meta.dump()](const test::TestRequest&) { return TestResponse::json(body); });
    }

    // Runs the coroutine on the runtime's executor while the test thread waits. After 30 seconds
    // the process is aborted, since get() on a future that is not ready would block without limit.
    Result<fs::path> ensure() {
        auto future =
            asio::co_spawn(runtime::executor(), ensure_authlib_injector(*client_), asio::use_future);
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the agent check did not end";
            std::abort();
        }
        return future.get();
    }

    // An output stream does not create folders, so the parent comes first. Opening the file
    // truncates it, and an earlier jar is fully replaced.
    void put_local_jar(const std::string& bytes) {
        fs::create_directories(authlib_jar_path().parent_path());
        std::ofstream(authlib_jar_path(), std::ios::binary) << bytes;
    }
    // Counts from the start of the test or from the last clear_requests(), so a test that runs
    // several cases has to clear in between.
    [[nodiscard]] std::size_t downloads() const {
        std::size_t n = 0;
        for (const auto& r : publisher_.requests())
            n += r.path == "/download/authlib-injector.jar" ? 1 : 0;
        return n;
    }
    // A missing file reads as an empty string, which lets a case without a local jar be compared
    // in the same way as one with a jar.
    [[nodiscard]] static std::string local_jar() {
        return atomic_file::read_file(authlib_jar_path()).value_or("");
    }

    // Declaration order matters: the initializer of urls_ asks publisher_ for its address, so the
    // server has to be constructed first.
    test::TempHome home_;
    test::HttpServer publisher_;
    test::EnvVar urls_{config::kOutsideUrlsVariable.data(),
                       nlohmann::json({{"agent_publisher", publisher_.url("")}}).dump()};
    std::shared_ptr<http::Client> client_ = *http::Client::create({.user_agent = "Vantorix/test"});
};

TEST_F(Authlib, FetchesVerifiesAndTheJvmLoadsTheAgent) {
    auto jar = ensure();
    ASSERT_TRUE(jar) << jar.error().render();
    EXPECT_EQ(*jar, home_.data() / "bin" / "authlib-injector.jar");
    EXPECT_EQ(local_jar(), agent_jar());
    EXPECT_EQ(downloads(), 1u);
    // The folder listing must hold exactly one path, so a temporary file beside the jar would fail
    // the comparison.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(jar->parent_path()), {}),
              std::vector<fs::path>{*jar})
        << "no temporary file left";

    // The jar is a working agent, and it gets the central address it is given.
    test::EnvVar central("VTX_CENTRAL_URL", "http://127.0.0.1:9//");
    // Both trailing slashes of the central address are dropped before the agent's path is added,
    // so no doubled slash reaches the agent.
    EXPECT_EQ(authlib_api_url(), "http://127.0.0.1:9/authlib-injector");
    auto java = platform::find_program("java");
    ASSERT_TRUE(java);
    const fs::path record = home_.path() / "agent-arg.txt";
    // The JVM runs premain before it handles -version, so no main class is needed. The text after
    // the equals sign is premain's argument, and an exception there would give a non-zero exit
    // code.
    auto ran =
        platform::run_process({java->string(), "-Dvtx.agent.record=" + record.string(),
                               fmt::format("-javaagent:{}={}", jar->string(), authlib_api_url()), "-version"},
                              {.time_limit = std::chrono::seconds(60)});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exit_code, 0) << ran->stderr_text;
    EXPECT_EQ(atomic_file::read_file(record).value_or(""), "http://127.0.0.1:9/authlib-injector");
}

// Each row sets a local jar and a metadata answer, then checks how often the jar was downloaded
// and what is on disk afterwards. A local jar that passes costs no download, and a failed check
// leaves the old file as it was.
TEST_F(Authlib, LocalJarAgainstTheMetadata) {
    // The published digest may be in either case. The cast to unsigned char is needed because
    // toupper is undefined for negative values.
    std::string upper = jar_sha256();
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // At 60,000 bytes this passes the size check, so only a digest can tell it from the real jar.
    const std::string stale = test::incompressible_bytes(60'000);
    struct Case {
        std::string name;
        std::optional<std::string> local;
        // A function, so that the publisher is changed when the row's turn comes and not while the
        // table is built.
        std::function<void()> meta;
        std::size_t downloads;
        std::string result;  // the jar's bytes afterwards, or the error text
        bool ok = true;
    } cases[] = {
        {"valid jar, upper-case digest", agent_jar(), [&] { serve_meta(upper); }, 0, agent_jar()},
        {"stale jar", stale, [&] { serve_meta(jar_sha256()); }, 1, agent_jar()},
        {"no checksums, local jar used", stale, [&] { serve_meta(std::nullopt, false); }, 0, stale},
        {"no checksums, missing jar fetched on size", std::nullopt, [&] { serve_meta(std::nullopt, false); },
         1, agent_jar()},
        {"no sha256 member", std::nullopt, [&] { serve_meta(std::nullopt, true); }, 1, agent_jar()},
        {"empty sha256, local jar used", stale, [&] { serve_meta(""); }, 0, stale},
        {"empty sha256, download fails the comparison", std::nullopt, [&] { serve_meta(""); }, 1,
         fmt::format("SHA-256 do authlib-injector invalido (esperado , obtido {})", jar_sha256()), false},
        {"wrong published digest keeps the old jar", stale, [&] { serve_meta(std::string(64, '0')); }, 1,
         fmt::format("SHA-256 do authlib-injector invalido (esperado {}, obtido {})", std::string(64, '0'),
                     jar_sha256()),
         false},
        {"publisher down, jar of the minimum size used", std::string(kMinAgentJarBytes, 'j'),
         [&] {
             // With no metadata there is neither a digest nor a download address, and a local jar
             // of exactly 50,000 bytes is accepted on its size.
             publisher_.on("GET", "/artifact/latest.json",
                           [](auto&) { return TestResponse::text("x", 502); });
         },
         0, std::string(kMinAgentJarBytes, 'j')},
        {"publisher down, short jar", std::string(kMinAgentJarBytes - 1, 'j'),
         [&] {
             // One byte less, 49,999, and the local file no longer counts as a jar, so the call
             // fails as if there were none.
             publisher_.on("GET", "/artifact/latest.json",
                           [](auto&) { return TestResponse::text("x", 502); });
         },
         0, "Nao foi possivel baixar authlib-injector (meta indisponivel e JAR ausente)", false},
        {"metadata not an AuthlibMeta", std::nullopt,
         [&] {
             // This is valid JSON without a download address, and it ends in the same error as a
             // publisher that does not answer.
             publisher_.on("GET", "/artifact/latest.json", [](auto&) { return TestResponse::json("{}"); });
         },
         0, "Nao foi possivel baixar authlib-injector (meta indisponivel e JAR ausente)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The row before may have left a jar. The overload with an error code does not throw.
        fs::remove(authlib_jar_path(), ec);
        if (c.local)
            put_local_jar(*c.local);
        c.meta();
        // Cleared just before the call, so the count below belongs to this row alone.
        publisher_.clear_requests();
        auto jar = ensure();
        // Checked for failing rows too: a jar with the wrong digest is downloaded once and only
        // then refused.
        EXPECT_EQ(downloads(), c.downloads);
        if (c.ok) {
            ASSERT_TRUE(jar) << jar.error().render();
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing tens of thousands of
            // binary bytes.
            EXPECT_TRUE(local_jar() == c.result);
        } else {
            ASSERT_FALSE(jar);
            EXPECT_EQ(jar.error().render(), c.result);
            EXPECT_TRUE(local_jar() == c.local.value_or("")) << "the old jar stays as it was";
        }
    }
}

TEST_F(Authlib, DownloadFailures) {
    // The message expected below names 49999 bytes, which ties this test to a minimum of 50,000.
    const std::string short_body(kMinAgentJarBytes - 1, 'j');
    struct Case {
        std::string name;
        TestResponse answer;
        std::string error;
    } cases[] = {
        {"short body", TestResponse::text(short_body), "authlib-injector.jar suspeito (49999 bytes)"},
        {"missing", TestResponse::text("nope", 404), "HTTP authlib-injector: HTTP 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no checksums and no local jar, the download is judged by its status and size alone.
        serve_meta(std::nullopt, false);
        // The answer is copied into the handler, which the publisher keeps after the table has
        // gone out of scope.
        publisher_.on("GET", "/download/authlib-injector.jar", [r = c.answer](auto&) { return r; });
        auto jar = ensure();
        ASSERT_FALSE(jar);
        EXPECT_EQ(jar.error().render(), c.error);
        EXPECT_FALSE(fs::exists(authlib_jar_path()));
        // The jar streams into a temporary file beside its place, which goes with the failure.
        EXPECT_TRUE(fs::is_empty(authlib_jar_path().parent_path()));
    }

    // A download address without TLS to another host is not even asked.
    publisher_.on("GET", "/artifact/latest.json", [](auto&) {
        return TestResponse::json(R"({"download_url":"http://example.com/authlib-injector.jar"})");
    });
    // The loop left no jar behind. One of sufficient size would have been used without looking at
    // the address, since this metadata has no checksums.
    auto jar = ensure();
    ASSERT_FALSE(jar);
    EXPECT_EQ(jar.error().render(),
              "Endereço do authlib-injector recusado (use https): http://example.com/authlib-injector.jar");
}

// Uses neither the fixture nor the agent jar, so it also runs on a machine without a JDK.
TEST(AuthlibUnit, JarValidity) {
    test::ScratchDir dir;
    const std::string bytes(kMinAgentJarBytes, 'a');
    std::ofstream(dir / "ok.jar", std::ios::binary) << bytes;
    // Dropping the first byte leaves 49,999, just under the limit that ok.jar meets exactly.
    std::ofstream(dir / "short.jar", std::ios::binary) << bytes.substr(1);
    const std::string digest = digest::sha256_hex(bytes);
    EXPECT_TRUE(authlib_jar_is_valid(dir / "ok.jar", std::nullopt));
    EXPECT_TRUE(authlib_jar_is_valid(dir / "ok.jar", std::string()));
    EXPECT_TRUE(authlib_jar_is_valid(dir / "ok.jar", digest));
    // The whole digest has to match: 65 characters that begin with the right 64 are refused.
    EXPECT_FALSE(authlib_jar_is_valid(dir / "ok.jar", digest + "0"));
    EXPECT_FALSE(authlib_jar_is_valid(dir / "ok.jar", std::string(64, 'f')));
    EXPECT_FALSE(authlib_jar_is_valid(dir / "short.jar", std::nullopt));
    EXPECT_FALSE(authlib_jar_is_valid(dir / "missing.jar", std::nullopt));
    // A directory exists at this path but is not a jar file, so existence alone is not enough.
    EXPECT_FALSE(authlib_jar_is_valid(dir.path(), std::nullopt));
}

}  // namespace
}  // namespace vtx::game
