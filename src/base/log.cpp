/*
 * Turns log records into single lines of text and writes them unbuffered to a file descriptor,
 * with a level chosen per target from a filter string. One registry holds the filter, the current
 * sink and the loggers made so far, all under one mutex. A logger can be asked for before
 * init_logging runs: it then starts with the "info" filter and writes to stderr. init_logging
 * later swaps in the new sink and recomputes the level of each existing logger, so pointers handed
 * out earlier follow the new settings. A record passes its logger's level check, then RecordSink,
 * which has format_record build the line.
 */
#include "base/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/chrono.h>
#include <spdlog/sinks/base_sink.h>

#include "base/env.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace vtx::log {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

constexpr std::string_view kSeparator = "════════════════════════════════════════════════════════════════";

// Every name is padded to five characters: columns line up, and RecordSink counts on that width
// when it places the colour codes.
std::string_view level_name(level_enum level) {
    switch (level) {
        case level_enum::err:
        case level_enum::critical:
            return "ERROR";
        case level_enum::warn:
            return "WARN ";
        case level_enum::info:
            return "INFO ";
        case level_enum::debug:
            return "DEBUG";
        default:
            return "TRACE";
    }
}

std::string_view level_colour(level_enum level) {
    switch (level) {
        case level_enum::err:
        case level_enum::critical:
            return "\x1b[31m";
        case level_enum::warn:
            return "\x1b[33m";
        case level_enum::info:
            return "\x1b[32m";
        case level_enum::debug:
            return "\x1b[34m";
        default:
            return "\x1b[35m";
    }
}

// Matches exactly and in lower case. An empty answer is not always an error: filter_level then
// takes a bare word as a target name.
std::optional<level_enum> parse_level(std::string_view text) {
    if (text == "error")
        return level_enum::err;
    if (text == "warn")
        return level_enum::warn;
    if (text == "info")
        return level_enum::info;
    if (text == "debug")
        return level_enum::debug;
    if (text == "trace")
        return level_enum::trace;
    if (text == "off")
        return level_enum::off;
    return std::nullopt;
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Whether `target` is `name` or one of its "::" children.
bool is_under(std::string_view target, std::string_view name) {
    // The "::" check keeps siblings apart: "net::tcp" is under "net", but "network" is not,
    // although it starts with the same letters.
    return target == name || (target.starts_with(name) && target.substr(name.size()).starts_with("::"));
}

// Writes each record whole, in one write(2), to a file descriptor.
class RecordSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    RecordSink(int fd, bool owns, bool colour) : fd_(fd), owns_(owns), colour_(colour) {}
    // The log file's descriptor belongs to the sink and is closed with it; stderr is only borrowed
    // and must stay open.
    ~RecordSink() override {
        if (owns_)
            ::close(fd_);
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string_view message(msg.payload.data(), msg.payload.size());
        std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        std::string line = format_record(msg.time, msg.level, target, message);
        // The timestamp contains no space, so the first one in the line stands just before the
        // level. The reset code goes in first, five characters further on, because inserting the
        // colour first would shift that position.
        if (colour_) {
            // Colour only the level, the way terminals show it.
            auto pos = line.find(' ') + 1;
            line.insert(pos + 5, "\x1b[0m");
            line.insert(pos, level_colour(msg.level));
        }
        const char* p = line.data();
        std::size_t left = line.size();
        // write may take only part of the line, so the loop goes on from where it stopped. An
        // interrupted call is retried.
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // Any other failure drops the rest of this record, without an exception or a
                // report to the caller.
                return;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // Nothing is buffered in the process, so there is nothing to flush.
    void flush_() override {}

  private:
    int fd_;
    bool owns_;
    bool colour_;
};

struct Registry {
    std::mutex mutex;
    std::string filter = "info";
    spdlog::sink_ptr sink = std::make_shared<RecordSink>(STDERR_FILENO, false, false);
    // std::less<> lets a string_view be looked up without building a string first.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    // Never deleted, so code that logs while static objects are being destroyed still finds a live
    // registry.
    static Registry* r = new Registry();
    return *r;
}

std::optional<std::string> env_unicode(const char* name) {
    return env::text(name);
}

std::string_view os_family() {
    return "linux";
}

std::string_view arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#else
    return "unknown";
#endif
}

// Opens the log file emptied, or answers why not. Only a regular file (or a new one) is taken: a FIFO
// in its place would block the open until a reader came, and a device is no log. The open itself
// does not block, and the file is emptied only once it is known to be a regular one.
std::expected<int, std::string> open_log_file(const fs::path& path) {
    const std::string not_regular = "not a regular file";
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return std::unexpected(not_regular);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0)
        return std::unexpected(os_error_text(errno));
    // The error text is built from errno before this runs, so the close cannot overwrite the
    // reason.
    auto give_up = [fd](std::string why) {
        ::close(fd);
        return std::unexpected(std::move(why));
    };
    // The path may have come to name something else since the stat above, so the type is checked
    // again on the descriptor actually opened.
    if (::fstat(fd, &info) != 0)
        return give_up(os_error_text(errno));
    if (!S_ISREG(info.st_mode))
        return give_up(not_regular);
    if (::ftruncate(fd, 0) != 0)
        return give_up(os_error_text(errno));
    // Writes to a regular file never wait anyway; the flag is cleared so the descriptor is plain.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

// The longest matching target wins wherever it stands in the list, and the later of two equally
// long ones. With "warn,net=debug", "net::tcp" gets debug and "ui" gets warn; with "net=debug"
// alone, "ui" is off.
level_enum filter_level(std::string_view filter, std::string_view target) {
    level_enum fallback = level_enum::info;
    bool fallback_given = false;
    bool any_item = false;
    std::size_t best_len = 0;
    std::optional<level_enum> best;
    while (!filter.empty()) {
        auto comma = filter.find(',');
        std::string_view item = trim_ascii(filter.substr(0, comma));
        filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
        if (item.empty())
            continue;
        auto eq = item.find('=');
        // Without "=", the item is either a level, which becomes the default for all targets, or a
        // target name.
        if (eq == std::string_view::npos) {
            any_item = true;
            if (auto l = parse_level(item)) {
                fallback = *l;
                fallback_given = true;
            } else if (is_under(target, item)) {
                // A bare target enables everything for it.
                if (item.size() >= best_len)
                    best_len = item.size(), best = level_enum::trace;
            }
            continue;
        }
        std::string_view name = trim_ascii(item.substr(0, eq));
        auto level = parse_level(trim_ascii(item.substr(eq + 1)));
        // Skipped before any_item is set, so a filter holding nothing but "net=loud" still leaves
        // every target at info.
        if (!level)
            continue;  // an entry that names no level is ignored
        any_item = true;
        if (is_under(target, name) && name.size() >= best_len) {
            best_len = name.size();
            best = *level;
        }
    }
    if (best)
        return *best;
    // A filter made only of per-target entries turns the other targets off.
    if (fallback_given || !any_item)
        return fallback;
    return level_enum::off;
}

std::string format_record(std::chrono::system_clock::time_point time,
                          level_enum level,
                          std::string_view target,
                          std::string_view message) {
    using namespace std::chrono;
    // Cut to milliseconds so that both parts come from one value: 1500 ms after the epoch prints
    // second 01 and fraction 500.
    auto ms = time_point_cast<milliseconds>(time);
    std::string out = fmt::format("[{:%Y-%m-%dT%H:%M:%S}.{:03d}Z {} {}] ", floor<seconds>(ms),
                                  static_cast<int>((ms.time_since_epoch() % seconds(1)).count()),
                                  level_name(level), target);
    out.reserve(out.size() + message.size() + 8);
    // Continuation lines are indented by four spaces, so a message with line breaks still reads as
    // one record: "a\nb" gives "a", then "    b".
    for (char c : message) {
        out.push_back(c);
        if (c == '\n')
            out.append("    ");
    }
    out.push_back('\n');
    return out;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    Registry& r = registry();
    // Held from lookup to insertion, so two threads asking for a new target get the same logger.
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    if (it != r.loggers.end())
        return it->second;
    auto l = std::make_shared<spdlog::logger>(std::string(target), r.sink);
    l->set_level(filter_level(r.filter, target));
    l->flush_on(level_enum::trace);
    r.loggers.emplace(std::string(target), l);
    return l;
}

// Asking about a target not seen before also creates and registers its logger.
bool enabled(std::string_view target, level_enum level) {
    return logger(target)->should_log(level);
}

void init_logging(const fs::path& log_dir) {
    Registry& r = registry();
    const auto filter_env = env::get(kFilterVariable);
    // A variable that is set but empty counts as unset.
    std::string filter = filter_env && !filter_env->empty() ? *filter_env : "info";
    std::string style = env::get(kStyleVariable).value_or("");

    std::optional<fs::path> log_file;
    int fd = -1;
    std::error_code ec;
    fs::create_directories(log_dir, ec);
    if (!ec && fs::is_directory(log_dir)) {
        log_file = log_dir / "vantorix.log";
        auto opened = open_log_file(*log_file);
        if (opened) {
            fd = *opened;
        } else {
            // Written directly to stderr, as the new sink is not installed yet.
            std::string line = fmt::format("[logging] Falha ao abrir {}: {} — usando stderr\n",
                                           log_file->string(), opened.error());
            [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
        }
    }
    bool to_file = fd >= 0;
    // "always" colours even a file and "never" colours nothing; any other style colours only when
    // the output is stderr and that is a terminal.
    bool colour = style == "always" || (style != "never" && !to_file && ::isatty(STDERR_FILENO) == 1);
    {
        // The block releases the lock before the first records below: logger() takes this same
        // mutex, which is not recursive.
        std::lock_guard lock(r.mutex);
        r.filter = filter;
        r.sink = std::make_shared<RecordSink>(to_file ? fd : STDERR_FILENO, to_file, colour);
        // Loggers keep their own sink list and level, so changing the registry alone would not
        // reach those already made.
        for (auto& [name, l] : r.loggers) {
            l->sinks().assign(1, r.sink);
            l->set_level(filter_level(filter, name));
        }
    }

    info(kLogging, "{}", kSeparator);
    info(kLogging, "Vantorix v{} — Início do log", VTX_VERSION);
    info(kLogging, "{}", kSeparator);
    if (log_file)
        info(kLogging, "Log file: {}", log_file->string());
    std::error_code exe_ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", exe_ec);
    if (exe_ec) {
        error(kLogging, "Erro ao obter current_exe: {}", os_error_text(exe_ec));
    } else {
        info(kLogging, "Executável: {}", exe.string());
        if (exe.has_parent_path())
            info(kLogging, "Diretório do exe: {}", exe.parent_path().string());
    }
    // The error_code form makes a failure, such as a deleted working directory, a warning instead
    // of an exception.
    std::error_code cwd_ec;
    fs::path cwd = fs::current_path(cwd_ec);
    if (cwd_ec) {
        warn(kLogging, "Erro ao obter cwd: {}", os_error_text(cwd_ec));
    } else {
        info(kLogging, "Working directory: {}", cwd.string());
    }
    info(kLogging, "OS: {} {}", os_family(), arch_name());
    for (const char* name : {"APPDATA", "TEMP", "USERNAME", "JAVA_HOME"}) {
        if (auto value = env_unicode(name)) {
            info(kLogging, "ENV {}={}", name, *value);
        } else {
            // Logged at debug, so under the default filter unset variables leave no line.
            debug(kLogging, "ENV {}=(não definido)", name);
        }
    }
}

}  // namespace vtx::log
