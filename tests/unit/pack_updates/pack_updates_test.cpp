// Clearing a pack's update entry after a launch synced it: which records clear it, and that the list
// is reported and the monitor woken every time.
#include "pack_updates/pack_updates.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vtx::pack_updates {
namespace {

// One event as the sink received it. The name is copied into a string of its own because the sink
// gets a string_view, which promises nothing about its text after the call returns.
struct Sent {
    std::string event;
    json::Value payload;
};

// The update list and the wakeup are reached through free functions and outlive a test object, so
// both are emptied before and after each test. Otherwise an entry or a pending wake left by one
// test could satisfy the checks of the next.
class ClearInstalledUpdate : public ::testing::Test {
  protected:
    ClearInstalledUpdate() {
        clear_pack_updates();
        (void)pack_update_wakeup().try_take();
    }
    ~ClearInstalledUpdate() override {
        clear_pack_updates();
        (void)pack_update_wakeup().try_take();
    }

    // The sink captures this fixture and appends to `sent`, so it must not be called once the
    // fixture is gone.
    events::Sink sink() {
        return [this](std::string_view event, const json::Value& payload) {
            sent.push_back({std::string(event), payload});
        };
    }

    // Only the pack id and the base archive vary. The fixed "r2" and "idx" are what the records in
    // the tests have to agree with.
    static PackUpdateInfo entry(std::string pack_id, std::optional<std::string> bin_sha1) {
        return PackUpdateInfo{.packId = std::move(pack_id),
                              .packName = "Pack",
                              .updateKey = "idx|r2|b2",
                              .available = true,
                              .revision = "r2",
                              .binSha1 = std::move(bin_sha1),
                              .indexUrl = "idx"};
    }

    std::vector<Sent> sent;
};

TEST_F(ClearInstalledUpdate, OnlyARecordOfThePublishedStateClearsTheEntry) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* what;
        Opt entry_bin;
        Opt revision, index_url, bin_sha1;  // of the record
        bool still_available;
    };
    // The record must carry the entry's revision and its index address, the latter compared
    // without surrounding blanks. The base archive counts only when the entry has one: an entry
    // with "b2" stays available for a record with "b1" or none, while an entry without one is
    // cleared even by "other".
    const Case cases[] = {
        {"all equal", "b2", "r2", "idx", "b2", false},
        {"entry without a base archive ignores the record's", std::nullopt, "r2", "idx", "other", false},
        {"entry without a base archive, record without one", std::nullopt, "r2", "idx", std::nullopt, false},
        {"no revision in the record", "b2", std::nullopt, "idx", "b2", true},
        {"no index address in the record", "b2", "r2", std::nullopt, "b2", true},
        {"older revision", "b2", "r1", "idx", "b2", true},
        {"index address with stray blanks", "b2", "r2", " idx ", "b2", false},
        {"other index address", "b2", "r2", "idx2", "b2", true},
        {"record without the base archive", "b2", "r2", "idx", std::nullopt, true},
        {"other base archive", "b2", "r2", "idx", "b1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Entries and events of the previous row are dropped, so the counts below belong to this
        // row alone.
        clear_pack_updates();
        sent.clear();
        upsert_pack_update(entry("pack", c.entry_bin));
        // This entry has the revision, address and archive of the first row's record. Its pack id
        // is all that protects it there.
        upsert_pack_update(entry("other", "b2"));
        packs::Instance record{
            .id = "pack", .index_url = c.index_url, .pack_revision = c.revision, .bin_sha1 = c.bin_sha1};

        clear_installed_pack_update(sink(), record);

        // Clearing switches `available` off and keeps the entry, so two remain in all rows.
        // "other" comes first although it was added second, which makes index 1 the pack under
        // test.
        const auto list = pack_updates_snapshot();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].packId, "other");
        EXPECT_TRUE(list[0].available);
        EXPECT_EQ(list[1].available, c.still_available);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].event, "pack_updates_changed");
        // The list was read after the call, so the event has to carry the state after clearing.
        EXPECT_EQ(sent[0].payload, serialize_pack_updates(list));
        EXPECT_TRUE(pack_update_wakeup().try_take());
    }
}

TEST_F(ClearInstalledUpdate, APackWithoutAnEntryStillReportsAndWakes) {
    // The list is empty here, so nothing can be cleared. The event is still sent, with an empty
    // array and not null.
    clear_installed_pack_update(sink(),
                                packs::Instance{.id = "new", .index_url = "idx", .pack_revision = "r2"});
    EXPECT_TRUE(pack_updates_snapshot().empty());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, json::Value::array());
    EXPECT_TRUE(pack_update_wakeup().try_take());
}

}  // namespace
}  // namespace vtx::pack_updates
