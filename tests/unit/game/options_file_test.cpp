/*
 * Checks the edits made to the game's options.txt before a launch, from single lines and list
 * values up to whole files in a scratch game folder. The zips in resourcepacks and the list
 * already in the file decide the new resource pack line, while LaunchOptions and the screen size
 * decide the window lines. rewrite_options_file applies both, packs first, and does so for old
 * game versions alone. A written file has "\n" line ends, so a surviving "\r\n" shows that nothing
 * was written.
 */
#include "game/options_file.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace vtx::game {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Replaces the first line with that key and leaves later duplicates alone; without a match the
// line is added at the end.
TEST(OptionsFile, SetOptionLine) {
    Lines lines{"fullscreen:true", "fov:70", "fullscreen:true"};
    set_option_line(lines, "fullscreen", "false");
    EXPECT_EQ(lines, (Lines{"fullscreen:false", "fov:70", "fullscreen:true"}));
    Lines empty;
    set_option_line(empty, "fullscreen", "false");
    EXPECT_EQ(empty, Lines{"fullscreen:false"});
    // The key has to match in full and in letter case, so neither of these lines counts as
    // "fullscreen".
    Lines similar{"fullscreenMode:1", "Fullscreen:true"};
    set_option_line(similar, "fullscreen", "false");
    EXPECT_EQ(similar, (Lines{"fullscreenMode:1", "Fullscreen:true", "fullscreen:false"}));
}

TEST(OptionsFile, NamesClassesAndLists) {
    EXPECT_EQ(classify_resource_pack("Modernity-GTNH-1.2.zip"), ResourcePackClass::modernity);
    // This name also begins with "modernity-gtnh-", so the UI pack must be told apart from the
    // plain one.
    EXPECT_EQ(classify_resource_pack("MODERNITY-GTNH-UI-1.0.zip"), ResourcePackClass::modernity_ui);
    EXPECT_EQ(classify_resource_pack("VTX.zip"), ResourcePackClass::vtx);
    // For this class the whole name counts, not its beginning.
    EXPECT_EQ(classify_resource_pack("vtx.zip.zip"), ResourcePackClass::other);
    EXPECT_EQ(classify_resource_pack(""), ResourcePackClass::other);

    EXPECT_TRUE(compare_names_ignore_case("a.zip", "B.zip"));
    EXPECT_TRUE(compare_names_ignore_case("ab", "ABC"));
    // Names that differ in case alone are equal, and a sort order has to answer false for equal
    // items.
    EXPECT_FALSE(compare_names_ignore_case("AB", "ab"));

    struct Split {
        std::string inner;
        Lines names;
    } splits[] = {
        {R"("a.zip","b.zip")", {"a.zip", "b.zip"}},
        {R"( "a.zip" , b.zip ,, "" )", {"a.zip", "b.zip"}},
        {R"(" a.zip")", {" a.zip"}},
        {R"(""a.zip"")", {"a.zip"}},
        {R"("a"b.zip","c.zip")", {"a\"b.zip", "c.zip"}},  // a bare quote written by an old release
        {R"("x\"y,z.zip","w\\v.zip","\u00e9.zip")", {"x\"y,z.zip", "w\\v.zip", "\xC3\xA9.zip"}},
        {"", {}},
    };
    for (const auto& s : splits)
        EXPECT_EQ(split_resource_pack_list(s.inner), s.names) << s.inner;

    // What is written reads back the same, whatever the names hold.
    const Lines awkward{"plain.zip",       "quo\"te.zip",   "com,ma.zip",
                        "back\\slash.zip", "new\nline.zip", "[br]].zip"};
    const std::string value = resource_pack_list_value(awkward);
    // The file is read line by line, so a raw line break inside a name would cut the list in two.
    EXPECT_EQ(value.find('\n'), std::string::npos);
    EXPECT_EQ(resource_pack_list_value(Lines{"a.zip", "b.zip"}), R"(["a.zip","b.zip"])");
    // The written value includes its brackets, and the splitter expects them gone.
    EXPECT_EQ(split_resource_pack_list(std::string_view(value).substr(1, value.size() - 2)), awkward);

    const Lines installed{"b.zip", "Modernity-GTNH-2.zip", "modernity-gtnh-1.zip", "A.zip"};
    // Of two packs in one class the first by name is taken, not the first in the installed list,
    // where version 2 comes earlier.
    EXPECT_EQ(resource_packs_of_class(installed, ResourcePackClass::modernity), "modernity-gtnh-1.zip");
    EXPECT_EQ(resource_packs_of_class(installed, ResourcePackClass::vtx), std::nullopt);
    // Packs of a known class are left out, as are the names in the second list whatever their
    // case: "B.ZIP" removes b.zip and A.zip remains.
    EXPECT_EQ(other_resource_packs(installed, Lines{"B.ZIP"}), Lines{"A.zip"});
}

class ResourcePackOrder : public ::testing::Test {
  protected:
    // Creates the game folder as well. The files are not real archives, because just their names
    // matter.
    void install(const Lines& names) {
        fs::create_directories(game_ / "resourcepacks");
        for (const auto& n : names)
            std::ofstream(game_ / "resourcepacks" / n) << "zip";
    }
    // Binary mode keeps "\r\n" exactly as the test wrote it.
    void options(const std::string& text) { std::ofstream(game_ / "options.txt", std::ios::binary) << text; }
    [[nodiscard]] std::string options() const {
        return atomic_file::read_file(game_ / "options.txt").value_or("<none>");
    }

    // Must stay above game_, whose initializer uses it.
    test::ScratchDir dir_;
    fs::path game_ = dir_ / ".minecraft";
};

TEST_F(ResourcePackOrder, TheCasesOfTheRewrite) {
    // The full list puts modernity, modernity UI and VTX first and the rest by name ignoring case,
    // so A.zip lands before b.zip although it is installed after it here.
    const Lines all{"Modernity-GTNH-1.2.zip", "modernity-gtnh-ui-1.0.zip", "VTX.zip", "b.zip", "A.zip"};
    // An existing list is filtered, not extended: packs that are installed but not listed stay
    // out. A listed class pack that is gone gives way to the installed one of its class, as 2.0
    // does to 1.2. If no listed name can be kept or replaced, the file is left alone; an empty or
    // missing list gets the full one.
    struct Case {
        std::string name;
        Lines installed;
        std::optional<std::string> before;  // none: no options.txt
        std::string after;                  // "<none>": still no file
    } cases[] = {
        {"no file: the full list", all, std::nullopt,
         "resourcePacks:[\"Modernity-GTNH-1.2.zip\",\"modernity-gtnh-ui-1.0.zip\",\"VTX.zip\",\"A.zip\",\"b."
         "zip\"]\n"},
        {"current list: only what is installed, in place", all,
         "fov:70\r\nresourcePacks:[\"b.zip\",\"old.zip\"]\r\nlang:pt_BR",
         "fov:70\nresourcePacks:[\"b.zip\"]\nlang:pt_BR\n"},
        {"two packs of one class: the first stays",
         {"modernity-gtnh-1.zip", "modernity-gtnh-2.zip"},
         "resourcePacks:[\"modernity-gtnh-2.zip\",\"modernity-gtnh-1.zip\"]\n",
         "resourcePacks:[\"modernity-gtnh-2.zip\"]\n"},
        {"missing class pack replaced by the installed one",
         {"modernity-gtnh-1.2.zip"},
         "resourcePacks:[\"modernity-gtnh-2.0.zip\"]\n",
         "resourcePacks:[\"modernity-gtnh-1.2.zip\"]\n"},
        {"letter case alone: no write",
         {"b.zip"},
         "resourcePacks:[\"B.ZIP\"]\r\n",
         "resourcePacks:[\"B.ZIP\"]\r\n"},
        {"empty brackets: the full list",
         {"b.zip", "a.zip"},
         "resourcePacks:[]\nx:1\n",
         "resourcePacks:[\"a.zip\",\"b.zip\"]\nx:1\n"},
        {"no brackets: the full list", {"a.zip"}, "resourcePacks:\n", "resourcePacks:[\"a.zip\"]\n"},
        {"no zips: not touched", {"a.rar", "zip", ".zip"}, std::nullopt, "<none>"},
        {"nothing installed: not touched", {}, "resourcePacks:[\"a.zip\"]\n", "resourcePacks:[\"a.zip\"]\n"},
        {"only old names: no write",
         {"a.zip"},
         "resourcePacks:[\"gone.zip\"]\n",
         "resourcePacks:[\"gone.zip\"]\n"},
        // A name with a quote or a comma is escaped and cannot break the list.
        {"awkward names",
         {"say \"hi\".zip", "one,two.zip"},
         std::nullopt,
         "resourcePacks:[\"one,two.zip\",\"say \\\"hi\\\".zip\"]\n"},
        {"awkward names read back: no write",
         {"say \"hi\".zip", "one,two.zip"},
         "resourcePacks:[\"say \\\"hi\\\".zip\",\"one,two.zip\"]\n",
         "resourcePacks:[\"say \\\"hi\\\".zip\",\"one,two.zip\"]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Each case starts from an empty game folder, or the options.txt of the previous one would
        // leak into cases that expect none.
        fs::remove_all(game_, ec);
        fs::create_directories(game_);
        // Runs for an empty list too, so "nothing installed" means an empty resourcepacks folder,
        // not a missing one.
        install(c.installed);
        if (c.before)
            options(*c.before);
        auto done = update_resource_pack_order(game_);
        ASSERT_TRUE(done) << done.error().render();
        EXPECT_EQ(options(), c.after);
    }
    // A folder in place of the file cannot be read: the step fails, the caller goes on.
    fs::remove_all(game_);
    install({"a.zip"});
    fs::create_directories(game_ / "options.txt");
    EXPECT_FALSE(update_resource_pack_order(game_));
}

TEST_F(ResourcePackOrder, WindowOptions) {
    LaunchOptions maximized;
    // custom_window is set by hand because resolve, which would derive it, is not involved;
    // without it the file is not touched.
    maximized.launch_maximized = maximized.custom_window = true;
    LaunchOptions sized;
    sized.window_width = 1280;
    sized.window_height = 720;
    sized.custom_window = true;
    // A maximized window takes the screen size, but at least 854x480 per side: 800x600 gives
    // 854x600, and no screen gives 854x480. A custom size ignores the screen.
    struct Case {
        std::string name;
        LaunchOptions options;
        std::optional<platform::ScreenSize> screen;
        std::string after;
    } cases[] = {
        {"maximized on 1366x768", maximized, platform::ScreenSize{1366, 768},
         "fullscreen:false\nfov:70\noverrideWidth:1366\noverrideHeight:768\n"},
        {"maximized on 800x600", maximized, platform::ScreenSize{800, 600},
         "fullscreen:false\nfov:70\noverrideWidth:854\noverrideHeight:600\n"},
        {"maximized without a screen", maximized, std::nullopt,
         "fullscreen:false\nfov:70\noverrideWidth:854\noverrideHeight:480\n"},
        {"custom size", sized, platform::ScreenSize{1920, 1080},
         "fullscreen:false\nfov:70\noverrideWidth:1280\noverrideHeight:720\n"},
        {"default window: untouched", LaunchOptions{}, platform::ScreenSize{1920, 1080},
         "fullscreen:true\r\nfov:70\r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(game_);
        // Starting with fullscreen on shows that a chosen window size turns it off in place, while
        // the missing override lines are added at the end.
        options("fullscreen:true\r\nfov:70\r\n");
        ASSERT_TRUE(apply_window_options(game_, c.options, c.screen));
        EXPECT_EQ(options(), c.after);  // "\r\n" comes back as "\n" once written
    }
    fs::remove(game_ / "options.txt");
    // A missing file is no error: it is created with just the window lines.
    ASSERT_TRUE(apply_window_options(game_, sized, std::nullopt));
    EXPECT_EQ(options(), "fullscreen:false\noverrideWidth:1280\noverrideHeight:720\n");
    fs::remove(game_ / "options.txt");
    // A folder under that name cannot be read as a file, so the call has to report failure.
    fs::create_directories(game_ / "options.txt");
    EXPECT_FALSE(apply_window_options(game_, sized, std::nullopt));
}

TEST_F(ResourcePackOrder, OnlyOldVersionsRewriteTheFile) {
    LaunchOptions sized;
    // The height is left at its default, which is why 480 is expected below.
    sized.window_width = 1000;
    sized.custom_window = true;
    // From 1.9 on, and for versions without a readable minor number, the call succeeds and writes
    // nothing. Minor numbers have to be compared as numbers: as text, "1.12.2" would sort before
    // "1.7".
    for (std::string_view v : {"1.12.2", "1.20.1", "1.", "", "1.9"}) {
        fs::remove_all(game_);
        install({"a.zip"});
        ASSERT_TRUE(rewrite_options_file(game_, v, sized, std::nullopt));
        EXPECT_EQ(options(), "<none>") << v;
        EXPECT_FALSE(rewrites_options_file(v));
    }
    for (std::string_view v : {"1.7.10", "1.8.9", "1.7"}) {
        fs::remove_all(game_);
        install({"a.zip"});
        ASSERT_TRUE(rewrite_options_file(game_, v, sized, std::nullopt));
        EXPECT_EQ(options(),
                  "resourcePacks:[\"a.zip\"]\nfullscreen:false\noverrideWidth:1000\noverrideHeight:480\n")
            << v;
        fs::remove_all(game_);
        install({"a.zip"});
        // With a default window the pack list is still written, but no window lines.
        ASSERT_TRUE(rewrite_options_file(game_, v, LaunchOptions{}, std::nullopt));
        EXPECT_EQ(options(), "resourcePacks:[\"a.zip\"]\n") << v;
    }
}

TEST(Screen, SizeOfTheDisplay) {
    {
        // The variable is unset for this block alone; the check of DISPLAY below needs the real
        // value back.
        test::EnvVar none("DISPLAY", std::nullopt);
        EXPECT_EQ(platform::primary_screen_size(), std::nullopt);
    }
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    // Reached just where a display is set, so a set DISPLAY that yields no size fails the test.
    auto size = platform::primary_screen_size();
    ASSERT_TRUE(size);
    EXPECT_GT(size->width, 0u);
    EXPECT_GT(size->height, 0u);
}

}  // namespace
}  // namespace vtx::game
