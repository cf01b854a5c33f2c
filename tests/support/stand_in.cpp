#include "support/stand_in.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/eventually.hpp"

namespace vtx::test {
namespace {

namespace fs = std::filesystem;

// JSON text must be UTF-8 and dump() throws on anything else, so output lines travel as two hex
// digits per byte: the bytes C3 0D become "c30d". The loop variable is unsigned because a negative
// char would index outside kDigits.
std::string hex_of(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Removes the build folder when the test program ends.
struct BuildDir {
    fs::path path;
    ~BuildDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Sets `why` only on failure: either the tool could not be run, or it ended with a non-zero code.
// `argv` must not be empty.
bool run_tool(const std::vector<std::string>& argv, std::string& why) {
    auto ran = platform::run_process(argv, {});
    if (!ran) {
        why = argv[0] + ": " + ran.error().render();
        return false;
    }
    if (ran->exit_code != 0) {
        why = argv[0] + " failed: " + ran->stderr_text + ran->stdout_text;
        return false;
    }
    return true;
}

std::optional<fs::path> build_jar() {
    // Static, so the folder outlives this call and the jar stays usable until the program exits.
    // The pid in the name keeps test programs running side by side apart.
    static BuildDir dir{fs::temp_directory_path() / ("vtx-stand-in-" + std::to_string(::getpid()))};
    std::error_code ec;
    // An earlier process with the same pid may have left classes here, which would end up in the
    // jar.
    fs::remove_all(dir.path, ec);
    fs::create_directories(dir.path / "classes", ec);
    const fs::path source = fs::path(VTX_SOURCE_DIR) / "tests/support/stand_in/StandIn.java";
    const fs::path jar = dir.path / "stand-in.jar";
    std::string why;
    if (!run_tool({"javac", "-d", (dir.path / "classes").string(), source.string()}, why) ||
        !run_tool({"jar", "cf", jar.string(), "-C", (dir.path / "classes").string(), "."}, why)) {
        ADD_FAILURE() << "the stand-in game could not be built: " << why;
        return std::nullopt;
    }
    return jar;
}

}  // namespace

const std::optional<fs::path>& stand_in_jar() {
    // A failed build is remembered too: later calls get the same empty optional without running
    // javac again.
    static const std::optional<fs::path> jar = build_jar();
    return jar;
}

void write_stand_in_script(const fs::path& game_dir, const StandInScript& script) {
    nlohmann::json config{{"stdout", nlohmann::json::array()},
                          {"stderr", nlohmann::json::array()},
                          {"exit", script.exit_code},
                          {"hang", script.hang},
                          {"child", script.hanging_child}};
    if (script.bridge) {
        const StandInBridge& bridge = *script.bridge;
        // Inside "bridge" an absent answer or an empty id is written as null, while without a
        // bridge the whole key is left out.
        config["bridge"] = {
            {"answer", bridge.answer ? nlohmann::json(*bridge.answer) : nlohmann::json()},
            {"request_id", bridge.request_id.empty() ? nlohmann::json() : nlohmann::json(bridge.request_id)},
            {"stubborn", bridge.stubborn},
            {"close_delay_ms", bridge.close_delay.count()}};
    }
    for (const auto& line : script.stdout_lines)
        config["stdout"].push_back(hex_of(line));
    for (const auto& line : script.stderr_lines)
        config["stderr"].push_back(hex_of(line));
    fs::create_directories(game_dir);
    std::ofstream(game_dir / "stand-in.json") << config.dump();
}

std::optional<nlohmann::json> wait_for_stand_in_report(const fs::path& game_dir) {
    std::optional<nlohmann::json> report;
    // A JVM's start under the sanitizers' load can take a while.
    (void)eventually(
        [&] {
            std::ifstream in(game_dir / "stand-in-report.json");
            if (!in)
                return false;
            std::stringstream text;
            text << in.rdbuf();
            // With exceptions off, a half-written file parses to a discarded value instead of
            // throwing, and the polling goes on.
            report = nlohmann::json::parse(text.str(), nullptr, false);
            return !report->is_discarded();
        },
        std::chrono::seconds(60));
    // After a timeout the last poll may have left such a discarded value, which callers must not
    // take for a report.
    if (report && report->is_discarded())
        report.reset();
    return report;
}

std::optional<int> wait_for_stand_in_child(const fs::path& game_dir) {
    std::optional<int> pid;
    (void)eventually(
        [&] {
            std::ifstream in(game_dir / "stand-in-child.pid");
            int value = 0;
            if (in >> value && value > 1)
                pid = value;
            return pid.has_value();
        },
        std::chrono::seconds(60));
    return pid;
}

std::vector<std::string> stand_in_bridge_log(const fs::path& game_dir) {
    std::ifstream in(game_dir / kStandInBridgeLog, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // "a\nbc\nd" gives "a" and "bc": the second search starts at 2 and ends at 4, the third finds
    // no newline and stops. A missing file reads as empty text and gives no lines.
    std::vector<std::string> lines;
    // A line still being written has no "\n" yet and is left for the next look.
    for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(all.substr(start, end - start));
    return lines;
}

std::optional<std::string> wait_for_bridge_log(const fs::path& game_dir,
                                               std::string_view needle,
                                               std::size_t from,
                                               std::chrono::milliseconds bound) {
    std::optional<std::string> found;
    (void)eventually(
        [&] {
            const std::vector<std::string> lines = stand_in_bridge_log(game_dir);
            // `from` counts lines of the whole log, so a test that has already seen 3 lines passes
            // 3 to skip them. While the log is no longer than that, the loop does not run and the
            // wait goes on.
            for (std::size_t i = from; i < lines.size() && !found; ++i) {
                if (lines[i].find(needle) != std::string::npos)
                    found = lines[i];
            }
            return found.has_value();
        },
        bound);
    return found;
}

}  // namespace vtx::test
