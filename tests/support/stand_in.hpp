// The stand-in game: a tiny Java program (stand_in/StandIn.java) compiled with the machine's JDK once
// per test run. Started as the launcher starts the game, it writes stand-in-report.json into its
// working folder (its arguments, its JVM's input arguments, java.class.path, java.library.path,
// java.version and its pid) and then obeys stand-in.json there: lines on its standard output and
// error, then an exit code, a hang, a hanging child of its own (pid in stand-in-child.pid), or the
// game's side of the launcher's bridge folder, logged line by line to stand-in-bridge.log.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vtx::test {

inline constexpr const char* kStandInMainClass = "StandIn";

// The compiled jar; empty when the JDK's javac or jar is missing or fails (the reason goes to the
// test's failure messages once).
[[nodiscard]] const std::optional<std::filesystem::path>& stand_in_jar();

// The game's side of the bridge: it reads .vtx-launcher/state.json every 25 ms, answers an offered
// update (available, not dismissed, a non-empty update key) with one request.json per update key,
// and exits with 0 when the state asks it to close.
struct StandInBridge {
    // The request's action: "restart", "later", or nothing (it never asks).
    std::optional<std::string> answer;
    // The id of every request it writes; empty: "stand-in-" followed by the update key.
    std::string request_id;
    // Keeps running when the launcher asks it to close.
    bool stubborn = false;
    // How long it takes to close once asked.
    std::chrono::milliseconds close_delay{0};
};

struct StandInScript {
    // Each line's bytes, written with "\n" after them (a line ending in "\r" makes a CRLF line).
    std::vector<std::string> stdout_lines;
    std::vector<std::string> stderr_lines;
    int exit_code = 0;
    bool hang = false;
    // Starts a second copy that hangs, then hangs too.
    bool hanging_child = false;
    // After the lines, plays the bridge instead of exiting, hanging or starting a child.
    std::optional<StandInBridge> bridge;
};

// Writes stand-in.json into the game folder (created when missing).
void write_stand_in_script(const std::filesystem::path& game_dir, const StandInScript& script);

// The report the stand-in wrote into `game_dir`, once it is there whole; nothing when it did not
// come within the wait.
[[nodiscard]] std::optional<nlohmann::json> wait_for_stand_in_report(const std::filesystem::path& game_dir);

// The pid of the hanging child, once the stand-in wrote it.
[[nodiscard]] std::optional<int> wait_for_stand_in_child(const std::filesystem::path& game_dir);

// The bridge's log in the game folder, one line per step, appended by every start of the game:
//   "start <pid>", "state <state.json without updated_at>", "request <request.json as written>",
//   "close" (asked to close, and closing) and "stay" (asked to close by a stubborn game).
inline constexpr const char* kStandInBridgeLog = "stand-in-bridge.log";

// The log's whole lines so far (none when there is no log yet).
[[nodiscard]] std::vector<std::string> stand_in_bridge_log(const std::filesystem::path& game_dir);

// The first line of the log, from line `from` on, that holds `needle`, once it is there; nothing
// when none came within `bound`.
[[nodiscard]] std::optional<std::string> wait_for_bridge_log(
    const std::filesystem::path& game_dir,
    std::string_view needle,
    std::size_t from = 0,
    std::chrono::milliseconds bound = std::chrono::seconds(60));

}  // namespace vtx::test
