// The catalogue from the fake central service: `fetch_manifest` through the dispatcher, the cached
// copy when the service fails, the fallback pack when there is no cache, and fetch_manifest_text's
// failures and cache writes.
#include "packs/manifest_fetch.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/atomic_file.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "support/fake_central.hpp"
#include "support/fake_shell.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

namespace asio = boost::asio;
using commands::Json;
using test::FakeCentral;

// Exercises the catalogue fetch against a fake HTTP service and checks both what the caller gets
// and what is left in manifest.json. Tests enter by two routes: call() sends the command, which
// hides a failed fetch behind the cached copy or the fallback pack, and fetch_text() runs the
// coroutine itself, so that its error can be read. run_to_end() starts such a coroutine on the
// runtime's executor and blocks the test thread on its future. The data folder, the service and
// the variable naming its address are new for each test; only the application state is shared.
template <class T>
T run_to_end(asio::awaitable<T> task) {
    auto future = asio::co_spawn(runtime::executor(), std::move(task), asio::use_future);
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the task did not end";
        // There is no T to return here, and a task left running could use objects the test
        // destroys on its way out, so the process ends.
        std::abort();
    }
    return future.get();
}

using Reply = vtx::test::PromiseResponder::Answer;

class FetchManifest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { commands::register_all_commands(); }

    static const commands::AppState& state() {
        static const commands::AppState s = *commands::AppState::create();
        return s;
    }

    // The fetch does not create the data folder, so without this step no catalogue would be cached
    // and the tests of the cached copy would have nothing to read.
    void SetUp() override { ASSERT_TRUE(atomic_file::create_dirs(home_.data())); }

    // Sends fetch_manifest with no arguments and waits for its answer. A timeout records a failure
    // and returns a default answer instead of hanging the run.
    Reply call() {
        auto responder = std::make_shared<test::PromiseResponder>();
        auto future = responder->future();
        EXPECT_TRUE(commands::invoke_handler(
            shell_, state(), platform::CommandCall{"fetch_manifest", Json::object(), responder, "main"}));
        if (future.wait_for(std::chrono::seconds(45)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        auto answer = future.get();
        return {answer.ok, answer.value};
    }

    [[nodiscard]] std::filesystem::path cache() const { return home_.data() / "manifest.json"; }
    [[nodiscard]] std::string cached_text() const {
        // The marker keeps a missing or unreadable cache apart from an empty one in comparisons.
        return atomic_file::read_file(cache()).value_or("<none>");
    }

    // Returns the fetch's own result, error included, where call() would show only the copy that
    // replaced it.
    Result<std::string> fetch_text(std::string url,
                                   std::chrono::milliseconds timeout = packs::kManifestRequestTimeout) {
        return run_to_end(packs::fetch_manifest_text(*state().http, std::move(url), timeout));
    }

    // What the command answers when neither the service nor the cache gives a catalogue: the
    // built-in packs, with empty news and colours.
    static Json fallback_view() {
        return Json{{"packs", json::to_value(packs::fallback_packs())},
                    {"news", Json::array()},
                    {"news_type_colors", Json::object()}};
    }

    test::TempHome home_;
    FakeCentral central_;
    // Must stay below central_, whose address it reads while being built; members are destroyed in
    // reverse, so the variable also goes before the service it names.
    test::EnvVar central_url_{"VTX_CENTRAL_URL", central_.url()};
    test::FakeShell shell_;
};

TEST_F(FetchManifest, AnswersTheCatalogueThenTheCacheThenTheFallback) {
    // The service's catalogue, kept as received.
    const std::string published = R"({"packs":[{"id":"p","name":"P","version":"1","server_id":"s"}],)"
                                  R"("news":[{"id":"n","date":"2024-01-02"}],"changelog":"ignorado",)"
                                  R"("servers":[{"id":"s"}],"news_type_colors":{"update":"#fbbf24"},)"
                                  R"("discord_presence":{"details":"x"}})";
    central_.set_manifest_text(published);
    Reply fetched = call();
    ASSERT_TRUE(fetched.ok) << fetched.value;
    // Compared as text, so the order of keys counts too. Absent fields come out with defaults,
    // such as icon "technic" and kind "announcement", while changelog, servers and
    // discord_presence at the top level are left out of the view.
    EXPECT_EQ(
        fetched.value.dump(),
        R"({"packs":[{"id":"p","name":"P","version":"1","url":"","changelog":"","icon":"technic",)"
        R"("instance_id":"","index_url":null,"server_id":"s"}],)"
        R"("news":[{"id":"n","version":"","title":"","summary":"","body":"","date":"2024-01-02",)"
        R"("kind":"announcement","image":null,"changes":[]}],"news_type_colors":{"update":"#fbbf24"}})");
    // The cache holds the service's text byte for byte, including the keys the view drops.
    EXPECT_EQ(cached_text(), published);

    // The request went past every cache, without the player's token.
    const auto requests = central_.requests_to("/api/launcher/manifest");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_FALSE(requests[0].header("Authorization"));
    const auto buster = text::query_param(requests[0].query, "vtxr");
    ASSERT_TRUE(buster) << requests[0].target;
    // stoull throws when the text does not begin with a number or the number does not fit, so this
    // only asks for a numeric value, whatever it is.
    EXPECT_NO_THROW((void)std::stoull(*buster)) << *buster;

    // A failing service, then a published broken catalogue: the cached copy, left as it was.
    central_.set_manifest_status(503);
    EXPECT_EQ(call().value, fetched.value);
    // Well-formed JSON whose pack lacks a version, followed by JSON that stops halfway: both
    // arrive with a good status and are refused on reading.
    central_.set_manifest_text(R"({"packs":[{"id":"p","name":"P"}]})");
    EXPECT_EQ(call().value, fetched.value);
    central_.set_manifest_text(R"({"packs":[)");
    EXPECT_EQ(call().value, fetched.value);
    EXPECT_EQ(cached_text(), published);
    // The body is the valid catalogue, but the transfer breaks off, so a status of 200 alone must
    // not count as success. The fault applies to one request.
    central_.set_fault("/api/launcher/manifest", {.status = 200, .body = published, .cut = true, .times = 1});
    EXPECT_EQ(call().value, fetched.value);

    // No cache, or one that no longer parses: the fallback pack without news.
    std::filesystem::remove(cache());
    // The one-time fault is used up and the service again holds the truncated text set above, so
    // this fetch and the next fail as well and cannot refill the cache.
    EXPECT_EQ(call().value, fallback_view());
    ASSERT_TRUE(atomic_file::write_atomic(cache(), "{\"news\": nul"));
    EXPECT_EQ(call().value, fallback_view());
    // One request for each call() so far: the good one, the 503, the missing version, the
    // truncated text, the cut body, the absent cache and the broken cache make 7.
    EXPECT_EQ(central_.requests_to("/api/launcher/manifest").size(), 7u);  // nothing kept in memory
}

TEST_F(FetchManifest, SlowServiceGivesTheCachedCopy) {
    Reply fetched = call();  // the fake's default catalogue
    ASSERT_TRUE(fetched.ok);
    ASSERT_EQ(fetched.value["packs"][0]["id"], "gravemire");

    // The delay is ten times the 300 ms limit used below, which leaves a wide margin on a slow
    // machine.
    central_.set_manifest_delay(std::chrono::seconds(3));
    central_.set_manifest(Json{{"packs", Json::array()}});
    // Called directly because the command offers no way to shorten the time limit.
    const packs::ManifestView view =
        run_to_end(packs::fetch_manifest_view(*state().http, std::chrono::milliseconds(300)));
    EXPECT_EQ(json::to_value(view), fetched.value);

    // The same limit without the cache behind it: running out of time is an error with the same
    // opening text as a bad status.
    auto late = fetch_text(central_.url("/api/launcher/manifest"), std::chrono::milliseconds(300));
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().render().starts_with("Não foi possível verificar atualizações: "))
        << late.error().render();
}

TEST_F(FetchManifest, CatalogueWithoutPacksOffersTheFallbackWithItsNews) {
    // An empty pack list is a successful fetch, not a failure. Only the packs are replaced by the
    // fallback, and the news of the same catalogue are kept.
    central_.set_manifest(Json{{"packs", Json::array()}, {"news", Json::array({Json{{"id", "n"}}})}});
    Reply reply = call();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value["packs"], json::to_value(packs::fallback_packs()));
    ASSERT_EQ(reply.value["news"].size(), 1u);
    EXPECT_EQ(reply.value["news"][0]["id"], "n");
}

TEST_F(FetchManifest, SettingsChooseTheAddress) {
    central_.route("GET", "/outro/catalogo.json", [](const test::TestRequest&) {
        return test::TestResponse::json(
            R"({"packs": [{"id": "proprio", "name": "Próprio", "version": "1"}]})");
    });
    // The address is padded with blanks, which must be gone before the request, and already has a
    // query, which must be kept.
    ASSERT_TRUE(atomic_file::write_atomic(
        home_.data() / "settings.json",
        fmt::format(R"({{"manifest_url": "  {}  "}})", central_.url("/outro/catalogo.json?x=1"))));
    Reply reply = call();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value["packs"][0]["id"], "proprio");
    const auto requests = central_.requests_to("/outro/catalogo.json");
    ASSERT_EQ(requests.size(), 1u);
    // The extra parameter joins the existing query with an ampersand: "?x=1" is sent as
    // "?x=1&vtxr=" and a number.
    EXPECT_TRUE(requests[0].query.starts_with("x=1&vtxr=")) << requests[0].query;

    // Settings that cannot be read: the defaults, so the central catalogue.
    ASSERT_TRUE(atomic_file::write_atomic(home_.data() / "settings.json", "{quebrado"));
    // The application state is the same as before, so this also shows that the settings file is
    // read again for each fetch.
    reply = call();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value["packs"][0]["id"], "gravemire");
    // One request in the whole test: the first call went to the configured address alone, and only
    // the second fell back to the central one.
    EXPECT_EQ(central_.requests_to("/api/launcher/manifest").size(), 1u);
}

TEST_F(FetchManifest, TextFailuresNameTheirStepAndKeepTheCache) {
    // This text is no catalogue, so it can still be there at the end of a case only if the failed
    // fetch left the file alone.
    ASSERT_TRUE(atomic_file::write_atomic(cache(), "anterior"));
    const std::string url = central_.url("/api/launcher/manifest");
    // The opening words tell which step failed: the request or its status, the parsing, or the
    // reading of the body. The last case has a valid text that is cut in transfer, so it must
    // report reading, not parsing. Status 599 has no standard reason phrase and gets a
    // placeholder.
    struct Case {
        FakeCentral::Fault fault;
        std::string starts;
    } cases[] = {
        {{.status = 404, .body = "{}"}, "Não foi possível verificar atualizações: HTTP 404 Not Found"},
        {{.status = 503, .body = "{}"},
         "Não foi possível verificar atualizações: HTTP 503 Service Unavailable"},
        {{.status = 599, .body = "{}"},
         "Não foi possível verificar atualizações: HTTP 599 <unknown status code>"},
        {{.status = 200, .body = R"({"packs": [{"id": "p"}]})"},
         "modpack.json parse error: missing field `name`"},
        {{.status = 200, .body = R"({"packs": [], "servers": [{"id": "s"}]})", .cut = true},
         "Não foi possível ler o catálogo: "},
    };
    for (const Case& c : cases) {
        // The cases are const, so a copy is taken to limit the fault to this one request.
        FakeCentral::Fault fault = c.fault;
        fault.times = 1;
        central_.set_fault("/api/launcher/manifest", fault);
        auto text = fetch_text(url);
        ASSERT_FALSE(text) << c.starts;
        EXPECT_TRUE(text.error().render().starts_with(c.starts)) << text.error().render();
        EXPECT_EQ(cached_text(), "anterior");
    }

    // The server lives only inside the block, so its port was free a moment ago and has no
    // listener left when the fetch connects.
    std::uint16_t closed_port = 0;
    {
        test::HttpServer gone;
        closed_port = gone.port();
    }
    auto refused = fetch_text(fmt::format("http://127.0.0.1:{}/api/launcher/manifest", closed_port));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().render().starts_with("Não foi possível verificar atualizações: "))
        << refused.error().render();
}

// One bound for the fetch and the cache: a catalogue of 28 MB is fetched, cached and read back.
TEST_F(FetchManifest, LargeCatalogueIsCachedAndReadBack) {
    Json manifest{{"packs", Json::array({Json{{"id", "p"}, {"name", "P"}, {"version", "1"}}})},
                  {"news", Json::array()}};
    // 2000 entries with a body of 14000 characters are 28,000,000 bytes before any key or quote,
    // so the assertion on the size below holds with a little to spare.
    for (int i = 0; i < 2000; ++i) {
        manifest["news"].push_back(
            Json{{"id", fmt::format("n{}", i)}, {"date", "2024-01-01"}, {"body", std::string(14000, 'x')}});
    }
    const std::string published = manifest.dump();
    ASSERT_GT(published.size(), 28'000'000u);
    central_.set_manifest_text(published);
    Reply fetched = call();
    ASSERT_TRUE(fetched.ok);
    ASSERT_EQ(fetched.value["news"].size(), 2000u);
    // Read with the catalogue's own bound instead of read_file's default. Comparing inside
    // EXPECT_TRUE keeps gtest from printing 28 MB on a mismatch.
    EXPECT_TRUE(atomic_file::read_file(cache(), packs::kMaxManifestBytes).value_or("") == published);

    // With the service failing, the second answer can only come from the file, so the cache reader
    // must accept as much as the fetch did.
    central_.set_manifest_status(503);
    Reply cached = call();
    ASSERT_TRUE(cached.ok);
    EXPECT_EQ(cached.value["news"].size(), 2000u);
    EXPECT_TRUE(cached.value == fetched.value);
}

// A catalogue the reader refuses (too large, too many entries, malformed) is never cached and the
// command answers the cached copy, as for a failed fetch.
TEST_F(FetchManifest, RefusedCatalogueGivesTheCachedCopy) {
    Reply good = call();
    ASSERT_TRUE(good.ok);
    const std::string kept = cached_text();

    // Builds a catalogue of count minimal entries: a count of 2 gives
    // {"news":[{"id":"n"},{"id":"n"}]}. The changes text is inserted after each id and so has to
    // begin with a comma.
    const auto tiny_news = [](std::size_t count, std::string_view changes = "") {
        std::string text = R"({"news":[)";
        for (std::size_t i = 0; i < count; ++i)
            text += fmt::format(R"({}{{"id":"n"{}}})", i == 0 ? "" : ",", changes);
        return text + "]}";
    };
    // Gives the fragment tiny_news expects, a comma and an array of empty strings: a count of 2
    // gives ,"changes":["",""].
    const auto changes = [](std::size_t count) {
        std::string text = R"(,"changes":[)";
        for (std::size_t i = 0; i < count; ++i)
            text += i == 0 ? R"("")" : R"(,"")";
        return text + "]";
    };
    // The body alone is as long as the whole document may be, so the JSON around it takes the text
    // past the bound.
    const std::string oversized =
        R"({"news":[{"id":"n","body":")" + std::string(packs::kMaxManifestBytes, 'x') + R"("}]})";
    // The texts are computed from the reader's own limits, so the cases follow when a limit
    // changes. The entry with too many values has kMaxManifestEntryValues strings in its changes,
    // with its id on top.
    struct Case {
        std::string name;
        std::string text;
    } cases[] = {
        {"too many news", tiny_news(packs::kMaxManifestNews + 1)},
        {"too many values in one entry", tiny_news(1, changes(packs::kMaxManifestEntryValues))},
        // Each entry within its own bound, all of them past the document's.
        {"too many values in all",
         tiny_news(packs::kMaxManifestNews, changes(packs::kMaxManifestValues / packs::kMaxManifestNews))},
        {"larger than the bound", oversized},
        {"malformed", R"({"news":[{"id":"n"})"},
    };
    for (const Case& c : cases) {
        central_.set_manifest_text(c.text);
        // Each text is fetched twice: directly, to see that it is refused, and through the
        // command, to see that the refusal turns into the cached answer. Neither may touch the
        // cache.
        auto text = fetch_text(central_.url("/api/launcher/manifest"));
        EXPECT_FALSE(text) << c.name;
        Reply reply = call();
        ASSERT_TRUE(reply.ok) << c.name;
        EXPECT_TRUE(reply.value == good.value) << c.name;  // large texts: no dump of them
        EXPECT_TRUE(cached_text() == kept) << c.name;
    }
}

// The catalogue's address and every address a redirect leads to go over https, or plain http to a
// loopback host; a refused one is never requested and the command answers the cached copy.
TEST_F(FetchManifest, PlainHttpOffLoopbackIsRefusedRedirectsIncluded) {
    Reply good = call();
    ASSERT_TRUE(good.ok);
    const std::string kept = cached_text();
    const std::string outside = "http://192.0.2.1/manifest.json";  // a documentation address: never reached

    test::HttpServer site;
    site.on("GET", "/fora",
            [outside](const test::TestRequest&) { return test::TestResponse::redirect(outside); });
    // A relative target is resolved against the address that answered, so this leads to
    // /catalogo.json on the same server.
    site.on("GET", "/relativo",
            [](const test::TestRequest&) { return test::TestResponse::redirect("catalogo.json", 301); });
    site.on("GET", "/catalogo.json", [](const test::TestRequest&) {
        return test::TestResponse::json(R"({"packs": [{"id": "local", "name": "L", "version": "1"}]})");
    });
    // Redirects to itself without end; the fetch has to give up by counting.
    site.on("GET", "/laco",
            [](const test::TestRequest&) { return test::TestResponse::redirect("/laco", 307); });

    // The first setting is refused as it stands, the second only once its redirect is seen. The
    // command reports neither and answers the cached copy.
    for (const std::string& setting : {outside, site.url("/fora")}) {
        ASSERT_TRUE(atomic_file::write_atomic(home_.data() / "settings.json",
                                              fmt::format(R"({{"manifest_url": "{}"}})", setting)));
        Reply reply = call();
        ASSERT_TRUE(reply.ok) << setting;
        EXPECT_EQ(reply.value, good.value) << setting;
        EXPECT_EQ(cached_text(), kept) << setting;
    }

    // The error names the address that was refused, so for /fora it is the redirect's target and
    // not the address asked for.
    struct Case {
        std::string url;
        std::string error;  // empty: fetched
    } cases[] = {
        {outside, "Não foi possível verificar atualizações: endereço sem https recusado: " + outside},
        {site.url("/fora"),
         "Não foi possível verificar atualizações: endereço sem https recusado: " + outside},
        {site.url("/laco"), "Não foi possível verificar atualizações: mais de 10 redirecionamentos"},
        {site.url("/relativo"), ""},  // a loopback host may redirect to itself over plain http
    };
    for (const Case& c : cases) {
        // Bounded to five seconds, so a fetch that did try the outside address would end soon and
        // fail on its different error text.
        auto text = fetch_text(c.url, std::chrono::seconds(5));
        if (c.error.empty()) {
            ASSERT_TRUE(text) << c.url << ": " << text.error().render();
            EXPECT_NE(text->find("local"), std::string::npos);
        } else {
            ASSERT_FALSE(text) << c.url;
            EXPECT_TRUE(text.error().render().starts_with(c.error)) << text.error().render();
        }
    }
}

TEST_F(FetchManifest, CacheThatCannotBeWrittenLosesOnlyTheCache) {
    std::filesystem::remove_all(home_.data());  // the data folder is made at start-up, never here
    auto text = fetch_text(central_.url("/api/launcher/manifest"));
    ASSERT_TRUE(text) << text.error().render();
    // The caller still gets the complete text; failing to store it is not reported as an error.
    EXPECT_EQ(*text, FakeCentral::default_manifest().dump());
    EXPECT_FALSE(std::filesystem::exists(home_.data()));
}

TEST_F(FetchManifest, ConcurrentFetchesLeaveReadersAWholeFile) {
    // Catalogues of very different sizes, so that a torn write would show as a text that does not parse.
    std::vector<std::string> published;
    for (int size : {1, 400, 4000}) {
        Json manifest{{"packs", Json::array()}, {"news", Json::array()}};
        for (int i = 0; i < size; ++i)
            manifest["news"].push_back(Json{{"id", fmt::format("n{}", i)}, {"body", std::string(64, 'x')}});
        published.push_back(manifest.dump());
    }

    // Shared by the handler's copies and counted atomically, since requests overlap. Requests 0, 1
    // and 2 get the small, middle and large catalogue, and request 3 starts over, so each round of
    // three fetches writes all sizes.
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    central_.route("GET", "/rotativo.json", [served, published](const test::TestRequest&) {
        return test::TestResponse::json(published[served->fetch_add(1) % published.size()]);
    });
    const std::string url = central_.url("/rotativo.json");

    std::atomic<bool> done = false;
    std::atomic<int> reads = 0;
    std::atomic<int> torn = 0;
    // Reads the cache in a tight loop while the fetches replace it. Before the first write there
    // is no file, which counts neither as a read nor as a torn one.
    std::thread reader([&] {
        while (!done) {
            if (auto text = atomic_file::read_file(cache())) {
                ++reads;
                if (!packs::parse_manifest(*text))
                    ++torn;
            }
        }
    });
    for (int round = 0; round < 10; ++round) {
        std::vector<std::future<Result<std::string>>> fetches;
        for (std::size_t i = 0; i < published.size(); ++i) {
            fetches.push_back(asio::co_spawn(
                runtime::executor(), packs::fetch_manifest_text(*state().http, url), asio::use_future));
        }
        // The round's futures are all awaited before the next round starts, so at most three
        // writers compete at a time.
        for (auto& f : fetches)
            EXPECT_TRUE(f.get());
    }
    // The flag has to be set before the join, or the reader's loop would not end and the join
    // would wait forever.
    done = true;
    reader.join();
    // Without at least one read, the count of torn files would be zero for no reason.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vtx
