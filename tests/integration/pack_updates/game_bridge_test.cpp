// The game bridge's files: state.json as the launcher writes it, and the game's request.json as the
// watcher reads and acts on it (only valid requests, each once), with hostile files in its place.
#include "pack_updates/bridge.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "commands/launch_windows.hpp"
#include "pack_updates/pack_updates.hpp"
#include "pack_updates/watcher.hpp"
#include "support/fake_shell.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace vtx::pack_updates {
namespace {

namespace fs = std::filesystem;

// The registers of updates and bridges outlive a single test, so they are cleared before and after
// each one: an entry left by one test would change what state.json says in the next. The tests
// never start the watcher's loop; they call write_bridge_state and handle_pack_bridge directly, so
// each step has happened by the time it is checked.
class GameBridge : public ::testing::Test {
  protected:
    GameBridge() {
        clear_pack_updates();
        clear_pack_bridges();
    }
    // This body runs before the members are destroyed, so the temporary home still exists while
    // the registers are emptied.
    ~GameBridge() override {
        clear_pack_updates();
        clear_pack_bridges();
    }

    fs::path dir() { return *pack_bridge_dir("p1"); }
    std::string state_text() { return test::slurp(dir() / "state.json"); }
    json::Value state() { return *json::parse(state_text()); }

    // An available update at revision B. The key has the shape link|revision|archive digest, and
    // its last part is empty because the entry carries no archive. The quotes in the name make the
    // written JSON escape them.
    static PackUpdateInfo entry(std::string key = "idx|B|") {
        return {.packId = "p1",
                .packName = "Pack \"Um\"",
                .updateKey = std::move(key),
                .available = true,
                .revision = "B",
                .indexUrl = "idx"};
    }

    test::TempHome home_;
    test::FakeShell shell_;
    // Built from shell_, so it must stay declared after it: members are initialised in declaration
    // order.
    AppHandle app_{.sinks = commands::launch_windows(shell_)};
};

// Each expression has to match the whole text, so a member added, moved or surrounded by blanks
// fails the test. Only updated_at is matched by shape, ten digits, because it changes with the
// clock.
TEST_F(GameBridge, StateJsonHasItsTenMembersInByteOrder) {
    ASSERT_TRUE(register_pack_bridge("p1"));
    const std::string session = pack_bridge("p1")->session;
    EXPECT_TRUE(std::regex_match(session, std::regex("[0-9a-f]{32}")));
    // With no update entry yet, the pack's id stands in for its name and the update key is empty.
    const std::regex fresh(R"(\{"available":false,"dismissed":false,"error":null,"handled_request":"",)"
                           R"("pack_name":"p1","protocol":1,"restart_requested":false,"session":")" +
                           session + R"(","update_key":"","updated_at":[0-9]{10}\})");
    EXPECT_TRUE(std::regex_match(state_text(), fresh)) << state_text();

    upsert_pack_update(entry());
    (void)update_pack_bridge("p1", [](PackBridge& b) {
        b.error = "falhou";
        b.restart_requested = true;
        b.handled_request = "r1";
    });
    ASSERT_TRUE(write_bridge_state("p1"));
    // The bars of the key are escaped here because a bare | would mean "or" in the expression. The
    // doubled backslash before each quote matches the one backslash that JSON puts there.
    const std::regex with_entry(
        R"(\{"available":true,"dismissed":false,"error":"falhou","handled_request":"r1",)"
        R"("pack_name":"Pack \\"Um\\"","protocol":1,"restart_requested":true,"session":")" +
        session + R"(","update_key":"idx\|B\|","updated_at":[0-9]{10}\})");
    EXPECT_TRUE(std::regex_match(state_text(), with_entry)) << state_text();

    // A new game start: a new session, a fresh record, the old request gone.
    test::put(dir() / "request.json", "{}");
    // Registering again replaces the whole record, so handled_request is empty once more and a
    // request left from the earlier start cannot be taken for a new one.
    ASSERT_TRUE(register_pack_bridge("p1"));
    EXPECT_NE(pack_bridge("p1")->session, session);
    EXPECT_EQ(pack_bridge("p1")->handled_request, "");
    EXPECT_FALSE(fs::exists(dir() / "request.json"));
}

TEST_F(GameBridge, OnlyAStartedPackIsWrittenAndAPlantedTemporaryIsNeverFollowed) {
    // Writing for a pack with no bridge counts as success and creates nothing, not even the
    // directory.
    ASSERT_TRUE(write_bridge_state("p1"));
    EXPECT_FALSE(fs::exists(dir())) << "a pack never started has no bridge";

    ASSERT_TRUE(register_pack_bridge("p1"));
    const fs::path outside = home_.path() / "outside.txt";
    test::put(outside, "keep");
    // The link sits at the temporary name used while state.json is written. If the writer opened
    // it as it stands, the text would land in outside.txt in place of "keep".
    fs::create_symlink(outside, dir() / "state.tmp");
    ASSERT_TRUE(write_bridge_state("p1"));
    EXPECT_EQ(test::slurp(outside), "keep");
    // symlink_status looks at the name itself. Plain status would follow a link and report its
    // target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir() / "state.json")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "state.tmp")));

    EXPECT_FALSE(register_pack_bridge("../p1")) << "the id is checked before any path is made";
}

TEST_F(GameBridge, OnlyValidRequestsAreActedOnAndEachOnce) {
    ASSERT_TRUE(register_pack_bridge("p1"));
    const std::string session = pack_bridge("p1")->session;
    // An empty who means the current session. The member "extra" is in every request built here,
    // so the accepted cases also show that an unknown member does no harm.
    auto request = [&](std::string id, std::string action = "later", std::string key = "idx|B|",
                       std::string who = "") {
        return json::to_compact(json::Value{{"session", who.empty() ? session : who},
                                            {"update_key", key},
                                            {"request_id", id},
                                            {"action", action},
                                            {"extra", 1}});
    };
    // The same four fields as a plain list, in the order session, update key, request id, action.
    const std::string array_form = R"([")" + session + R"(","idx|B|","arr","later"])";
    // Blanks after a JSON value are allowed, so padding changes nothing but the length. These two
    // texts differ in their id and in lying on either side of the limit: 8192 bytes is read, 8193
    // is refused.
    std::string exactly_8192 = request("big");
    exactly_8192.append(8192 - exactly_8192.size(), ' ');
    std::string over = request("bigger");
    over.append(8193 - over.size(), ' ');

    // The byte 0xff never occurs in UTF-8. It is joined from an ordinary literal because a raw one
    // would keep the backslash and letters as they are.
    const std::string not_utf8 = R"({"session":")" + session + R"(","update_key":"idx|B|","request_id":"r8)" +
                                 std::string("\xff") + R"(","action":"later"})";

    enum class Kind { text, fifo, link };
    struct Case {
        const char* what;
        Kind kind;
        std::string content;
        bool acted;
    };
    // The order matters, since the bridge's record carries over from case to case: the second case
    // is refused only because the first left handled_request at "r1". The other refused cases with
    // an id use one that was not handled before, so the named defect is what stops them. In the
    // doubled key both values are "r7", so it is the repetition that counts, not a conflict.
    const Case cases[] = {
        {"a valid later", Kind::text, request("r1"), true},
        {"the same id in a new file", Kind::text, request("r1"), false},
        {"an earlier game start's session", Kind::text,
         request("r2", "later", "idx|B|", std::string(32, 'a')), false},
        {"another update key", Kind::text, request("r3", "later", "idx|C|"), false},
        {"an empty id", Kind::text, request(""), false},
        {"another spelling of the action", Kind::text, request("r4", "Restart"), false},
        {"an unknown action", Kind::text, request("r5", "now"), false},
        {"8192 bytes", Kind::text, exactly_8192, true},
        {"8193 bytes", Kind::text, over, false},
        {"the array form", Kind::text, array_form, true},
        {"trailing data", Kind::text, request("r6") + "x", false},
        {"a key given twice", Kind::text, R"({"request_id":"r7",)" + request("r7").substr(1), false},
        {"not UTF-8", Kind::text, not_utf8, false},
        {"a FIFO", Kind::fifo, "", false},
        {"a link to a valid request", Kind::link, request("r9"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts dismissed back to false after a case that was acted on. Without this the next
        // request would simply wait and its own outcome would not be seen.
        upsert_pack_update(entry());
        const fs::path file = dir() / "request.json";
        std::error_code ec;
        // Refused requests stay on disk, so the last case's file has to go first. Removing a link
        // removes the link and not its target, and a missing file is no error.
        fs::remove(file, ec);
        if (c.kind == Kind::text) {
            test::put(file, c.content);
        } else if (c.kind == Kind::fifo) {
            // Opening a FIFO for reading normally blocks until a writer comes, and none does here:
            // a reader that did not guard against it would hang the test.
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        } else {
            test::put(home_.path() / "elsewhere.json", c.content);
            fs::create_symlink(home_.path() / "elsewhere.json", file);
        }
        const std::string handled_before = pack_bridge("p1")->handled_request;

        handle_pack_bridge(app_, "p1");

        EXPECT_EQ(pack_update_entry("p1")->dismissed, c.acted);
        // Looks at the name itself, so the refused link counts as present whatever it points to.
        EXPECT_EQ(fs::exists(fs::symlink_status(file)), !c.acted) << "an acted-on request is deleted";
        // This holds for refused requests too. The second case expects false after the first left
        // true in the file, so state.json follows the entry even when no request is accepted.
        EXPECT_EQ(state()["dismissed"], c.acted) << "state.json shows it at once";
        if (c.acted) {
            EXPECT_EQ(state()["handled_request"], pack_bridge("p1")->handled_request);
        } else {
            EXPECT_EQ(pack_bridge("p1")->handled_request, handled_before);
        }
    }
}

// The request is valid throughout; only the entry's state changes. While the entry is restarting
// the file is left in place, neither used up nor thrown away, and the same file is acted on as
// soon as the entry is free.
TEST_F(GameBridge, ARequestWaitsWhileTheUpdateIsDismissedOrRestarting) {
    ASSERT_TRUE(register_pack_bridge("p1"));
    const std::string text = json::to_compact(json::Value{{"session", pack_bridge("p1")->session},
                                                          {"update_key", "idx|B|"},
                                                          {"request_id", "r1"},
                                                          {"action", "later"}});
    test::put(dir() / "request.json", text);
    PackUpdateInfo restarting = entry();
    restarting.restarting = true;
    upsert_pack_update(restarting);
    handle_pack_bridge(app_, "p1");
    EXPECT_TRUE(fs::exists(dir() / "request.json"));

    // The fresh entry has restarting at false, which is all that held the request back.
    upsert_pack_update(entry());
    handle_pack_bridge(app_, "p1");
    EXPECT_FALSE(fs::exists(dir() / "request.json"));
    EXPECT_EQ(shell_.events().back().event, "pack_updates_changed");
}

}  // namespace
}  // namespace vtx::pack_updates
