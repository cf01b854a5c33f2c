/*
 * Pins how settings.json and pack_settings.json are loaded, saved and cleaned up after interrupted
 * saves. Settings::load() can also write: it creates a missing file with the defaults, and it
 * derives an absent or null nick_uuid from the nick and stores it. PackSettings::load() gives
 * defaults for a missing file and creates nothing. A file that cannot be read or parsed is an
 * error and keeps its bytes. The cases that touch files make their own TempHome, so they share no
 * state on disk.
 */
#include "config/settings.hpp"

#include <barrier>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support/bounded_call.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;
using config::PackSettings;
using config::Settings;

using test::slurp;

using test::put;

// The exact bytes of a new file: member order, two-space indent and no newline at the end.
// nick_uuid is null because the load that creates the file does not derive it yet.
constexpr std::string_view kDefaultFile = R"({
  "manifest_url": "",
  "nick": "Player",
  "nick_uuid": null,
  "min_memory_mb": 1024,
  "max_memory_mb": 4608,
  "java_path": null,
  "extra_jvm_args": [],
  "extra_game_args": [],
  "instances_dir_override": null,
  "last_played": null,
  "schema_version": 1,
  "features": {}
})";

TEST(Settings, NickUuidDerivation) {
    EXPECT_EQ(config::derive_nick_uuid("Player"), "636da1d3-5e80-3b00-aae0-fcd8333f9234");
    auto id = config::derive_nick_uuid("Jogadora_çã");
    EXPECT_EQ(id.size(), 36u);
    // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, the UUID version.
    // Version 3 is name-based, so the same nick gives the same id on every run.
    EXPECT_EQ(id[14], '3');
}

TEST(Settings, FirstLoadWritesDefaultsThenTheIdIsDerived) {
    test::TempHome home;
    auto first = Settings::load();
    ASSERT_TRUE(first) << first.error().render();
    EXPECT_EQ(*first, Settings{});
    EXPECT_EQ(slurp(home.data() / "settings.json"), kDefaultFile);

    // This load finds the null written by the first one, derives the id from "Player" and saves it
    // back.
    auto second = Settings::load();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->nick_uuid, "636da1d3-5e80-3b00-aae0-fcd8333f9234");
    EXPECT_NE(
        slurp(home.data() / "settings.json").find(R"("nick_uuid": "636da1d3-5e80-3b00-aae0-fcd8333f9234")"),
        std::string::npos);
}

TEST(Settings, FileFormatWithListsAndFeatures) {
    test::TempHome home;
    Settings s;
    s.nick_uuid = "";
    s.java_path = "/usr/bin/java";
    s.extra_jvm_args = {"-Xss2m", "-Dx=\"y\""};
    s.features = {{"beta", true}};
    ASSERT_TRUE(s.save());
    // An empty list stays on one line as [], while a filled one takes a line per item. Quotes
    // inside an argument are escaped.
    EXPECT_EQ(slurp(home.data() / "settings.json"), R"({
  "manifest_url": "",
  "nick": "Player",
  "nick_uuid": "",
  "min_memory_mb": 1024,
  "max_memory_mb": 4608,
  "java_path": "/usr/bin/java",
  "extra_jvm_args": [
    "-Xss2m",
    "-Dx=\"y\""
  ],
  "extra_game_args": [],
  "instances_dir_override": null,
  "last_played": null,
  "schema_version": 1,
  "features": {
    "beta": true
  }
})");
    // An empty id is kept as it is: only an absent one is derived.
    auto loaded = Settings::load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, s);
}

TEST(Settings, LenientReadingKeepsWhatTheFileSays) {
    test::TempHome home;
    const fs::path file = home.data() / "settings.json";
    put(file, R"({"unknown": 1, "nick": "Ana", "nick_uuid": "kept", "java_path": null})");
    auto s = Settings::load();
    ASSERT_TRUE(s) << s.error().render();
    EXPECT_EQ(s->nick, "Ana");
    EXPECT_EQ(s->nick_uuid, "kept");
    EXPECT_FALSE(s->java_path);
    // Nothing was derived, so nothing was saved: the unknown member is still there until a save.
    EXPECT_NE(slurp(file).find("unknown"), std::string::npos);
    // save() writes the members that Settings knows, so the unknown one is lost at this point.
    ASSERT_TRUE(s->save());
    EXPECT_EQ(slurp(file).find("unknown"), std::string::npos);

    // An empty object is a valid file: members take their defaults, and the missing id is derived
    // from the default nick. The write-back then stores the complete record, which is why
    // "features" appears.
    put(file, "{}");
    auto d = Settings::load();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->nick_uuid, "636da1d3-5e80-3b00-aae0-fcd8333f9234");
    EXPECT_NE(slurp(file).find("\"features\": {}"), std::string::npos);
}

TEST(Settings, InvalidFilesFailAndStayUntouched) {
    struct Case {
        std::string text;
        // Shows the stage that failed: "Ler " for bytes that are not valid UTF-8, "Parse " for
        // text that is refused as JSON or as a value. 4294967296 is 2^32, one more than an
        // unsigned 32-bit number holds. A UTF-8 byte order mark is refused here, although
        // config.json may have one.
        std::string prefix;
    } cases[] = {
        {R"({"nick": null})", "Parse "},
        {R"({"min_memory_mb": -1})", "Parse "},
        {R"({"min_memory_mb": 1.5})", "Parse "},
        {R"({"max_memory_mb": 4294967296})", "Parse "},
        {R"({"nick": "a", "nick": "b"})", "Parse "},
        {"\xEF\xBB\xBF{}", "Parse "},
        {"{} {}", "Parse "},
        {"{\"nick\": \"\xff\"}", "Ler "},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        const fs::path file = home.data() / "settings.json";
        put(file, c.text);
        auto s = Settings::load();
        ASSERT_FALSE(s) << c.text;
        EXPECT_TRUE(s.error().render().starts_with(c.prefix + file.string() + ": ")) << s.error().render();
        // A refused file is not replaced by defaults, so the user's text can still be repaired by
        // hand.
        EXPECT_EQ(slurp(file), c.text);
    }
}

TEST(Settings, UnwritableDataFolderFailsWithItsText) {
    test::TempHome home;
    // A regular file at the folder's own path makes creating the folder fail, whatever rights the
    // test runs with.
    put(home.data(), "a file where the data folder should be");
    auto s = Settings::load();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().render().starts_with("Criar " + home.data().string() + ": ")) << s.error().render();
}

// A FIFO or a device in place of a settings file is the read error at once, and stays as it was.
TEST(Settings, FifoOrDeviceIsAReadErrorWithoutHanging) {
    enum class Kind { fifo, zero };
    enum class File { settings, pack_settings };
    for (File file : {File::settings, File::pack_settings}) {
        for (Kind kind : {Kind::fifo, Kind::zero}) {
            test::TempHome home;
            const fs::path path = file == File::settings
                                      ? home.data() / "settings.json"
                                      : home.data() / "instances" / "pack" / "pack_settings.json";
            fs::create_directories(path.parent_path());
            if (kind == Kind::fifo) {
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            } else {
                fs::create_symlink("/dev/zero", path);
            }
            // Both loaders are reduced to one string, so a load, an error and a hang (no value at
            // all) can be told apart.
            auto loaded = test::call_within([file]() -> std::string {
                if (file == File::settings) {
                    auto s = Settings::load();
                    return s ? "loaded" : s.error().render();
                }
                auto p = PackSettings::load("pack");
                return p ? "loaded" : p.error().render();
            });
            ASSERT_TRUE(loaded) << path << " hung";
            EXPECT_EQ(*loaded, "Ler " + path.string() + ": not a regular file");
            const auto type = fs::symlink_status(path).type();
            // symlink_status() does not follow links, so this checks that the link itself is still
            // there and was not replaced by a regular file.
            EXPECT_EQ(type, kind == Kind::fifo ? fs::file_type::fifo : fs::file_type::symlink);
        }
    }
}

// The derivation's write-back must never undo a save that landed after the file was read.
TEST(Settings, DerivationNeverUndoesAConcurrentSave) {
    test::TempHome home;
    const fs::path file = home.data() / "settings.json";
    // One round may miss the overlap between reading and writing back, so the race is run many
    // times.
    constexpr int kRounds = 200;
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Both orders must end with the saved record. If the save lands first, the load finds
        // "saved-id" and writes nothing. If the load reads "Derived" first, its write-back must
        // not replace a save that came in between.
        put(file, R"({"nick": "Derived"})");  // no nick_uuid: the load derives and writes back
        Settings saved;
        saved.nick = fmt::format("Saved{}", round);
        saved.nick_uuid = "saved-id";  // a load that reads the saved record has nothing to derive
        // Releases both threads together, so that the load and the save are likely to overlap.
        std::barrier start(2);
        std::thread loader([&] {
            start.arrive_and_wait();
            auto loaded = Settings::load();
            EXPECT_TRUE(loaded) << loaded.error().render();
        });
        start.arrive_and_wait();
        ASSERT_TRUE(saved.save());
        loader.join();
        // Compares the complete text, so a mixture of the two records counts as lost too.
        if (slurp(file) != config::settings_file_text(saved))
            ++lost;
    }
    EXPECT_EQ(lost, 0) << "saves lost in " << kRounds << " rounds";
}

TEST(Settings, InterruptedSavesAreRemoved) {
    test::TempHome home;
    // Yields a process id that belongs to no running process. waitpid() is needed because an
    // exited child keeps its id until it is reaped, and _exit() keeps the child from running the
    // test program's exit handlers.
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    // A temporary save is named after its target, the process that writes it and a number: a dot,
    // "settings.json", the process id, "-0" and ".tmp".
    const fs::path left[] = {
        home.data() / fmt::format(".settings.json.{}-0.tmp", dead),
        home.data() / "instances" / "pack" / fmt::format(".pack_settings.json.{}-4.tmp", dead),
    };
    for (const auto& path : left)
        put(path, "{\"nick\": ");
    put(home.data() / "settings.json", "{}");

    // Counts the removed files, one per folder here; the finished settings.json is not among them.
    EXPECT_EQ(config::remove_interrupted_saves(), 2u);
    for (const auto& path : left)
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(slurp(home.data() / "settings.json"), "{}");
}

TEST(Settings, InterruptedSavesAreRemovedInEveryFolderThatIsSavedInto) {
    test::TempHome home;
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const fs::path data = home.data();
    const fs::path game = data / "instances" / "pack" / ".minecraft";
    // Each folder with the file a save there replaces.
    const std::pair<fs::path, std::string_view> saves[] = {
        {data, "yggdrasil_live.json"},
        {data / "auth", "session.json"},
        {data / "bin", "authlib-injector.jar"},
        {data / "skins", "Ana.png"},
        {data / "skins" / "Ana", "minha.png"},
        {data / "capes" / "Ana", "capa.png"},
        {data / "instances" / "skins", "Ana_cape.png"},
        {data / "instances" / "pack", "instance.json"},
        {game, "options.txt"},
        {game / "skins", "Ana.png"},
        {game / "config", "mod.toml"},
        {game / "config" / "deep" / "er", "client.json"},
        {data / "internal" / "versions", "1.20.1.json"},
        {data / "internal" / "assets" / "indexes", "5.json"},
    };
    // With a dead id of 4242, auth/.session.json.4242-7.tmp goes into left, while
    // auth/session.json and the temporary file carrying this process's own id go into kept.
    std::vector<fs::path> left;
    std::vector<fs::path> kept;
    for (const auto& [folder, name] : saves) {
        left.push_back(folder / fmt::format(".{}.{}-7.tmp", name, dead));
        put(left.back(), "{\"access_token\": ");
        kept.push_back(folder / name);
        put(kept.back(), "{}");
        // A save of this running process is still being written.
        kept.push_back(folder / fmt::format(".{}.{}-8.tmp", name, ::getpid()));
        put(kept.back(), "{");
    }

    // The 14 folders hold one leftover each, so the count must be 14. A larger count would mean
    // that one of the 28 kept files was taken as well.
    EXPECT_EQ(config::remove_interrupted_saves(), left.size());
    for (const auto& path : left)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(PackSettings, DefaultsWithoutAFileAndNothingWritten) {
    test::TempHome home;
    auto s = PackSettings::load("pack");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, PackSettings{});
    EXPECT_TRUE(s->show_console_on_error && s->auto_close_console);
    // Loading a pack without settings must leave no file behind, unlike Settings::load().
    EXPECT_FALSE(fs::exists(home.data() / "instances" / "pack" / "pack_settings.json"));
}

TEST(PackSettings, SaveLoadResetRoundTrip) {
    test::TempHome home;
    const fs::path file = home.data() / "instances" / "pack" / "pack_settings.json";
    // Members absent from the file take their defaults, so the result equals a default record with
    // these two changed.
    put(file, R"({"override_memory": true, "max_memory_mb": 9216})");
    auto partial = PackSettings::load("pack");
    ASSERT_TRUE(partial);
    PackSettings expected;
    expected.override_memory = true;
    expected.max_memory_mb = 9216;
    EXPECT_EQ(*partial, expected);

    expected.join_server_address = "mc.example.net";
    ASSERT_TRUE(expected.save("pack"));
    std::string text = slurp(file);
    // The first and last members fix the ends of the layout; like settings.json, the file has no
    // final newline.
    EXPECT_TRUE(text.starts_with("{\n  \"override_java_location\": false,\n"));
    EXPECT_TRUE(text.ends_with("\"join_server_address\": \"mc.example.net\"\n}"));
    EXPECT_EQ(*PackSettings::load("pack"), expected);

    put(file, "not json");
    auto broken = PackSettings::load("pack");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().render().starts_with("Parse " + file.string() + ": "));
    // reset() deletes the file without needing to parse it, so it works on a broken one. Calling
    // it again with no file present still succeeds.
    ASSERT_TRUE(PackSettings::reset("pack"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(PackSettings::reset("pack"));
}

}  // namespace
}  // namespace vtx
