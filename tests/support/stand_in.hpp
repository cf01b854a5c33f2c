// The stand-in game: a tiny Java program (stand_in/StandIn.java) compiled with the machine's JDK once
// per test run. Started as the launcher starts the game, it writes stand-in-report.json into its
// working folder (its arguments, its JVM's input arguments, java.class.path, java.library.path,
// java.version and its pid) and then obeys stand-in.json there: lines on its standard output and
// error, then an exit code, a hang, or a hanging child of its own (pid in stand-in-child.pid).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vtx::test {

inline constexpr const char* kStandInMainClass = "StandIn";

// The compiled jar; empty when the JDK's javac or jar is missing or fails (the reason goes to the
// test's failure messages once).
[[nodiscard]] const std::optional<std::filesystem::path>& stand_in_jar();

struct StandInScript {
    // Each line's bytes, written with "\n" after them (a line ending in "\r" makes a CRLF line).
    std::vector<std::string> stdout_lines;
    std::vector<std::string> stderr_lines;
    int exit_code = 0;
    bool hang = false;
    // Starts a second copy that hangs, then hangs too.
    bool hanging_child = false;
};

// Writes stand-in.json into the game folder (created when missing).
void write_stand_in_script(const std::filesystem::path& game_dir, const StandInScript& script);

// The report the stand-in wrote into `game_dir`, once it is there whole; nothing when it did not
// come within the wait.
[[nodiscard]] std::optional<nlohmann::json> wait_for_stand_in_report(const std::filesystem::path& game_dir);

// The pid of the hanging child, once the stand-in wrote it.
[[nodiscard]] std::optional<int> wait_for_stand_in_child(const std::filesystem::path& game_dir);

}  // namespace vtx::test
