/*
 * Finds the Java runtimes on the machine, asks each for its version and picks one for a game
 * version. Discovery gathers paths from several places, drops repeats of one file and probes the
 * rest by running them with "-version". The choice turns the game version into a least Java major,
 * discards candidates below it and ranks the others by a score built from source, path text and
 * update number. choose_launch_java puts these together, trying the configured path first, then
 * discovery, then the managed runtime. Probing starts processes and waits for them, so these calls
 * block.
 */
#include "game/java.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

#include "base/env.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"
#include "platform/process.hpp"

namespace vtx::game {
namespace fs = std::filesystem;

namespace {

// An unsigned 32-bit decimal number, all of the text; a leading "+" is accepted.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    // std::from_chars does not accept a plus sign, so it is taken off here; "+8" gives 8.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    // Refuses an empty text and a second sign, as in "++8".
    if (s.empty() || s.front() < '0' || s.front() > '9')
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The error code catches overflow (4294967296 does not fit), and the end check refuses
    // trailing text such as "17x".
    if (ec != std::errc{} || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Keeps empty pieces, so n separators give n + 1 pieces and even an empty text gives one; callers
// rely on that when they read segments[0]. The pieces are views into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        std::size_t end = s.find(sep, start);
        if (end == std::string_view::npos) {
            segments.push_back(s.substr(start));
            return segments;
        }
        segments.push_back(s.substr(start, end - start));
        start = end + 1;
    }
}

using text::path_text;

// The path as text in lower case with "\" for every separator, the form the vendor keywords are
// written in.
std::string folded_path_text(const fs::path& p) {
    std::string s = path_text(p);
    for (char& c : s) {
        if (c == '/') {
            c = '\\';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// What identifies a Java for de-duplication: the file itself, with links resolved. Debian reaches one
// JDK as /usr/bin/java (through the alternatives links) and as several alias folders in /usr/lib/jvm;
// comparing only the path texts would list the same runtime up to four times.
fs::path identity(const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    // canonical() fails on a path that does not exist; the absolute, normalised path then serves
    // as the identity.
    return ec ? fs::absolute(p, ec).lexically_normal() : real;
}

}  // namespace

std::optional<std::pair<std::string, std::uint32_t>> parse_java_version_output(std::string_view stderr_text,
                                                                               std::string_view stdout_text) {
    // Java prints its version on stderr, so that text is searched first. The newline keeps its
    // last line from running into the first line of stdout.
    std::string joined = text::lossy_utf8(stderr_text);
    joined += '\n';
    joined += text::lossy_utf8(stdout_text);

    for (std::string_view line : split(joined, '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!contains(line, "version \""))
            continue;
        std::size_t open = line.find('"');
        std::size_t close = line.find('"', open + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string_view version = line.substr(open + 1, close - open - 1);
        auto segments = split(version, '.');
        // The old scheme puts the feature number second: "1.8.0_392" gives 8, while "17.0.9" gives
        // 17. The "1." prefix guarantees that segments[1] exists.
        std::string_view feature = version.starts_with("1.") ? segments[1] : segments[0];
        return std::pair{std::string(version), parse_u32(feature).value_or(8)};
    }
    return std::nullopt;
}

// Gives nothing when the program cannot be run, exceeds the time limit or prints no version line.
// The exit code is not looked at; the printed version decides.
std::optional<JavaCandidate> probe_java(const fs::path& path, std::string_view source) {
    // A bare name is the file in the working folder, never a search of PATH.
    std::string program = path.string();
    if (program.find('/') == std::string::npos)
        program = "./" + program;
    auto run = platform::run_process({program, "-version"}, {.time_limit = runtime::period(kJavaProbeLimit)});
    if (!run || run->timed_out)
        return std::nullopt;
    auto version = parse_java_version_output(run->stderr_text, run->stdout_text);
    if (!version)
        return std::nullopt;
    // The path is kept as given, not resolved, because the scoring and the javapath test read its
    // text.
    return JavaCandidate{path, std::move(version->first), version->second, std::string(source)};
}

fs::path managed_jre8_dir() {
    return config::data_root() / "runtime" / "jre8";
}

std::optional<JavaCandidate> probe_managed_jre8() {
    return probe_java(managed_jre8_dir() / "bin" / "java", "vtx-runtime");
}

std::vector<fs::path> common_java_dirs() {
    return {"/usr/lib/jvm", "/usr/java", "/opt"};
}

std::vector<JavaCandidate> discover_java() {
    auto dirs = common_java_dirs();
    return discover_java(dirs);
}

std::vector<JavaCandidate> discover_java(std::span<const fs::path> common_dirs) {
    std::vector<JavaCandidate> found;
    // Holds only files that answered the probe; one that failed is tried again if another place
    // leads to it.
    std::vector<fs::path> taken;
    // Checked before probing: the same file gives the same answer, so running it twice only costs time.
    auto consider = [&](const fs::path& java, std::string_view source) {
        fs::path id = identity(java);
        if (std::find(taken.begin(), taken.end(), id) != taken.end())
            return;
        if (auto candidate = probe_java(java, source)) {
            taken.push_back(std::move(id));
            found.push_back(std::move(*candidate));
        }
    };
    std::error_code ec;

    // The order of the places matters: a file reached twice keeps the source of the first place,
    // and choose_launch_java takes the first entry when compatibility is ignored.
    consider(managed_jre8_dir() / "bin" / "java", "vtx-runtime");

    if (const auto search_path = env::get("PATH")) {
        if (auto java = platform::find_in_search_path("java", *search_path))
            consider(*java, "PATH");
    }

    // An empty JAVA_HOME would name a folder relative to wherever the launcher was started.
    if (const auto home = env::get("JAVA_HOME"); home && !home->empty()) {
        fs::path java = fs::path(*home) / "bin" / "java";
        if (fs::exists(java, ec))
            consider(java, "JAVA_HOME");
    }

    for (const auto& dir : common_dirs) {
        std::vector<fs::path> entries;
        // A folder that is missing or unreadable sets the error code, so the loop does not run and
        // the next folder follows.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            entries.push_back(it->path());
        }
        // Listing order is not defined on this system; sorting keeps results the same run to run.
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            fs::path java = entry / "bin" / "java";
            if (fs::exists(java, ec))
                consider(java, "common-path");
        }
    }
    return found;
}

std::uint32_t required_java_major(std::string_view game_version) {
    std::vector<std::uint32_t> n;
    for (std::string_view segment : split(game_version, '.')) {
        if (auto v = parse_u32(segment))
            n.push_back(*v);
    }
    // The size check also guards n[1] below; a name such as "abc" yields no numbers at all.
    if (n.size() < 2 || n[0] != 1)
        return 8;
    // Every release from 1.21 on (1.21 and 1.21.1 included) is built for Java 21.
    if (n[1] >= 21)
        return 21;
    // The minor number is at most 20 here. "1.20" has no patch number and gives 17, "1.18.2" gives
    // 17, "1.17.1" gives 16 and "1.16.5" gives 8.
    if (n.size() == 2 || n[1] <= 19) {
        if (n[1] >= 18)
            return 17;
        return n[1] == 17 ? 16 : 8;
    }
    // Only 1.20 with a patch number gets here: 1.20.4 needs 17, 1.20.5 needs 21.
    return n[2] >= 5 ? 21 : 17;
}

// Adds up independent bonuses and penalties. When 8 is required, a "1.8.0_392" under a Temurin
// path scores 5000 + 2000 + 392 = 7392, while a Temurin 17 scores -2000 + 2000 = 0. The managed
// runtime's 10000 is larger than any other single bonus except an extreme update number.
std::int32_t java_score(const JavaCandidate& candidate, std::uint32_t required_major) {
    std::int64_t score = 0;
    if (candidate.source == "vtx-runtime")
        score += 10000;
    if (required_major == 8)
        score += candidate.major == 8 ? 5000 : -2000;

    const std::string p = folded_path_text(candidate.path);
    // One chain, so a path earns at most one of these bonuses even when it holds several keywords.
    if (contains(p, "eclipse adoptium") || contains(p, "temurin") || contains(p, "adoptium")) {
        score += 2000;
    } else if (contains(p, "microsoft") || contains(p, "zulu")) {
        score += 1500;
    } else if (contains(p, "program files\\java")) {
        score += 800;
    }

    // The penalty cancels the 5000 for an exact Java 8. The shim's path also contains "oracle", so
    // the else keeps it from earning the 200 as well.
    if (is_oracle_javapath_shim(candidate.path)) {
        score -= 5000;
    } else if (contains(p, "oracle")) {
        score += 200;
    }

    std::string_view version = candidate.version;
    // The update number separates builds of Java 8: "1.8.0_392" adds 392. Without an underscore
    // the third segment is used, so "1.8.0" adds 0.
    if (version.starts_with("1.8")) {
        std::optional<std::uint32_t> update;
        if (auto underscore = version.find('_'); underscore != std::string_view::npos) {
            update = parse_u32(version.substr(underscore + 1));
        } else if (auto segments = split(version, '.'); segments.size() >= 3) {
            update = parse_u32(segments[2]);
        }
        score += update.value_or(0);
    }
    // An absurd update number must not wrap the sum around.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(score, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

bool is_oracle_javapath_shim(const fs::path& path) {
    // The separator at the end makes this match things inside the folder, not a longer folder name
    // that begins the same way.
    return contains(folded_path_text(path), "\\programdata\\oracle\\java\\javapath\\");
}

std::optional<JavaCandidate> choose_best_java(std::span<const JavaCandidate> candidates,
                                              std::uint32_t required_major) {
    struct Ranked {
        std::int32_t score;
        // Points into the caller's candidates, so sorting moves no strings; only the winner is
        // copied on return.
        const JavaCandidate* candidate;
    };
    std::vector<Ranked> suitable;
    for (const auto& c : candidates) {
        // A hard limit that no score can overcome: a managed Java 8 is out when 17 is required,
        // despite its 10000.
        if (c.major >= required_major)
            suitable.push_back({java_score(c, required_major), &c});
    }
    if (suitable.empty())
        return std::nullopt;
    // On equal scores the lower major wins, the one nearest the requirement: for 17, a Temurin 17
    // goes before a Temurin 21, both at 2000. Being stable, the sort leaves full ties in discovery
    // order.
    std::stable_sort(suitable.begin(), suitable.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.candidate->major < b.candidate->major;
    });
    return *suitable.front().candidate;
}

std::optional<JavaCandidate> best_java_for(std::string_view game_version) {
    // The temporary list lives until the call returns, and the result is a copy, so nothing points
    // into it afterwards.
    return choose_best_java(discover_java(), required_java_major(game_version));
}

Result<LaunchJava> choose_launch_java(std::string_view game_version,
                                      const std::optional<std::string>& configured_path,
                                      bool ignore_java_compatibility,
                                      const std::function<std::vector<JavaCandidate>()>& discover) {
    const std::uint32_t required = required_java_major(game_version);
    std::optional<JavaCandidate> chosen;
    std::error_code ec;
    // A configured Java that answers the probe is taken whatever its major; one that does not
    // answer falls through to discovery.
    if (configured_path && !configured_path->empty() && fs::exists(*configured_path, ec))
        chosen = probe_java(*configured_path, "settings");
    if (!chosen) {
        // Discovery runs only when it is needed, since it starts a process for each file it
        // probes. An empty `discover` means the standard search.
        const std::vector<JavaCandidate> found = discover ? discover() : discover_java();
        if (ignore_java_compatibility) {
            if (!found.empty())
                chosen = found.front();
        } else {
            chosen = choose_best_java(found, required);
        }
    }
    if (!chosen) {
        // The managed runtime is a Java 8: a game that needs more would only crash on it, after the
        // launch had been reported as a success.
        if (auto managed = probe_managed_jre8(); managed && managed->major >= required)
            chosen = std::move(managed);
    }
    if (!chosen) {
        return failf(
            "Nenhum Java compativel encontrado para MC {}. Instale Java 8 (MC legado) ou aponte o caminho em "
            "Configuracoes.",
            game_version);
    }
    LaunchJava out{std::move(*chosen)};
    if (is_oracle_javapath_shim(out.java.path)) {
        if (auto managed = probe_managed_jre8()) {
            out.java = std::move(*managed);
            out.replaced_oracle_shim = true;
        }
    }
    return out;
}

nlohmann::ordered_json java_installs_json(const std::vector<JavaCandidate>& candidates) {
    // Made an array from the start, so that no candidates gives [] and not null.
    auto list = nlohmann::ordered_json::array();
    for (const auto& c : candidates) {
        list.push_back(
            {{"path", path_text(c.path)}, {"version", c.version}, {"major", c.major}, {"source", c.source}});
    }
    return list;
}

}  // namespace vtx::game
