// Unpacking natives from classifier jars (real zips) into the flat natives folder of a version.
#include "game/natives.hpp"

#include <filesystem>
#include <set>

#include "base/atomic_file.hpp"
#include "config/paths.hpp"
#include "game/libraries.hpp"
#include "integration/game/game_test_support.hpp"
#include "support/fake_game_vendor.hpp"

namespace vtx::game {
namespace {

namespace fs = std::filesystem;

class Natives : public ::testing::Test {
  protected:
    // A natives library whose classifier jar (for `os`) is at its repository path.
    Library jar_library(const std::string& coordinate,
                        const std::string& os,
                        const std::vector<std::pair<std::string, std::string>>& entries,
                        std::vector<std::string> exclude = {}) {
        // The map goes from the system's name to the classifier, such as "linux" to
        // "natives-linux". No download information is given, so the jar's place has to follow from
        // the coordinate.
        Library library{.name = coordinate,
                        .natives = std::map<std::string, std::string>{{os, "natives-" + os}}};
        if (!exclude.empty())
            library.extract = ExtractRules{std::move(exclude)};
        // Asks the same function that gives libraries their place on disk, so the jar lies where
        // extract_natives will look and no download is needed.
        auto location = library_location(coordinate, std::nullopt, "natives-" + os);
        EXPECT_TRUE(location);
        EXPECT_TRUE(atomic_file::create_dirs(location->path.parent_path()));
        EXPECT_TRUE(atomic_file::write_atomic(location->path, test::make_zip(entries)));
        return library;
    }
    // Listing a missing folder throws, so an empty set also proves that the folder was created.
    std::set<std::string> natives_of(const std::string& version) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(*config::natives_dir(version)))
            names.insert(e.path().filename().string());
        return names;
    }
    test::TempHome home;
};

TEST_F(Natives, UnpacksNativeFilesFlatLeavingOutExcludedOnes) {
    test::LogCapture logs{test::kGameLogTargets};
    // In the first jar, META-INF/libsigned.so has a native ending and is held back by the
    // exclusion alone. The nested libjinput64.so loses its folder, and Foo.DLL shows that endings
    // are matched in either letter case. The manifest, the folder entry and the two text files are
    // not natives.
    std::vector<Library> libraries = {
        jar_library("org.lwjgl:lwjgl-platform:2.9.1", "linux",
                    {{"META-INF/MANIFEST.MF", "m"},
                     {"META-INF/libsigned.so", "s"},
                     {"liblwjgl64.so", "so bytes"},
                     {"x64/libjinput64.so", "nested"},
                     {"Foo.DLL", "dll"},
                     {"docs/", ""},
                     {"README", "r"},
                     {"notes.txt", "t"}},
                    {"META-INF/"}),
        // Rules are not consulted here: this one is for macOS only but has a linux entry.
        jar_library("net.java.jinput:jinput-platform:2.0.5", "linux", {{"libjinput-linux64.so", "later"}}),
        Library{.name = "only:other:1",
                .natives = std::map<std::string, std::string>{{"windows", "natives-windows"}}},
        Library{.name = "two:pieces",
                .natives = std::map<std::string, std::string>{{"linux", "natives-linux"}}},
        Library{.name = "absent:jar:1",
                .natives = std::map<std::string, std::string>{{"linux", "natives-linux"}}},
        Library{.name = "plain:lib:1"},
    };
    libraries[1].rules = std::vector<Rule>{Rule{"allow", OsRule{"osx", {}, {}}, {}}};
    auto done = extract_natives(libraries, "1.7.10", "linux");
    ASSERT_TRUE(done) << done.error().render();
    EXPECT_EQ(natives_of("1.7.10"),
              (std::set<std::string>{"liblwjgl64.so", "libjinput64.so", "Foo.DLL", "libjinput-linux64.so"}));
    EXPECT_EQ(*atomic_file::read_file(*config::natives_dir("1.7.10") / "libjinput64.so"), "nested");
    // "two:pieces" lacks a version, so no path can be made from it; "absent:jar:1" has a path but
    // no file. Both are logged and passed over without failing the call, while a library with
    // nothing for this system is passed over silently.
    EXPECT_TRUE(logs.has("Classifier jar não encontrada: two:pieces (natives-linux)"));
    EXPECT_TRUE(logs.has("Jar não existe em disco: "));
    EXPECT_FALSE(logs.has("only:other"));
}

TEST_F(Natives, WindowsEntriesForTheWindowsFixtureAndBrokenJars) {
    std::vector<Library> libraries = {
        jar_library("a:win:1", "windows", {{"x64/jinput-dx8_64.dll", "dx"}, {"liblwjgl.so", "so"}}),
    };
    // The system's name picks the classifier, not the file endings: the .so inside the windows jar
    // is unpacked as well.
    ASSERT_TRUE(extract_natives(libraries, "1.8.9", "windows"));
    EXPECT_EQ(natives_of("1.8.9"), (std::set<std::string>{"jinput-dx8_64.dll", "liblwjgl.so"}));
    // Nothing for linux in that library: nothing happens.
    ASSERT_TRUE(extract_natives(libraries, "other", "linux"));
    EXPECT_TRUE(natives_of("other").empty());

    auto broken = *library_location("b:broken:1", std::nullopt, "natives-linux");
    ASSERT_TRUE(atomic_file::create_dirs(broken.path.parent_path()));
    ASSERT_TRUE(atomic_file::write_atomic(broken.path, "not a zip"));
    // A jar that exists but cannot be opened fails the call, unlike a missing one, and the error
    // names its path.
    auto failed =
        extract_natives({Library{.name = "b:broken:1",
                                 .natives = std::map<std::string, std::string>{{"linux", "natives-linux"}}}},
                        "1.8.9", "linux");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().render().starts_with("zip open " + broken.path.string()))
        << failed.error().render();
    // With no libraries to unpack, the version id alone causes the failure, so it is checked even
    // when there is no work.
    EXPECT_FALSE(extract_natives({}, "../escape", "linux"));
}

}  // namespace
}  // namespace vtx::game
