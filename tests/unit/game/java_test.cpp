/*
 * Tests how a Java is found, judged and chosen for a game version. Text from a version run is
 * parsed into a version and a major; discovery probes the managed runtime, PATH, JAVA_HOME and the
 * common folders in that order; scoring then ranks the results and the launch choice adds the
 * configured path and the shim replacement. Fake shell scripts stand in for Java, with the data
 * folder and environment redirected for each test. The last two tests use real JDKs and skip when
 * the machine has none.
 */
#include "game/java.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "platform/process.hpp"
#include "support/bounded_call.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace vtx::game {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::TempHome;

// A fake java: a script printing the given lines on the error stream (or the output stream).
fs::path write_java(const fs::path& home, const std::string& version_line, bool on_stdout = false) {
    fs::create_directories(home / "bin");
    // The bin/java layout matters, because discovery looks for this path below JAVA_HOME and the
    // common folders.
    const fs::path java = home / "bin" / "java";
    {
        // The inner block closes the stream, so the whole script is written out before anything
        // runs it.
        std::ofstream out(java);
        // The script exits with 1 on purpose: the version must be read from the text even when the
        // run reports failure.
        out << "#!/bin/sh\nprintf '%s\\n' '" << version_line << "' 'Runtime Environment (build x)'"
            << (on_stdout ? "" : " >&2") << "\nexit 1\n";
    }
    // Without the execute permission the script could not be started.
    fs::permissions(java, fs::perms::owner_all);
    return java;
}

std::vector<JavaCandidate> with_source(const std::vector<JavaCandidate>& list, std::string_view source) {
    std::vector<JavaCandidate> out;
    std::copy_if(list.begin(), list.end(), std::back_inserter(out),
                 [&](const JavaCandidate& c) { return c.source == source; });
    return out;
}

TEST(Java, VersionOutputParsing) {
    using Parsed = std::optional<std::pair<std::string, std::uint32_t>>;
    // The version is the first quoted text on the line that mentions it. The major is its first
    // number, or the second when the first is 1 and another follows: "1.8.0_392" gives 8, "1"
    // gives 1. A first number that does not parse falls back to 8, which is why "17-ea" and the
    // empty version both give 8. Without a pair of quotes there is no result at all, so callers
    // can tell an unreadable Java from an old one.
    struct Case {
        std::string err, out;
        Parsed expected;
    } cases[] = {
        {"openjdk version \"17.0.2\" 2022-01-18\nOpenJDK Runtime Environment", "", Parsed{{"17.0.2", 17}}},
        {"java version \"1.8.0_392\"\r\nJava(TM) SE Runtime", "", Parsed{{"1.8.0_392", 8}}},
        {"java version \"1.7.0_80\"", "", Parsed{{"1.7.0_80", 7}}},
        {"openjdk version \"21\" 2023-09-19", "", Parsed{{"21", 21}}},
        {"openjdk version \"17-ea\"", "", Parsed{{"17-ea", 8}}},
        {"openjdk version \"+11.0.1\"", "", Parsed{{"+11.0.1", 11}}},
        {"java version \"1\"", "", Parsed{{"1", 1}}},
        {"java version \"\"", "", Parsed{{"", 8}}},
        {"java version \"1.\"", "", Parsed{{"1.", 8}}},
        {"openjdk version \"17.0.2 2022-01-18", "", std::nullopt},                // no closing quote
        {"", "openjdk version \"11.0.20\" 2023-07-18", Parsed{{"11.0.20", 11}}},  // output stream only
        {"openjdk version \"17.0.1\"", "openjdk version \"21.0.1\"", Parsed{{"17.0.1", 17}}},  // error first
        // The quotes of the whole line count, not those after the word version.
        {"Picked up \"opts\" version \"9\"", "", Parsed{{"opts", 8}}},
        {"Picked up _JAVA_OPTIONS: -Xmx1g\nopenjdk version \"17.0.9\"", "", Parsed{{"17.0.9", 17}}},
        {"version 17", "", std::nullopt},
        {"Error: could not find libjava.so", "", std::nullopt},
        {"openjdk version \"17.0.\xff\"", "", Parsed{{"17.0.\xEF\xBF\xBD", 17}}},  // invalid UTF-8 replaced
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_java_version_output(c.err, c.out), c.expected) << c.err << " | " << c.out;
    }
}

TEST(Java, RequiredMajor) {
    // Up to 1.16 the answer is 8, for 1.17 it is 16, from 1.18 to 1.20.4 it is 17, and from 1.20.5
    // it is 21. Parts that are not numbers are skipped, so "1.x.18" counts as 1.18 and gives 17,
    // and "1.20.5-pre1" loses its patch and counts as 1.20, also 17. Names without a usable 1.x
    // number, such as "24w14a", fall back to 8.
    struct Case {
        std::string_view version;
        std::uint32_t major;
    } cases[] = {
        {"1.7.10", 8},
        {"1.12.2", 8},
        {"1.16.5", 8},
        {"1.17", 16},
        {"1.17.1", 16},
        {"1.18.2", 17},
        {"1.19.4", 17},
        {"1.20", 17},
        {"1.20.1", 17},
        {"1.20.4", 17},
        {"1.20.5", 21},
        {"1.20.6", 21},
        // Every 1.21 release runs only on Java 21, whatever its patch number.
        {"1.21", 21},
        {"1.21.1", 21},
        {"1.21.4", 21},
        {"1.21.5", 21},
        {"1.22", 21},
        {"1.20.5-pre1", 17},
        {"24w14a", 8},
        {"2.0", 8},
        {"", 8},
        {"1.x.18", 17},
        {"1.18.x.2", 17},
        {"+1.+18", 17},
        {"1", 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(required_java_major(c.version), c.major) << c.version;
}

TEST(Java, Scores) {
    // Must come before the managed candidate, whose path is taken from the data folder in force.
    TempHome home;
    const JavaCandidate managed{managed_jre8_dir() / "bin" / "java", "1.8.0_392", 8, "vtx-runtime"};
    // The expected scores are sums. The managed runtime brings 10000, Java 8 for a game that needs
    // 8 brings 5000, and the update number is added: 10000 + 5000 + 392 = 15392. The javapath shim
    // loses 5000, so for a game needing 17 it has -5000 + 381 = -4619. A newer Java under a game
    // that needs 8 loses 2000, which cancels the 2000 its install path earns in the jdk-17 row. An
    // update that is not a plain number, as in "392-b08", adds nothing.
    struct Case {
        JavaCandidate candidate;
        std::uint32_t required;
        std::int32_t score;
    } cases[] = {
        {managed, 8, 15392},
        {managed, 17, 10392},
        {{"C:\\Program Files\\Eclipse Adoptium\\jdk-17\\bin\\java.exe", "17.0.2", 17, "common-path"}, 8, 0},
        {{"C:\\ProgramData\\Oracle\\Java\\javapath\\java.exe", "1.8.0_381", 8, "PATH"}, 8, 381},
        {{"C:/ProgramData/Oracle/Java/javapath/java.exe", "1.8.0_381", 8, "PATH"}, 17, -4619},
        {{"/usr/lib/jvm/temurin-17-jdk-amd64/bin/java", "17.0.9", 17, "common-path"}, 17, 2000},
        {{"/usr/lib/jvm/zulu8/bin/java", "1.8.0", 8, "common-path"}, 8, 6500},
        {{"/opt/Microsoft/jdk-21/bin/java", "21.0.1", 21, "common-path"}, 21, 1500},
        {{"C:\\Program Files\\Java\\jre1.8.0_202\\bin\\java.exe", "1.8.0_202", 8, "registry"}, 8, 6002},
        {{"C:/Program Files/Java/jdk-17/bin/java.exe", "17.0.2", 17, "registry"}, 17, 800},
        {{"/opt/oracle/jdk8/bin/java", "1.8.0_392-b08", 8, "common-path"}, 8, 5200},
        {{"/usr/bin/java", "1.8", 8, "PATH"}, 8, 5000},
        {{"/usr/bin/java", "1.8.0.99", 8, "PATH"}, 8, 5000},  // the third segment is "0"
        {{"/usr/bin/java", "17.0.2", 17, "settings"}, 8, -2000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(java_score(c.candidate, c.required), c.score) << c.candidate.path << " R" << c.required;
    }
    // It takes the java.exe inside the javapath folder to count as the shim; the folder by itself
    // does not, nor does a path that merely contains the vendor's name.
    EXPECT_TRUE(is_oracle_javapath_shim("C:\\ProgramData\\Oracle\\Java\\javapath\\java.exe"));
    EXPECT_FALSE(is_oracle_javapath_shim("C:\\ProgramData\\Oracle\\Java\\javapath"));
    EXPECT_FALSE(is_oracle_javapath_shim("/usr/lib/jvm/oracle-8/bin/java"));
}

TEST(Java, Choice) {
    const JavaCandidate t17{"/usr/lib/jvm/temurin-17/bin/java", "17.0.9", 17, "common-path"};
    const JavaCandidate t21{"/usr/lib/jvm/temurin-21/bin/java", "21.0.1", 21, "common-path"};
    const JavaCandidate plain8{"/usr/lib/jvm/java-8/bin/java", "1.8.0_392", 8, "common-path"};
    const JavaCandidate managed{"/home/p/.Vantorix/runtime/jre8/bin/java", "1.8.0_392", 8, "vtx-runtime"};
    // The managed runtime is last in the list, so it can win below only by its score and not by
    // its position.
    const std::vector<JavaCandidate> all{t21, plain8, t17, managed};
    EXPECT_EQ(choose_best_java(all, 17), t17);  // equal scores: the lower major
    // Java 17 is dropped here because its major is below the required one.
    EXPECT_EQ(choose_best_java(all, 21), t21);
    EXPECT_EQ(choose_best_java(all, 8), managed);
    // With the managed runtime gone, an exact Java 8 still beats the newer ones for a game that
    // needs 8.
    EXPECT_EQ(choose_best_java(std::vector{t21, plain8, t17}, 8), plain8);
    // A list with entries can still give nothing: a candidate below the required major is not
    // offered as second best.
    EXPECT_EQ(choose_best_java(all, 25), std::nullopt);
    EXPECT_EQ(choose_best_java({}, 8), std::nullopt);
    // Equal in score and major: discovery order holds.
    JavaCandidate other17 = t17;
    // Only the path differs, so score and major tie and the position in the list decides.
    other17.path = "/opt/jdk/temurin-17b/bin/java";
    EXPECT_EQ(choose_best_java(std::vector{other17, t17}, 17)->path, other17.path);
}

TEST(Java, DiscoveryThroughEachSource) {
    // The fresh data folder keeps a runtime installed on this machine out of the results.
    TempHome home;
    test::ScratchDir dir;
    const fs::path managed = write_java(home.data() / "runtime" / "jre8", "openjdk version \"1.8.0_392\"");
    const fs::path on_path = write_java(dir / "path-jdk", "openjdk version \"17.0.2\" 2022-01-18");
    const fs::path java_home = dir / "home-jdk";
    // This one prints on the output stream, so discovery is also tried with a Java that leaves the
    // error stream empty.
    write_java(java_home, "openjdk version \"21.0.1\" 2023-10-17", /*on_stdout=*/true);
    // A later PATH folder with its own java is not looked at; an empty entry is not the working folder.
    write_java(dir / "later", "openjdk version \"11\"");
    fs::create_directories(dir / "common" / "b-jdk");  // no bin/java: skipped
    write_java(dir / "common" / "c-jdk", "openjdk version \"19.0.2\"");
    // Made after c-jdk but expected before it: the entries of a common folder are visited by name,
    // not in the order they were created.
    write_java(dir / "common" / "a-jdk", "openjdk version \"18.0.1\"");
    // It has a bin/java that runs, but its text holds no version, so it must be left out without
    // stopping the search.
    write_java(dir / "common" / "d-broken", "no version here");
    fs::create_directory_symlink(dir / "common" / "a-jdk", dir / "common" / "z-alias");  // same Java again
    // The search passes an empty entry and a folder that does not exist, then takes the java in
    // path-jdk and stops before the later one.
    EnvVar path("PATH", ":" + (dir / "empty").string() + ":" + (on_path.parent_path()).string() + ":" +
                            (dir / "later" / "bin").string());
    EnvVar jh("JAVA_HOME", java_home.string());

    // A common folder that does not exist is passed over and the next one is still read.
    const std::vector<fs::path> common{dir / "missing", dir / "common"};
    const auto found = discover_java(common);
    // The order is part of the contract, because ties in the choice and the pick that ignores
    // compatibility both go by position.
    const std::vector<JavaCandidate> expected{
        {managed, "1.8.0_392", 8, "vtx-runtime"},
        {on_path, "17.0.2", 17, "PATH"},
        {java_home / "bin" / "java", "21.0.1", 21, "JAVA_HOME"},
        {dir / "common" / "a-jdk" / "bin" / "java", "18.0.1", 18, "common-path"},
        {dir / "common" / "c-jdk" / "bin" / "java", "19.0.2", 19, "common-path"},
    };
    EXPECT_EQ(found, expected);
    EXPECT_EQ(probe_managed_jre8(), expected[0]);

    const auto json = java_installs_json(found);
    ASSERT_EQ(json.size(), 5u);
    // The dumped texts are compared, so the order of the keys is checked along with their values.
    EXPECT_EQ(json[1].dump(),
              nlohmann::ordered_json(
                  {{"path", on_path.string()}, {"version", "17.0.2"}, {"major", 17}, {"source", "PATH"}})
                  .dump());
}

TEST(Java, SameJavaThroughPathAndJavaHomeIsListedOnce) {
    TempHome home;
    test::ScratchDir dir;
    const fs::path java = write_java(dir / "jdk", "openjdk version \"17.0.2\"");
    EnvVar path("PATH", (dir / "jdk" / "bin").string());
    EnvVar jh("JAVA_HOME", (dir / "jdk").string());
    // Three routes lead to one file. The first route in discovery order keeps the entry, so the
    // source is PATH and the other two add nothing.
    const auto found = discover_java(std::vector<fs::path>{dir.path()});  // and again as a common folder
    EXPECT_EQ(found, (std::vector<JavaCandidate>{{java, "17.0.2", 17, "PATH"}}));
}

TEST(Java, UnsetOrEmptyVariablesAndMissingFilesGiveNothing) {
    TempHome home;  // no managed runtime in a fresh data folder
    test::ScratchDir dir;
    EXPECT_EQ(probe_managed_jre8(), std::nullopt);
    // A file that is not there gives no candidate and no error.
    EXPECT_EQ(probe_java(dir / "nothing", "settings"), std::nullopt);
    {
        // Here PATH is unset, not empty; JAVA_HOME is set but names a folder that does not exist.
        EnvVar path("PATH", std::nullopt);
        EnvVar jh("JAVA_HOME", (dir / "no-jdk").string());
        EXPECT_TRUE(discover_java(std::vector<fs::path>{}).empty());
    }
    {
        // The working folder holds a java; neither an empty PATH entry nor an empty JAVA_HOME reaches it.
        const fs::path java = write_java(dir.path(), "openjdk version \"17\"");
        // Two copies are needed. An empty PATH entry read as the working folder would find ./java,
        // and an empty JAVA_HOME joined with bin/java would find the other one.
        fs::copy_file(java, dir / "java");
        const fs::path old = fs::current_path();
        // The working folder belongs to the whole process, so it is put back right after the call
        // and before the check; other tests would otherwise run inside a scratch folder.
        fs::current_path(dir.path());
        EnvVar path("PATH", ":");
        EnvVar jh("JAVA_HOME", "");
        const auto found = discover_java(std::vector<fs::path>{});
        fs::current_path(old);
        EXPECT_TRUE(found.empty());
    }
}

TEST(Java, AHangingJavaIsGivenUp) {
    TempHome home;
    test::ScratchDir dir;
    fs::create_directories(dir / "hung" / "bin");
    {
        std::ofstream out(dir / "hung" / "bin" / "java");
        // With exec the shell becomes the sleeping process itself, so ending that one process
        // leaves no child behind holding the output pipes open.
        out << "#!/bin/sh\nexec sleep 600\n";
    }
    fs::permissions(dir / "hung" / "bin" / "java", fs::perms::owner_all);
    const fs::path good = write_java(dir / "good", "openjdk version \"17.0.2\"");
    // The hung Java comes first in discovery order, so the good one is reached only if the search
    // goes on after giving up.
    EnvVar path("PATH", (dir / "hung" / "bin").string());
    EnvVar jh("JAVA_HOME", (dir / "good").string());

    // Cuts the probe limit to 300 ms while this object lives, so the test need not wait for the
    // real limit.
    const runtime::testing::PeriodOverride limit(kJavaProbeLimit, std::chrono::milliseconds(300));
    // The outer bound turns a search that never returns into a failed check instead of a stuck
    // test run.
    auto found = test::call_within([] { return discover_java(std::vector<fs::path>{}); });
    ASSERT_TRUE(found) << "discovery waited for the hung java";
    EXPECT_EQ(*found, (std::vector<JavaCandidate>{{good, "17.0.2", 17, "JAVA_HOME"}}));
}

TEST(Java, LaunchChoice) {
    TempHome home;
    test::ScratchDir dir;
    // Java 11 is below the 17 that 1.20.1 needs, which makes it a fair test of the configured path
    // winning anyway.
    const fs::path configured = write_java(dir / "configured", "openjdk version \"11.0.2\"");
    const fs::path not_java = dir / "not-java";
    // The temporary stream closes at the end of the statement. The file exists but gives no
    // version when probed.
    std::ofstream(not_java) << "text";
    const JavaCandidate t17{"/usr/lib/jvm/temurin-17/bin/java", "17.0.9", 17, "common-path"};
    const JavaCandidate t21{"/usr/lib/jvm/temurin-21/bin/java", "21.0.1", 21, "common-path"};
    const JavaCandidate shim{"C:\\ProgramData\\Oracle\\Java\\javapath\\java.exe", "1.8.0_381", 8, "PATH"};
    const std::string none_1_20 =
        "Nenhum Java compativel encontrado para MC 1.20.1. Instale Java 8 (MC legado) ou aponte o caminho em "
        "Configuracoes.";
    // Makes a finder that returns a fixed list, so the choice is tested apart from discovery on
    // this machine.
    auto found = [](std::vector<JavaCandidate> list) { return [list] { return list; }; };
    // Turns a result into one string: the chosen path, with a mark if the shim was replaced, or
    // the error text. Each check below can then cover success and failure alike.
    auto chosen = [&](std::string_view v, std::optional<std::string> path, bool ignore,
                      std::vector<JavaCandidate> list) {
        auto c = choose_launch_java(v, path, ignore, found(std::move(list)));
        return c ? c->java.path.string() + (c->replaced_oracle_shim ? " (shim replaced)" : "")
                 : c.error().render();
    };

    // A configured path wins even when it is too old; one that is missing or no Java is passed over.
    EXPECT_EQ(chosen("1.20.1", configured.string(), false, {t21}), configured.string());
    // A configured Java is reported with the source "settings", even when the finder has nothing
    // to offer.
    EXPECT_EQ(choose_launch_java("1.20.1", configured.string(), false, found({}))->java.source, "settings");
    EXPECT_EQ(chosen("1.20.1", (dir / "missing").string(), false, {t21}), t21.path.string());
    EXPECT_EQ(chosen("1.20.1", not_java.string(), false, {t21}), t21.path.string());
    // Best pick, or the first found when compatibility is ignored.
    EXPECT_EQ(chosen("1.20.1", std::nullopt, false, {t21, t17}), t17.path.string());
    EXPECT_EQ(chosen("1.7.10", std::nullopt, true, {t21, t17}), t21.path.string());
    EXPECT_EQ(chosen("1.20.1", std::nullopt, false, {}), none_1_20);
    // The shim is a Java 8 and this game needs 17, so the outcome is the error and not the shim.
    EXPECT_EQ(chosen("1.20.1", std::nullopt, false, {shim}), none_1_20);
    // Oracle's shim stays while there is no managed runtime.
    EXPECT_EQ(chosen("1.7.10", std::nullopt, false, {shim}), shim.path.string());

    // Everything above relies on there being no managed runtime, so it is created only now. Moving
    // this line up would change the earlier shim result.
    const fs::path managed = write_java(home.data() / "runtime" / "jre8", "openjdk version \"1.8.0_392\"");
    EXPECT_EQ(chosen("1.7.10", std::nullopt, false, {shim}), managed.string() + " (shim replaced)");
    // Ignoring compatibility picks the first entry, which is the shim, and the replacement is
    // applied to that pick too.
    EXPECT_EQ(chosen("1.7.10", std::nullopt, true, {shim, t17}), managed.string() + " (shim replaced)");
    // With nothing found, the managed Java 8 is used for a game that needs 8, and no replacement
    // is reported.
    EXPECT_EQ(chosen("1.7.10", std::nullopt, false, {}), managed.string());
    // The managed Java 8 is no fallback for a game that needs a newer Java: it would not start there.
    EXPECT_EQ(chosen("1.20.1", std::nullopt, false, {}), none_1_20);
}

TEST(Java, RealJdksOfThisMachineAreListedWithTheirMajors) {
    // Each home under /usr/lib/jvm says its version in its release file; every one of them must be
    // found (under whichever of its names came first) with the major that file names.
    std::map<fs::path, std::uint32_t> expected;
    // The error code forms of the iterator calls do not throw. If the folder is missing, the loop
    // does not run and the test is skipped below.
    std::error_code ec;
    for (fs::directory_iterator it("/usr/lib/jvm", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream release(it->path() / "release");
        std::string line;
        while (std::getline(release, line)) {
            if (!line.starts_with("JAVA_VERSION=\""))
                continue;
            // The prefix up to and including the opening quote is 14 characters long, so the value
            // starts there and runs to the next quote.
            const std::string v = line.substr(14, line.find('"', 14) - 14);
            // stoul stops at the first character that is not a digit: "1.8.0_392" without its "1."
            // gives 8, and "17.0.9" gives 17.
            const std::uint32_t major = v.starts_with("1.") ? std::stoul(v.substr(2)) : std::stoul(v);
            if (fs::exists(it->path() / "bin" / "java"))
                expected[fs::canonical(it->path() / "bin" / "java")] = major;
        }
    }
    if (expected.empty())
        GTEST_SKIP() << "no JDK under /usr/lib/jvm";
    TempHome home;
    // Called without folders, discovery uses its own list of common places, unlike the earlier
    // tests.
    const auto found = discover_java();
    for (const auto& [java, major] : expected) {
        auto at = std::find_if(found.begin(), found.end(),
                               [&](const JavaCandidate& c) { return fs::canonical(c.path) == java; });
        // Asserted so that the iterator is not read when nothing was found.
        ASSERT_NE(at, found.end()) << java << " not found";
        EXPECT_EQ(at->major, major) << java;
        // Linked names must not lead to a second entry, so the canonical paths are counted as well
        // as searched.
        EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                [&](const JavaCandidate& c) { return fs::canonical(c.path) == java; }),
                  1)
            << java << " listed twice";
    }
}

TEST(Java, RealJdkOnThisMachine) {
    // getenv gives null for an unset variable, which could not be passed on as text, so an empty
    // path is used instead.
    const char* search_path = std::getenv("PATH");
    auto java = platform::find_in_search_path("java", search_path != nullptr ? search_path : "");
    if (!java)
        GTEST_SKIP() << "no java on PATH";
    auto candidate = probe_java(*java, "PATH");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->path, *java);

    // The JVM's own report of its feature release must agree with what was read from its version line.
    auto settings = platform::run_process({java->string(), "-XshowSettings:properties", "-version"});
    ASSERT_TRUE(settings);
    const std::string key = "    java.version = ";
    auto at = settings->stderr_text.find(key);
    ASSERT_NE(at, std::string::npos);
    std::string release = settings->stderr_text.substr(at + key.size());
    // Cuts the text at the line end, since the other properties follow.
    release = release.substr(0, release.find('\n'));
    // "1.8.0_392" names release 8, "17.0.9" release 17.
    const std::uint32_t expected =
        release.starts_with("1.") ? std::stoul(release.substr(2)) : std::stoul(release);
    EXPECT_EQ(candidate->major, expected) << candidate->version;
    EXPECT_GE(candidate->major, 8u);

    // An empty data folder keeps a managed runtime, which is listed first, from claiming the same
    // Java under its own source.
    TempHome home;
    const auto found = discover_java();
    const auto via_path = with_source(found, "PATH");
    // PATH gives at most one candidate, however many of its folders hold a java; here one is known
    // to exist, so the count is exactly one.
    ASSERT_EQ(via_path.size(), 1u);
    EXPECT_EQ(via_path[0].major, candidate->major);
}

}  // namespace
}  // namespace vtx::game
