// The log: one file, vantorix.log in the folder start-up names, emptied at every start; one record
// per line "[time LEVEL target] message"; per-target level filter from the environment.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace vtx::log {

// The program's own target and the logging facility's; every other module names its own.
inline constexpr std::string_view kStartup = "vantorix_lib";
inline constexpr std::string_view kLogging = "vantorix_lib::logging";

// The environment variables of the logging facility: the filter ("info", or a comma-separated list
// such as "warn,vantorix_lib::core=debug") and the style ("always" / "never" colour codes).
inline constexpr const char* kFilterVariable = "VTX_LOG";
inline constexpr const char* kStyleVariable = "VTX_LOG_STYLE";

// Configures the logger from the environment, opens vantorix.log in `log_dir` (created when
// missing; the standard error stream when it cannot be opened) and writes the banner.
void init_logging(const std::filesystem::path& log_dir);

// The logger of one target (created on first use; records before init_logging go to stderr).
[[nodiscard]] std::shared_ptr<spdlog::logger> logger(std::string_view target);

[[nodiscard]] bool enabled(std::string_view target, spdlog::level::level_enum level);

// Formats one record line exactly as the log file holds it (without colour codes).
[[nodiscard]] std::string format_record(std::chrono::system_clock::time_point time,
                                        spdlog::level::level_enum level,
                                        std::string_view target,
                                        std::string_view message);

// Parses a filter text and answers the level that applies to `target` (longest "::" prefix wins).
[[nodiscard]] spdlog::level::level_enum filter_level(std::string_view filter, std::string_view target);

template <class... Args>
void write(std::string_view target,
           spdlog::level::level_enum level,
           fmt::format_string<Args...> f,
           Args&&... args) {
    auto l = logger(target);
    if (l->should_log(level))
        l->log(level, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(target, spdlog::level::err, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(target, spdlog::level::warn, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(target, spdlog::level::info, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(target, spdlog::level::debug, f, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(target, spdlog::level::trace, f, std::forward<Args>(args)...);
}

}  // namespace vtx::log
