// Finding the Java runtimes of the machine, learning each one's version by running it, and choosing
// the one that starts a given game version. Nothing is cached: every call searches and probes afresh.
// All of it blocks (processes are started) and none of it fails: what cannot be found or run is left
// out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/runtime.hpp"

namespace vtx::game {

struct JavaCandidate {
    std::filesystem::path path;
    std::string version;  // the text between the quotes of the version line, e.g. 1.8.0_392 or 17.0.2
    std::uint32_t major = 0;
    std::string source;  // "vtx-runtime", "PATH", "JAVA_HOME", "common-path" or "settings"

    friend bool operator==(const JavaCandidate&, const JavaCandidate&) = default;
};

// The version text and major read from what `java -version` printed (the error stream is searched
// first); nothing without a line holding `version "` and a closing quote.
[[nodiscard]] std::optional<std::pair<std::string, std::uint32_t>> parse_java_version_output(
    std::string_view stderr_text,
    std::string_view stdout_text);

// A hung or very slow java must not hold a detection or a launch forever. A real java takes as long
// in a test as anywhere, so the test time scale leaves this as it is.
inline constexpr runtime::Period kJavaProbeLimit{"java -version probe", std::chrono::seconds(15),
                                                 runtime::Scaling::Fixed};

// Runs `path -version` (for at most kJavaProbeLimit, 15 s) and reads its version; nothing when it
// cannot be run, runs too long or prints no version line. The exit status is not looked at.
[[nodiscard]] std::optional<JavaCandidate> probe_java(const std::filesystem::path& path,
                                                      std::string_view source);

// data_root()/runtime/jre8, the home of the Java 8 runtime the launcher installs itself.
[[nodiscard]] std::filesystem::path managed_jre8_dir();

// The managed runtime's bin/java probed as "vtx-runtime" (a missing file simply fails to start).
[[nodiscard]] std::optional<JavaCandidate> probe_managed_jre8();

// The folders whose entries are each taken as a Java home: /usr/lib/jvm, /usr/java, /opt.
[[nodiscard]] std::vector<std::filesystem::path> common_java_dirs();

// Every Java found, in search order: the managed runtime, the first "java" in PATH, JAVA_HOME/bin/java,
// then each entry of the common folders (sorted by name). A Java reached again by another route (the
// same file, links resolved) is listed once, where it was first found.
[[nodiscard]] std::vector<JavaCandidate> discover_java();
[[nodiscard]] std::vector<JavaCandidate> discover_java(std::span<const std::filesystem::path> common_dirs);

// The Java major a game version needs: 8 up to 1.16, 16 for 1.17, 17 from 1.18, 21 from 1.20.5 (and for
// every 1.21 and later minor, whatever its patch number).
[[nodiscard]] std::uint32_t required_java_major(std::string_view game_version);

// Preference of a candidate for a game needing `required_major`: the managed runtime first, the right
// major for Java 8 games, known vendors, newer Java 8 updates; Oracle's javapath shim last.
[[nodiscard]] std::int32_t java_score(const JavaCandidate& candidate, std::uint32_t required_major);

// Whether `path` lies in Oracle's shared javapath folder (\ProgramData\Oracle\Java\javapath\).
[[nodiscard]] bool is_oracle_javapath_shim(const std::filesystem::path& path);

// The preferred Java whose major is at least the one the game version needs: highest score first, then
// the lower major, then the discovery order.
[[nodiscard]] std::optional<JavaCandidate> best_java_for(std::string_view game_version);
[[nodiscard]] std::optional<JavaCandidate> choose_best_java(std::span<const JavaCandidate> candidates,
                                                            std::uint32_t required_major);

// The Java a launch runs, in this order: the configured path (when it names a file that answers the
// probe, as "settings"); else the first Java found when the pack ignores compatibility, or the best
// one for the game version; else the managed runtime when it is new enough for the version. Oracle's
// javapath shim gives way to the managed runtime when that answers. Without any: "Nenhum Java
// compativel encontrado para MC {}. ...". `discover` stands in for discover_java() in tests.
struct LaunchJava {
    JavaCandidate java;
    bool replaced_oracle_shim = false;  // the pack's console is told so
};
[[nodiscard]] Result<LaunchJava> choose_launch_java(
    std::string_view game_version,
    const std::optional<std::string>& configured_path,
    bool ignore_java_compatibility,
    const std::function<std::vector<JavaCandidate>()>& discover = {});

// The front end's view of a list: [{path, version, major, source}, ...].
[[nodiscard]] nlohmann::ordered_json java_installs_json(const std::vector<JavaCandidate>& candidates);

}  // namespace vtx::game
