// The pack-update monitor against a real pack host and the fake central catalogue: one fetch per
// index link per pass, the entries it reports and keeps, what a failing catalogue or index leaves,
// and the monitor task's rhythm after a wake-up.
#include "pack_updates/monitor.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/digest.hpp"
#include "base/runtime.hpp"
#include "commands/launch_windows.hpp"
#include "pack_updates/bridge.hpp"
#include "pack_updates/pack_updates.hpp"
#include "packs/instance.hpp"
#include "support/command_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_file_host.hpp"
#include "support/files.hpp"

namespace vtx::pack_updates {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts the task on the runtime's executor and blocks the test's thread until it ends, so a test
// can treat a coroutine as a plain call. An exception from the task comes out of the final get().
template <class T>
T run(boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future);
    // There is no T to return when the time is up, and the task could still be using the fixture,
    // so the process is ended rather than the test left.
    if (future.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the task did not end";
        std::abort();
    }
    return future.get();
}

// The installed records say which packs to look at, host_ serves their indexes, and the central
// catalogue answers first in each pass. Tests change one of these, run a pass, and compare the
// entries with the events that shell_ collected.
class UpdateMonitor : public test::CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Entries, bridges and the wake-up are shared by the whole process. A wake-up left over
        // from an earlier test is taken here too, since it would otherwise cut short a monitor's
        // first pass.
        clear_pack_updates();
        clear_pack_bridges();
        (void)pack_update_wakeup().try_take();
        // The catalogue lists no packs, so whatever entries appear come from the installed records
        // and their own index links.
        central_.set_manifest({{"packs", Json::array()}, {"news", Json::array()}});
    }
    void TearDown() override {
        clear_pack_updates();
        clear_pack_bridges();
        CommandTest::TearDown();
    }

    AppHandle app() { return {.sinks = commands::launch_windows(shell_), .http = state().http}; }

    // Publishes index `path` at `revision`, with a base archive unless `bin` is empty.
    std::string publish(const std::string& path,
                        const std::string& revision,
                        const std::string& bin = "zip") {
        // Publishing to the same path again replaces the index, which is how the tests release a
        // new revision under an unchanged link. The archive appears only as a digest and a size;
        // its bytes are not put on the host here.
        Json index = {{"revision", revision}, {"base_url", host_.url("files/")}, {"files", Json::object()}};
        if (!bin.empty())
            index["bin"] = {
                {"url", host_.url("bin.zip")}, {"sha1", digest::sha1_hex(bin)}, {"size", bin.size()}};
        host_.put(path, index.dump());
        return host_.url(path);
    }

    // The default digest is that of publish's default archive, so with both defaults only the
    // revision can tell an installed pack from the published one. Passing nullopt leaves a field
    // unset, as in a record that never had it.
    static void install(const std::string& id,
                        std::optional<std::string> link,
                        std::optional<std::string> revision,
                        std::optional<std::string> bin_sha1 = digest::sha1_hex("zip"),
                        std::string mc_version = "1.7.10") {
        packs::Instance record{.id = id,
                               .name = "Pack " + id,
                               .mc_version = std::move(mc_version),
                               .index_url = std::move(link),
                               .pack_revision = std::move(revision),
                               .bin_sha1 = std::move(bin_sha1)};
        // An ASSERT leaves only this helper, not the test that called it; the later checks of the
        // entries then fail as well.
        ASSERT_TRUE(packs::save_instance(record));
    }

    Result<void> pass() { return run(run_update_pass(app())); }

    // Each payload is the full list as it stood at that moment, so the number of payloads counts
    // reports and the last one shows the current state.
    std::vector<Json> changes() {
        std::vector<Json> out;
        for (const auto& e : shell_.events())
            if (e.event == "pack_updates_changed")
                out.push_back(e.payload);
        return out;
    }

    test::FakeFileHost host_;
};

TEST_F(UpdateMonitor, PacksSharingALinkCostOneFetchAndANewRevisionIsReportedWhole) {
    const std::string link = publish("idx.json", "A");
    install("a", link, "A");
    install("B", " " + link + " ", "A");  // stray blanks, as a hand-edited record may carry

    ASSERT_TRUE(pass());
    // Two packs, one request: the links are compared without the blanks around them, so the index
    // is fetched once and used for both.
    EXPECT_EQ(host_.requests("idx.json"), 1);
    auto list = pack_updates_snapshot();
    ASSERT_EQ(list.size(), 2u);
    // Capital B (0x42) sorts before small a (0x61), so the pack installed second comes first.
    EXPECT_EQ(list[0].packId, "B");  // byte order
    EXPECT_FALSE(list[0].available) << "a link compared trimmed is the same link";
    // The trimming is for comparison only; the entry keeps the link exactly as the record has it.
    EXPECT_EQ(list[0].indexUrl, " " + link + " ");
    EXPECT_FALSE(list[1].available);
    // Each new entry brings its own report, so two packs give two events in one pass.
    EXPECT_EQ(changes().size(), 2u);

    ASSERT_TRUE(pass());
    // The count runs on from the first pass: one fetch then and one now. An unchanged index is
    // still fetched, but leads to no event.
    EXPECT_EQ(host_.requests("idx.json"), 2);
    EXPECT_EQ(changes().size(), 2u) << "an unchanged entry is not reported again";

    publish("idx.json", "B");
    ASSERT_TRUE(pass());
    const auto reported = changes();
    // Both entries became available, which adds two reports to the earlier two.
    ASSERT_EQ(reported.size(), 4u);
    list = pack_updates_snapshot();
    EXPECT_TRUE(list[0].available && list[1].available);
    EXPECT_EQ(list[1].updateKey, link + "|B|" + digest::sha1_hex("zip"));
    EXPECT_EQ(reported.back(), serialize_pack_updates(list));
    // Checks the text itself and not just the values, so the order and the spelling of the members
    // are fixed too. Index 1 is pack "a".
    EXPECT_EQ(json::to_compact(reported.back()[1]),
              R"({"packId":"a","packName":"Pack a","updateKey":")" + link + "|B|" + digest::sha1_hex("zip") +
                  R"(","available":true,"dismissed":false,"restarting":false,"revision":"B","binSha1":")" +
                  digest::sha1_hex("zip") + R"(","indexUrl":")" + link + R"("})");
}

TEST_F(UpdateMonitor, EntriesKeepDismissedForTheirKeyAndRestartingAlways) {
    // An empty archive text leaves "bin" out of the index, so the update key ends in its last bar
    // and the entry has no digest.
    const std::string link = publish("idx.json", "B", "");
    install("p", link, "A", std::nullopt);
    install("no-revision", link, std::nullopt, std::nullopt);
    install("no-version", link, "A", std::nullopt, "");

    ASSERT_TRUE(pass());
    auto entry = pack_update_entry("p");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->updateKey, link + "|B|");
    EXPECT_EQ(entry->binSha1, std::nullopt);
    EXPECT_TRUE(entry->available);
    // A record with no revision cannot match the published one, so it counts as having an update
    // waiting.
    EXPECT_TRUE(pack_update_entry("no-revision")->available);
    EXPECT_FALSE(pack_update_entry("no-version")) << "a record without a game version gets no entry";

    // The dismissal is tied to this exact key. The next pass finds the same key and keeps it,
    // along with the restarting mark.
    dismiss_pack_update_entry({}, "p", entry->updateKey);
    ASSERT_TRUE(set_pack_update_restarting("p", true));
    ASSERT_TRUE(pass());
    EXPECT_TRUE(pack_update_entry("p")->dismissed);
    EXPECT_TRUE(pack_update_entry("p")->restarting);

    // The key goes from link|B| to link|C|, so the dismissal no longer applies. Restarting
    // describes the pack and not one update, so it carries over: losing it in mid-restart would
    // make the entry look idle.
    publish("idx.json", "C", "");
    ASSERT_TRUE(pass());
    entry = pack_update_entry("p");
    EXPECT_EQ(entry->updateKey, link + "|C|");
    EXPECT_FALSE(entry->dismissed) << "a new revision is a new update";
    EXPECT_TRUE(entry->restarting);
}

TEST_F(UpdateMonitor, AFailingIndexOrASlowCatalogueLeavesTheEntriesAsTheyWere) {
    const std::string link = publish("idx.json", "A");
    install("p", link, "A");
    ASSERT_TRUE(pass());
    const auto before = pack_updates_snapshot();
    const std::size_t reported = changes().size();

    publish("idx.json", "B");
    // One failed answer is enough to leave the entry alone, so the index is not tried again within
    // the pass. The pass itself still succeeds, because one pack's index is not allowed to fail
    // the others.
    host_.behave("idx.json", {.failures = 1, .failure_status = 500});
    ASSERT_TRUE(pass());
    EXPECT_EQ(pack_updates_snapshot(), before);

    // Over the pass's 5 s bound (a network bound, not a period: it is not shortened in tests).
    central_.set_manifest_delay(6s);
    // A catalogue that does not answer in time, unlike a failing index, makes the whole pass an
    // error. Neither touches the entries or sends an event.
    auto slow = pass();
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().render(), "Tempo esgotado ao consultar catálogo de atualizações");
    EXPECT_EQ(pack_updates_snapshot(), before);
    EXPECT_EQ(changes().size(), reported);

    central_.set_manifest_delay(0ms);
    ASSERT_TRUE(pass());
    // Revision B was published before both failures and is picked up by the first pass that gets
    // through.
    EXPECT_TRUE(pack_update_entry("p")->available);
}

TEST_F(UpdateMonitor, UninstallingTheLastPackEmptiesTheListOnce) {
    const std::string link = publish("idx.json", "A");
    install("p", link, "A");
    ASSERT_TRUE(pass());
    ASSERT_EQ(pack_updates_snapshot().size(), 1u);
    const std::size_t reported = changes().size();

    ASSERT_TRUE(packs::delete_instance_dir("p"));
    ASSERT_TRUE(pass());
    // The second pass finds the list already empty and must stay silent, which is why just one
    // more report is expected below.
    ASSERT_TRUE(pass());
    EXPECT_TRUE(pack_updates_snapshot().empty());
    ASSERT_EQ(changes().size(), reported + 1);
    EXPECT_EQ(changes().back(), Json::array());
}

TEST_F(UpdateMonitor, AChangedEntryRewritesTheBridgeOfAStartedPackOnly) {
    const std::string link = publish("idx.json", "B");
    install("started", link, "A");
    install("idle", link, "A");
    // Registering is what makes a pack "started" here; no game runs. Both packs get a changed
    // entry from the same pass, so the bridge is the only difference between them.
    ASSERT_TRUE(register_pack_bridge("started"));

    ASSERT_TRUE(pass());
    const Json state = Json::parse(test::slurp(*pack_bridge_dir("started") / "state.json"));
    EXPECT_EQ(state["available"], true);
    EXPECT_EQ(state["update_key"], link + "|B|" + digest::sha1_hex("zip"));
    EXPECT_EQ(state["pack_name"], "Pack started");
    EXPECT_FALSE(fs::exists(*pack_bridge_dir("idle")));
}

// The monitor task itself: a wake-up in the middle of a pass abandons it (its catalogue transfer
// cut off), and is followed by a pass at once and three more a quick period apart; then the period
// is the long one again. Only lower bounds on the gaps are checked: a slow machine never fails them.
TEST_F(UpdateMonitor, AWakeUpAbandonsThePassAndBringsFourQuickOnes) {
    const std::string link = publish("idx.json", "A");
    install("p", link, "A");
    // Every catalogue answer is timed; the first is held until the end of the test.
    std::promise<void> first_held;
    std::promise<void> release_promise;
    // Shared, so that waiting on it leaves the future usable and the callback can hold a plain
    // reference to it.
    std::shared_future<void> release = release_promise.get_future().share();
    std::mutex times_lock;
    std::vector<std::chrono::steady_clock::time_point> times;
    // The callback runs while the catalogue request is being answered, away from the test's
    // thread, hence the lock around the times. The lock is given up before the wait: kept, it
    // would block the later answers and also catalogue_times().
    central_.set_fault("/api/launcher/manifest", {.hold = [&] {
                           bool first = false;
                           {
                               std::lock_guard lock(times_lock);
                               times.push_back(std::chrono::steady_clock::now());
                               first = times.size() == 1;
                           }
                           if (first) {
                               first_held.set_value();
                               release.wait();
                           }
                       }});
    auto catalogue_times = [&] {
        std::lock_guard lock(times_lock);
        return times;
    };

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto monitor = boost::asio::co_spawn(runtime::executor(), monitor_pack_updates(app(), stop),
                                         boost::asio::use_future);
    // Waits until the first catalogue request has really arrived, so the signal below falls in the
    // middle of a pass and not before it.
    ASSERT_EQ(first_held.get_future().wait_for(20s), std::future_status::ready);
    pack_update_wakeup().signal();

    // The held answer plus the quick four, and one pass of the long period after them.
    EXPECT_TRUE(test::eventually([&] { return catalogue_times().size() >= 6; }, 30s));
    // The held callback uses locals of this test, so it is let go before they disappear. The stop
    // flag is set before the nudge, so a monitor woken from its sleep finds it already set.
    release_promise.set_value();
    stop->store(true);
    pack_update_wakeup().nudge();
    ASSERT_EQ(monitor.wait_for(20s), std::future_status::ready);

    const auto seen = catalogue_times();
    ASSERT_GE(seen.size(), 6u);
    // The same scaling as the monitor's own waits, so the bounds fit however far the periods are
    // shortened for tests.
    const auto quick = runtime::scaled(2s);
    const auto period = runtime::scaled(30s);
    // seen[0] is the held request and seen[1] the pass that follows the wake-up at once, so that
    // gap has no lower bound. The three gaps from seen[1] to seen[4] are quick periods, and the
    // one from seen[4] to seen[5] is the long one. The millisecond allows for rounding.
    for (std::size_t i = 2; i < 5; ++i)
        EXPECT_GE(seen[i] - seen[i - 1], quick - 1ms) << "re-check " << i;
    EXPECT_GE(seen[5] - seen[4], period - 1ms);
    EXPECT_TRUE(pack_update_entry("p")) << "the passes after the wake-up ran whole";
}

}  // namespace
}  // namespace vtx::pack_updates
