// The pure parts of the library handling: rules, jar names, repository locations, classifiers and
// the containment of every library path in the libraries folder.
#include "game/libraries.hpp"

#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "support/temp_home.hpp"

namespace vtx::game {
namespace {

// Leaves the rule's last member empty; without an OsRule the rule applies to every system.
Rule rule(std::string action, std::optional<OsRule> os = std::nullopt) {
    return Rule{std::move(action), std::move(os), std::nullopt};
}
// Matches on the name alone until a test fills in arch or version.
OsRule os_named(std::string name) {
    return OsRule{std::move(name), std::nullopt, std::nullopt};
}

// The last rule that matches decides. No rules, or an empty list, means allowed; rules of which
// none matches mean refused. For "disallow, then allow windows x86_64" the second rule matches and
// wins, whereas with x86 it does not match and the disallow stands. Actions are case-sensitive, so
// "Allow" grants nothing.
TEST(LibraryAllowed, RuleTable) {
    struct Case {
        std::optional<std::vector<Rule>> rules;
        std::string os;
        bool allowed;
    };
    OsRule windows_x86 = os_named("windows");
    windows_x86.arch = "x86";
    OsRule windows_x64 = os_named("windows");
    windows_x64.arch = "x86_64";
    // A rule with a version condition is expected not to match, even on the right system.
    OsRule windows_10 = os_named("windows");
    windows_10.version = "^10\\.";
    const Case cases[] = {
        {std::nullopt, "windows", true},
        {std::vector<Rule>{}, "linux", true},
        {std::vector<Rule>{rule("allow"), rule("disallow", os_named("osx"))}, "windows", true},
        {std::vector<Rule>{rule("allow"), rule("disallow", os_named("osx"))}, "osx", false},
        {std::vector<Rule>{rule("allow", os_named("osx"))}, "windows", false},
        {std::vector<Rule>{rule("disallow"), rule("allow", windows_x86)}, "windows", false},
        {std::vector<Rule>{rule("disallow"), rule("allow", windows_x64)}, "windows", true},
        {std::vector<Rule>{rule("allow", windows_10)}, "windows", false},
        {std::vector<Rule>{rule("allow", os_named("linux"))}, "linux", true},
        {std::vector<Rule>{rule("Allow")}, "linux", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Library library{.name = "a:b:1", .rules = cases[i].rules};
        // The system is passed in, so the rules for Windows and macOS can be checked on any host.
        EXPECT_EQ(library_allowed(library, cases[i].os), cases[i].allowed) << "case " << i;
    }
}

TEST(LibraryNames, JarFileNamesAndLocations) {
    test::TempHome home;
    EXPECT_EQ(library_jar_file_name("org.lwjgl:lwjgl:3.3.1", std::nullopt), "lwjgl-3.3.1.jar");
    // The fourth part of a coordinate does not reach the name; the classifier argument does.
    EXPECT_EQ(library_jar_file_name("org.lwjgl:lwjgl:3.3.1:ignored", "natives-linux"),
              "lwjgl-3.3.1-natives-linux.jar");
    // With fewer than three parts there is no version to split off, so the whole coordinate
    // becomes the name, colon included.
    EXPECT_EQ(library_jar_file_name("a:b", std::nullopt), "a:b.jar");
    EXPECT_EQ(library_jar_file_name("net.minecraftforge:forge:1.7.10-10.13.4.1614-1.7.10", std::nullopt),
              "forge-1.7.10-10.13.4.1614-1.7.10-universal.jar");
    // Given a classifier, a Forge jar ends in that and gets no "-universal".
    EXPECT_EQ(library_jar_file_name("net.minecraftforge:forge:1.0", "client"), "forge-1.0-client.jar");

    // The old Forge address is replaced by the current host over https, and its "/maven/" folder
    // goes away. Dots in the group become folders, followed by artifact, version and jar name.
    auto forge = library_location("net.minecraftforge:forge:1.7.10-10.13.4.1614-1.7.10",
                                  "http://files.minecraftforge.net/maven/", std::nullopt);
    ASSERT_TRUE(forge) << forge.error().render();
    EXPECT_EQ(forge->url,
              "https://maven.minecraftforge.net/net/minecraftforge/forge/1.7.10-10.13.4.1614-1.7.10/"
              "forge-1.7.10-10.13.4.1614-1.7.10-universal.jar");

    // A two-part coordinate has no folder of its own: the jar lies directly in the libraries
    // folder, and the empty folder part leaves two slashes in the URL.
    auto two = library_location("a:b", "https://repo.example/", std::nullopt);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->url, "https://repo.example//a:b.jar");
    EXPECT_EQ(two->path, config::libraries_dir() / "a:b.jar");

    // Without a repository the Mojang one is used, and the local path mirrors the URL below its
    // host.
    auto plain = library_location("com.example:thing:2.0", std::nullopt, "natives-linux");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->url,
              "https://libraries.minecraft.net/com/example/thing/2.0/thing-2.0-natives-linux.jar");
    EXPECT_EQ(plain->path, config::libraries_dir() / "com/example/thing/2.0/thing-2.0-natives-linux.jar");
}

TEST(LibraryNames, PathsThatWouldLeaveTheFolderAreRefused) {
    test::TempHome home;
    // Segments are judged as written, not by where the path ends up: "a/./b.jar" would stay inside
    // the folder and is refused all the same. Empty segments, leading slashes of either kind and
    // drive letters are refused too.
    for (const char* bad : {"", "/etc/passwd", "\\x", "../x.jar", "a/../../x.jar", "a/./b.jar", "a//b.jar",
                            "C:/x.jar", "c:", "a/.."}) {
        EXPECT_FALSE(library_file(bad)) << bad;
    }
    EXPECT_TRUE(library_file("org/lwjgl/lwjgl-3.3.1.jar"));
    // Group, artifact and version all become path segments, so ".." is refused in each. "a..b"
    // fails because its dots turn into "a//b", which has an empty segment.
    for (const char* coordinate : {"..:x:1", "a:..:1", "a:b:..", "a..b:c:1", "../..:x"}) {
        EXPECT_FALSE(library_location(coordinate, std::nullopt, std::nullopt)) << coordinate;
    }
    // The classifier is part of the file name and needs the same check.
    EXPECT_FALSE(library_location("a:b:1", std::nullopt, "../../evil"));
}

TEST(LibraryNames, NativeClassifier) {
    // The ${arch} placeholder is returned as it is, not filled in.
    EXPECT_EQ(native_classifier({{"windows", "natives-windows-${arch}"}}, "windows"),
              "natives-windows-${arch}");
    // A system missing from the map falls back to "natives-" plus its name.
    EXPECT_EQ(native_classifier({{"osx", "natives-osx"}}, "windows"), "natives-windows");
    EXPECT_EQ(native_classifier({{"linux", "natives-linux"}}), "natives-linux");
    // Leaving out the system means the host's, which these two lines expect to be Linux.
    EXPECT_EQ(native_classifier({}), "natives-linux");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace vtx::game
