/*
 * Sends commands by name through the same entry point as the shell and checks what comes back: the
 * table of commands, the reading of arguments, and the bodies that answer. A call carries a
 * responder whose future the fixture waits on, so commands that answer at once and those that
 * answer from another thread are tested alike. Bodies are registered once for the suite and the
 * application state is shared by the tests, while the temporary home and the fake shell are new
 * for each. Window commands are judged by the fake window's fields, settings commands by later
 * reads and the files on disk.
 */
#include "commands/dispatch.hpp"

#include <any>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <typeindex>

#include <gtest/gtest.h>

#include "commands/types.hpp"
#include "config/settings.hpp"
#include "store/cosmetics.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

using commands::Json;
using test::PromiseResponder;

// When `handled` is false no command ran, and `ok` and `value` keep their defaults, false and
// null.
struct DispatchReply {
    bool handled;
    bool ok = false;
    Json value;
};

class Dispatch : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the tests share one set of registered
    // bodies.
    static void SetUpTestSuite() { commands::register_all_commands(); }

    DispatchReply call(std::string name, Json args = Json::object()) {
        return send(std::move(name), std::move(args));
    }
    // Takes either form of payload, JSON or raw bytes. The responder is shared with the call, so
    // it stays alive for a body that answers later from another thread.
    DispatchReply send(std::string name, std::variant<Json, std::vector<std::uint8_t>> args) {
        auto responder = std::make_shared<PromiseResponder>();
        auto future = responder->future();
        bool handled = commands::invoke_handler(
            shell_, state(), platform::CommandCall{std::move(name), std::move(args), responder, "main"});
        // A name nobody handles gets no answer, so waiting on the future would only use up the 20
        // seconds below.
        if (!handled)
            return {false};
        // A missing answer is recorded as a failure, and the caller gets a handled but
        // unsuccessful reply, so the test goes on instead of hanging.
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {true};
        }
        auto answer = future.get();
        return {true, answer.ok, answer.value};
    }
    static const commands::AppState& state() {
        // Built on the first call, when that test's `home_` already exists, and kept until the
        // process ends, so it outlives every fixture object.
        static const commands::AppState s = *commands::AppState::create();
        return s;
    }

    test::TempHome home_;
    test::FakeShell shell_;
};

TEST_F(Dispatch, TableHasEveryCommandOnce) {
    auto table = commands::command_table();
    // This total, and the count of main-thread commands at the end of the test, are fixed numbers
    // that must change whenever a command is added, removed or moved to another kind.
    EXPECT_EQ(table.size(), 145u);
    std::set<std::string_view> names;
    int main_thread = 0;
    for (const auto& row : table) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // Both limits are reached by real commands: `open_url` has 8 characters and
        // `launcher_update_auto_install_allowed` has 36. A shorter or longer new name needs these
        // limits moved.
        EXPECT_GE(row.name.size(), 8u);
        EXPECT_LE(row.name.size(), 36u);
        // The lookup must return the address of the table's own row, not merely an equal one.
        EXPECT_EQ(commands::find_command(row.name), &row);
        main_thread += row.kind == commands::Kind::Main;
    }
    EXPECT_EQ(main_thread, 27);
}

// A change of case, a trailing space, a mere prefix and an empty name all miss. The table lookup
// and the real call are both tried, so the two cannot disagree on what counts as a match.
TEST_F(Dispatch, NamesMatchExactly) {
    EXPECT_TRUE(commands::find_command("open_url"));
    for (std::string_view name : {"Open_url", "open_url ", "open", "admin_list_modpacks", ""}) {
        EXPECT_FALSE(commands::find_command(name)) << name;
        EXPECT_FALSE(call(std::string(name)).handled);
    }
}

TEST_F(Dispatch, ArgumentReadingRejections) {
    // Values are not converted: the text "380" is no number, 2.5 is no integer.
    // 9223372036854775808 is 2^63, one above the largest signed 64-bit value, and 256 is one above
    // the largest byte. In `chat_list_messages` the first key is valid, so the error must name the
    // second, `limit`.
    struct Case {
        std::string command;
        Json args;
        std::string expected_prefix;
    } cases[] = {
        {"launch_instance", Json::object(),
         "invalid args `packId` for command `launch_instance`: command launch_instance missing required key "
         "packId"},
        {"resize_window",
         {{"width", "380"}, {"height", 420}, {"center", true}},
         "invalid args `width` for command `resize_window`: "},
        {"chat_list_messages",
         {{"conversationId", 5}, {"limit", -1}},
         "invalid args `limit` for command `chat_list_messages`: "},
        {"friends_accept_request",
         {{"requestId", 2.5}},
         "invalid args `requestId` for command `friends_accept_request`: "},
        {"friends_accept_request",
         {{"requestId", 9223372036854775808ull}},
         "invalid args `requestId` for command `friends_accept_request`: "},
        {"auth_upload_cape", {{"bytes", {256}}}, "invalid args `bytes` for command `auth_upload_cape`: "},
        {"auth_upload_cape", {{"bytes", {-1}}}, "invalid args `bytes` for command `auth_upload_cape`: "},
        {"store_checkout",
         {{"packageId", "123"}, {"requestId", "r"}},
         "invalid args `packageId` for command `store_checkout`: "},
        {"player_update_nick_color",
         {{"payload", {{"nickColor", 5}}}},
         "invalid args `payload` for command `player_update_nick_color`: "},
        {"save_settings",
         {{"settings", {{"nick", nullptr}}}},
         "invalid args `settings` for command `save_settings`: "},
    };
    for (const auto& c : cases) {
        DispatchReply r = call(c.command, c.args);
        ASSERT_TRUE(r.handled);
        EXPECT_FALSE(r.ok) << c.command;
        ASSERT_TRUE(r.value.is_string()) << r.value.dump();
        EXPECT_TRUE(r.value.get<std::string>().starts_with(c.expected_prefix)) << r.value.get<std::string>();
        // An expected text that ends in ": " is only the start of the message, and some cause must
        // follow it. The other row, for the missing `packId`, gives the full message and is
        // compared whole.
        if (c.expected_prefix.ends_with(": ")) {
            EXPECT_GT(r.value.get<std::string>().size(), c.expected_prefix.size()) << "the cause is missing";
        } else {
            EXPECT_EQ(r.value, c.expected_prefix);
        }
    }
    EXPECT_EQ(shell_.main().width, 380);  // the refused resize did not touch the window
}

// Raw bytes have no keys to look up, so the refusal names the key that was wanted, `packId`, and
// says which payload came instead.
TEST_F(Dispatch, BytesPayloadIsRefusedForEveryKey) {
    DispatchReply r = send("launch_instance", std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(r.value,
              "invalid args `packId` for command `launch_instance`: command launch_instance expected a value "
              "for key packId but the IPC call used a bytes payload");
}

// One reader kind as an optional argument: an absent key and a null both read as an empty optional;
// the same kind required and absent is refused. Answers the types the kind's readers give.
template <class T>
std::set<std::type_index> check_optional_kind(const char* kind) {
    using commands::CommandSpec;
    // The row is made by hand and passed straight to `read_args`, so the name need not be in the
    // table. No body runs and nothing is answered, which is why the calls carry a null responder.
    const CommandSpec optional{"probe_command", commands::Kind::Task, {commands::opt<T>("value")}};
    for (const Json& args : {Json::object(), Json{{"value", nullptr}}}) {
        auto read =
            commands::read_args(optional, platform::CommandCall{"probe_command", args, nullptr, "main"});
        EXPECT_TRUE(read) << kind << ": " << read.error().render();
        if (!read)
            continue;
        // The pointer form of `any_cast` gives null on another type where the other form would
        // throw. A reader that stored a bare T, or nothing, therefore fails this check with the
        // kind's name. The slot must hold an empty optional even when the key was absent.
        const auto* value = std::any_cast<std::optional<T>>(&read->at(0));
        EXPECT_TRUE(value != nullptr && !value->has_value()) << kind << " " << args.dump();
    }
    const CommandSpec required{"probe_command", commands::Kind::Task, {commands::arg<T>("value")}};
    auto refused = commands::read_args(
        required, platform::CommandCall{"probe_command", Json::object(), nullptr, "main"});
    EXPECT_FALSE(refused) << kind;
    // There is no error to render if the read succeeded. The empty set also keeps this kind out of
    // the covered ones, so the rows that use it are reported as well.
    if (refused)
        return {};
    EXPECT_EQ(
        refused.error().render(),
        "invalid args `value` for command `probe_command`: command probe_command missing required key value")
        << kind;
    // Rows may take a kind as required or as optional, and the two are different types, so both
    // are given back.
    return {typeid(T), typeid(std::optional<T>)};
}

TEST_F(Dispatch, MissingOptionalArgumentAnswersForEveryKind) {
    // Gathers the types of all kinds checked below, and each argument in the table must then be
    // among them. A row with a new argument type fails here until a line for its kind is added.
    std::set<std::type_index> covered;
    for (auto kinds : {check_optional_kind<std::string>("text"), check_optional_kind<bool>("bool"),
                       check_optional_kind<std::int64_t>("i64"), check_optional_kind<std::uint16_t>("u16"),
                       check_optional_kind<std::uint32_t>("u32"), check_optional_kind<double>("number"),
                       check_optional_kind<std::vector<std::int64_t>>("i64 list"),
                       check_optional_kind<std::vector<std::uint8_t>>("bytes"),
                       check_optional_kind<config::Settings>("settings"),
                       check_optional_kind<config::PackSettings>("pack settings"),
                       check_optional_kind<store::NickStyleUpdate>("nick colour update")})
        covered.insert(kinds.begin(), kinds.end());
    // Every kind a row uses is one of the kinds above.
    for (const auto& row : commands::command_table())
        for (const auto& arg : row.args)
            EXPECT_TRUE(covered.contains(*arg.type)) << row.name << " " << arg.key;

    // Commands with a body, each with its optional keys left out, answer.
    struct Case {
        std::string command;
        Json args;
        // Null here means that the command must succeed, whatever it returns. Any other value is
        // the exact answer wanted, such as the refusal text for a pack that is not installed.
        Json expected;
    } cases[] = {
        {"resize_window", {{"width", 900}, {"height", 700}, {"center", false}}, nullptr},
        {"auth_save_active_textures", Json::object(), nullptr},
        {"auth_save_active_textures", {{"skinPath", nullptr}, {"useLauncherDefaultSkin", nullptr}}, nullptr},
        {"list_pack_resources", {{"packId", "missing"}, {"kind", "mods"}}, "Serverpack não instalado."},
        {"open_config_editor_window", {{"packId", "missing"}, {"fileName", "a.toml"}}, nullptr},
    };
    for (const auto& c : cases) {
        DispatchReply r = call(c.command, c.args);
        ASSERT_TRUE(r.handled) << c.command;
        if (!c.expected.is_null())
            EXPECT_EQ(r.value, c.expected) << c.command << " " << c.args.dump();
        else
            EXPECT_TRUE(r.ok) << c.command << " " << c.args.dump() << " " << r.value.dump();
    }
}

TEST_F(Dispatch, BodyMustTakeTheArgumentsOfItsRow) {
    using commands::Answer;
    using commands::Invocation;
    // The row of `open_url` takes one required text. A body with no argument, with an optional
    // text or with an extra bool each differs from it and is refused when it is registered, before
    // any call could hand it the wrong values.
    EXPECT_THROW(commands::on_main("open_url", [](Invocation&) -> Answer { return Json(nullptr); }),
                 std::logic_error);
    EXPECT_THROW(
        commands::on_main("open_url",
                          [](Invocation&, std::optional<std::string>) -> Answer { return Json(nullptr); }),
        std::logic_error);
    EXPECT_THROW(
        commands::on_main("open_url", [](Invocation&, std::string, bool) -> Answer { return Json(nullptr); }),
        std::logic_error);
    EXPECT_THROW(commands::on_main("get_settings", [](Invocation&) -> Answer { return Json(nullptr); }),
                 std::logic_error);  // a task command
    // A name without a row has nothing to be checked against, so registering it throws too.
    EXPECT_THROW(commands::on_main("no_such_command", [](Invocation&) -> Answer { return Json(nullptr); }),
                 std::logic_error);
    // The refused registrations left the command's own body in place.
    DispatchReply opened = call("open_url", {{"url", "https://example.org/"}});
    EXPECT_TRUE(opened.ok) << opened.value.dump();
    EXPECT_EQ(shell_.opened(), std::vector<std::string>{"https://example.org/"});
}

TEST_F(Dispatch, ValidArgumentsReachTheCommandBodies) {
    // The values are unusual but valid for their types: negative ids and revisions, nulls in
    // optional keys, an empty payload and an empty list. A reader that is too strict would answer
    // with "invalid args" here.
    struct Case {
        std::string command;
        Json args;
    } cases[] = {
        {"store_checkout", {{"packageId", -1}, {"requestId", "r"}, {"cpfCnpj", nullptr}}},
        {"store_gift_send", {{"itemId", "i"}, {"recipientId", 2}, {"message", nullptr}}},
        {"store_gifts_list", Json::object()},
        {"rewards_claim", {{"campaignId", "c"}, {"expectedRevision", -3}, {"requestId", "r"}}},
        {"player_update_nick_color", {{"payload", Json::object()}}},
        {"chat_list_messages", {{"conversationId", 5}}},
        {"friends_accept_request", {{"requestId", -1}}},
        {"friends_add", {{"username", "ana"}, {"playerId", nullptr}}},
        {"chat_create_group", {{"name", "g"}, {"memberIds", Json::array()}}},
    };
    // Signed out, each body refuses on its own terms: what matters is that the reader let it run.
    for (const auto& c : cases) {
        DispatchReply r = call(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command;
        // (The rewards commands reject with an error object rather than a text.)
        const std::string said = r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
        EXPECT_FALSE(said.starts_with("invalid args")) << c.command << ": " << said;
    }
    // A null optional and an unknown key reach the launch's body, which refuses the pack it cannot
    // find on its own terms.
    DispatchReply launch = call("launch_instance", {{"packId", "p"}, {"skipSync", nullptr}, {"extra", 1}});
    EXPECT_FALSE(launch.ok);
    EXPECT_FALSE(launch.value.get<std::string>().starts_with("invalid args")) << launch.value;
    // This text would also pass the two checks above, being a refusal that does not start with
    // "invalid args", so it is ruled out by name.
    EXPECT_NE(launch.value, "Comando indisponível: launch_instance");
}

TEST_F(Dispatch, SmallShellCommands) {
    EXPECT_EQ(call("get_build_profile").value, "client");
    EXPECT_EQ(call("launcher_update_auto_install_allowed").value, true);
    // An argument the command does not know is ignored, not refused.
    EXPECT_EQ(call("get_app_version", {{"unrelated", 1}}).value, "2.0.11");
    DispatchReply devtools = call("toggle_devtools");
    EXPECT_FALSE(devtools.ok);
    EXPECT_EQ(devtools.value, "DevTools não disponível neste build.");
    // The two commands differ in their answer: this one gives the list, empty here, while the
    // check gives null.
    EXPECT_EQ(call("get_pack_updates").value, Json::array());
    EXPECT_EQ(call("check_pack_updates").value, nullptr);
    DispatchReply textures = call("auth_get_active_textures");
    // Comparing the dumped text also fixes the order of the keys, which is not alphabetical: skin
    // comes before cape.
    EXPECT_EQ(textures.value.dump(),
              R"({"active_skin_path":null,"active_cape_path":null,"use_launcher_default_skin":false})");
    // That body answered from the blocking pool, and the close's wait sees it end.
    EXPECT_TRUE(commands::wait_main_blocking_work(std::chrono::seconds(20)));
}

TEST_F(Dispatch, WindowCommandsActOnTheCallingWindow) {
    // A reference to the fake's window, so the fields read below show the effect of each command
    // just sent.
    auto& w = shell_.main();
    EXPECT_TRUE(
        call("resize_window", {{"width", 1280}, {"height", 800}, {"center", true}, {"resizable", true}}).ok);
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 800);
    // The smallest size fits the lesser of the requested size and 960 x 600. Asking for 1280 x 800
    // gives 960 x 600, and 460 x 720 below gives 460 x 600, so a small window never has a minimum
    // larger than itself.
    EXPECT_EQ(w.min_width, 960);
    EXPECT_EQ(w.min_height, 600);
    EXPECT_TRUE(w.centered);
    call("resize_window",
         {{"width", 460}, {"height", 720}, {"center", false}, {"resizable", false}, {"maximizable", false}});
    EXPECT_EQ(w.min_width, 460);
    EXPECT_EQ(w.min_height, 600);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.maximizable);

    // The command is a toggle: this call maximises and the next one restores. In between, a resize
    // is sent to show that it leaves the size alone.
    call("maximize_window");
    EXPECT_TRUE(w.maximized);
    call("resize_window", {{"width", 380}, {"height", 360}, {"center", true}});
    EXPECT_EQ(w.width, 460);  // a maximised window keeps its size
    call("maximize_window");
    EXPECT_FALSE(w.maximized);

    // The window frame follows the full-screen state in this toggle: decorated after the first
    // call, undecorated after the second.
    call("toggle_fullscreen");
    EXPECT_TRUE(w.fullscreen && w.decorated);
    call("toggle_fullscreen");
    EXPECT_FALSE(w.fullscreen || w.decorated);
    call("minimize_window");
    EXPECT_TRUE(w.minimized);
    call("hide_window");
    EXPECT_FALSE(w.visible);
    call("close_window");
    EXPECT_TRUE(w.close_requested);
}

// The sign-out's resize of a maximised window: a state that may not be maximised restores the
// window and then sizes and centres it; any other keeps the maximised window as it is.
TEST_F(Dispatch, ResizeOfAMaximisedWindowLeavesItOnlyForAStateThatCannotBeMaximised) {
    // `width` and `height` are what the window must have after the second resize: the 460 x 720
    // asked for if it was restored, or the earlier 1280 x 800 if it stayed maximised.
    struct Case {
        const char* what;
        std::optional<bool> maximizable;
        bool still_maximized;
        double width, height;
    } cases[] = {
        {"not maximizable (signed out)", false, false, 460, 720},
        {"maximizable (signed in)", true, true, 1280, 800},
        {"flag not given", std::nullopt, true, 1280, 800},
    };
    auto& w = shell_.main();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the window into the same known state for each row, and allows maximising again
        // after the row that forbade it.
        call(
            "resize_window",
            {{"width", 1280}, {"height", 800}, {"center", true}, {"resizable", true}, {"maximizable", true}});
        call("maximize_window");
        ASSERT_TRUE(w.maximized);
        // The resize above has centred the window, so the flag is cleared here; if it is true
        // later, the second resize must have set it.
        w.centered = false;
        Json args{{"width", 460}, {"height", 720}, {"center", true}, {"resizable", false}};
        // With no value the key is left out altogether, which tests an absent flag and not a null
        // one.
        if (c.maximizable)
            args["maximizable"] = *c.maximizable;
        EXPECT_EQ(call("resize_window", args).value, nullptr);
        EXPECT_EQ(w.maximized, c.still_maximized);
        EXPECT_EQ(w.width, c.width);
        EXPECT_EQ(w.height, c.height);
        EXPECT_EQ(w.centered, !c.still_maximized);
        // The minimum size and the resizable flag are applied in every row, even where the window
        // stays maximised and keeps its size.
        EXPECT_EQ(w.min_width, 460);
        EXPECT_FALSE(w.resizable);
        // An omitted flag ends as true, the same as when it is given as true.
        EXPECT_EQ(w.maximizable, c.maximizable.value_or(true));
        // `maximize_window` is a toggle, so it may be sent only while the window is maximised. In
        // the first row the resize has already restored it, and a call there would maximise it
        // again.
        if (w.maximized)
            call("maximize_window");
    }
}

TEST_F(Dispatch, PackSettingsCommandsNeedAnInstalledPack) {
    // `pack` is a good id with no folder yet; the others are a parent step, a path with a slash
    // and an empty id. All get the same refusal as a pack that is not there.
    for (std::string_view id : {"pack", "..", "a/b", ""}) {
        EXPECT_EQ(call("get_pack_settings", {{"packId", id}}).value, "Serverpack não instalado.") << id;
        EXPECT_EQ(call("reset_pack_settings", {{"packId", id}}).value, "Serverpack não instalado.") << id;
    }
    const auto folder = home_.data() / "instances" / "pack";
    std::filesystem::create_directories(folder);
    // An instance file with an empty object is enough for the pack to count as installed from here
    // on.
    std::ofstream(folder / "instance.json") << "{}";

    DispatchReply defaults = call("get_pack_settings", {{"packId", "pack"}});
    ASSERT_TRUE(defaults.ok) << defaults.value.dump();
    EXPECT_EQ(defaults.value.size(), 22u);
    EXPECT_EQ(defaults.value["window_width"], 854);
    // Reading the defaults must not write them: the settings file comes into being only when
    // something is saved.
    EXPECT_FALSE(std::filesystem::exists(folder / "pack_settings.json"));

    // Only one of the 22 members is sent. The read after it shows that member changed, with
    // `auto_close_console` at its default of true.
    DispatchReply saved = call("save_pack_settings", {{"packId", "pack"}, {"settings", {{"override_memory", true}}}});
    EXPECT_EQ(saved.value, true);
    DispatchReply read = call("get_pack_settings", {{"packId", "pack"}});
    EXPECT_EQ(read.value["override_memory"], true);
    EXPECT_EQ(read.value["auto_close_console"], true);

    DispatchReply reset = call("reset_pack_settings", {{"packId", "pack"}});
    // The reset answers with the same values as the very first read, and goes back to having no
    // settings file instead of writing the defaults into one.
    EXPECT_EQ(reset.value, defaults.value);
    EXPECT_FALSE(std::filesystem::exists(folder / "pack_settings.json"));
}

TEST_F(Dispatch, SaveSettingsStoresExactlyWhatItIsGiven) {
    // `nick_uuid` is not sent, so the value read back below must have been worked out from the
    // name "Ana". The unknown member `extra` does not make the save fail, but it does not come
    // back either.
    EXPECT_EQ(call("save_settings", {{"settings", {{"nick", "Ana"}, {"extra", 1}}}}).value, true);
    DispatchReply loaded = call("get_settings");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.value["nick"], "Ana");
    EXPECT_EQ(loaded.value["nick_uuid"], config::derive_nick_uuid("Ana"));  // derived again at the load
    EXPECT_FALSE(loaded.value.contains("extra"));
}

TEST_F(Dispatch, OpenFolderOnlyOpensExistingFolders) {
    // `/bin/true` only reports success, so the test can see a folder being opened without starting
    // a file manager.
    test::EnvVar opener("VTX_OPENER", "/bin/true");
    EXPECT_EQ(call("open_folder", {{"path", (home_.path() / "missing").string()}}).value,
              "Pasta não encontrada: " + (home_.path() / "missing").string());
    EXPECT_EQ(call("open_folder", {{"path", home_.path().string()}}).value, true);
    // A backslash in a pack id gets the same refusal as a pack that is not installed.
    EXPECT_EQ(call("open_pack_folder", {{"packId", "..\\x"}}).value, "Serverpack não instalado.");
}

TEST_F(Dispatch, DismissAlwaysEmitsTheList) {
    EXPECT_EQ(call("dismiss_pack_update", {{"packId", "p"}, {"updateKey", "k"}}).value, nullptr);
    auto events = shell_.events();
    // Exactly one event is wanted, even though the list it carries is empty. The assertion also
    // stops the test before the first element is read from an empty list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "pack_updates_changed");
    EXPECT_EQ(events[0].payload, Json::array());
}

}  // namespace
}  // namespace vtx
