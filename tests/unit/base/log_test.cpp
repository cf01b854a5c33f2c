/*
 * Checks the layout of log lines, the level filter and the opening of the log file. The first two
 * tests compare return values with literal tables. The last one runs init_logging on real files in
 * a scratch directory, with descriptor 2 pointed at a file through CapturedStderr so that the
 * fallback output can be read back. That descriptor belongs to the whole process, so the capture
 * has to end, through text() or the destructor, before normal output returns.
 */
#include "base/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/bounded_call.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"

namespace vtx {
namespace {

using spdlog::level::level_enum;

TEST(Logging, RecordLine) {
    using namespace std::chrono;
    // sys_days counts in UTC, so the expected text does not depend on the machine's time zone.
    auto t = sys_days{year{2025} / 3 / 1} + hours(18) + minutes(4) + seconds(5) + milliseconds(123);
    EXPECT_EQ(log::format_record(t, level_enum::info, "vantorix_lib", "pronto"),
              "[2025-03-01T18:04:05.123Z INFO  vantorix_lib] pronto\n");
    // Each newline inside a message is followed by four spaces, so a continued line cannot pass
    // for a new record. The trailing newline counts too and leaves a line of four spaces.
    EXPECT_EQ(log::format_record(t, level_enum::err, "vantorix_lib::core::launch", "a\nb\n"),
              "[2025-03-01T18:04:05.123Z ERROR vantorix_lib::core::launch] a\n    b\n    \n");
    EXPECT_EQ(log::format_record(sys_days{year{2026} / 1 / 2}, level_enum::warn, "t", "x"),
              "[2026-01-02T00:00:00.000Z WARN  t] x\n");
}

// A directive covers its target and the targets below it. Where two match, the more specific one
// decides, and a bare level serves the rest. With no bare level an unmatched target is off, but an
// empty filter or one with an unknown level falls back to info.
TEST(Logging, FilterLevels) {
    struct Case {
        std::string_view filter, target;
        level_enum expected;
    } cases[] = {
        {"info", "vantorix_lib::core::launch", level_enum::info},
        {"debug", "vantorix_lib", level_enum::debug},
        {"warn,vantorix_lib::core=debug", "vantorix_lib::core::launch", level_enum::debug},
        {"warn,vantorix_lib::core=debug", "vantorix_lib::corex", level_enum::warn},  // prefix by "::" only
        {"warn,vantorix_lib::core=debug", "vantorix_lib", level_enum::warn},
        {"vantorix_lib=trace,vantorix_lib::central=error", "vantorix_lib::central::config", level_enum::err},
        {"vantorix_lib::central=error", "vantorix_lib::logging", level_enum::off},
        {"", "vantorix_lib", level_enum::info},
        {"nonsense=loud", "vantorix_lib", level_enum::info},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log::filter_level(c.filter, c.target), c.expected) << c.filter << " / " << c.target;
    }
}

namespace fs = std::filesystem;

using test::slurp;

// The standard error stream goes to a file while this lives.
class CapturedStderr {
  public:
    explicit CapturedStderr(fs::path file) : file_(std::move(file)), saved_(::dup(STDERR_FILENO)) {
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    std::string text() {
        // Restoring first sends the messages of later failed checks to the real standard error.
        restore();
        return slurp(file_);
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            // Marks the stream as given back, so the destructor after text() does not close a
            // descriptor number that may have been reused.
            saved_ = -1;
        }
    }
    fs::path file_;
    int saved_;
};

// Only a regular file becomes the log: a FIFO would block the start until a reader came.
TEST(Logging, LogFileMustBeARegularFile) {
    for (const bool fifo : {true, false}) {
        test::ScratchDir dir;
        const fs::path log_file = dir / "logs" / "vantorix.log";
        fs::create_directories(log_file.parent_path());
        if (fifo) {
            ASSERT_EQ(::mkfifo(log_file.c_str(), 0600), 0);
        } else {
            // Unlike the FIFO, this device opens without blocking, so the case depends on the
            // check of the file type.
            fs::create_symlink("/dev/zero", log_file);
        }
        CapturedStderr err(dir / "stderr.txt");
        auto done = test::call_within([logs = dir / "logs"] {
            log::init_logging(logs);
            return true;
        });
        ASSERT_TRUE(done) << "init_logging hung";
        const std::string text = err.text();
        EXPECT_NE(text.find("[logging] Falha ao abrir " + log_file.string() +
                            ": not a regular file — usando stderr"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Início do log"), std::string::npos) << "the banner goes to stderr";
        // symlink_status does not follow the link, so this shows that the entry itself was neither
        // replaced nor removed.
        EXPECT_EQ(fs::symlink_status(log_file).type(), fifo ? fs::file_type::fifo : fs::file_type::symlink);
    }

    // A regular file is still emptied at every start.
    test::ScratchDir dir;
    // The temporary stream closes at the end of the statement, so the old line is in the file
    // before logging starts.
    std::ofstream(dir / "vantorix.log") << "last run\n";
    log::init_logging(dir.path());
    const std::string text = slurp(dir / "vantorix.log");
    EXPECT_EQ(text.find("last run"), std::string::npos);
    EXPECT_NE(text.find("Início do log"), std::string::npos);
}

}  // namespace
}  // namespace vtx
