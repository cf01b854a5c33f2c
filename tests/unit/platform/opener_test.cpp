#include "platform/opener.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace vtx::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for the desktop's handler that records its arguments, one per line.
class RecordingOpener {
  public:
    RecordingOpener() : opener_("VTX_OPENER", (dir_ / "opener").string()) {
        {
            std::ofstream out(dir_ / "opener");
            out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << (dir_ / "args.tmp").string()
                << "' && mv '" << (dir_ / "args.tmp").string() << "' '" << record().string() << "'\n";
        }
        fs::permissions(dir_ / "opener", fs::perms::owner_all);
    }

    // The arguments of the one call, after waiting (bounded) for the detached handler to write them.
    std::vector<std::string> take() {
        (void)test::eventually([&] { return fs::exists(record()); });
        std::vector<std::string> lines;
        std::ifstream in(record());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        fs::remove(record());
        return lines;
    }

  private:
    fs::path record() const { return dir_ / "args"; }
    test::ScratchDir dir_;
    test::EnvVar opener_;
};

TEST(Opener, FolderIsPassedAsOneAbsolutePath) {
    RecordingOpener opener;
    test::ScratchDir dir;
    const fs::path cwd = fs::current_path();
    struct Case {
        fs::path given;
        std::string expected;
    } cases[] = {
        {dir / "my packs" / "$(id)'x", (dir / "my packs" / "$(id)'x").string()},
        {"-rf", (cwd / "-rf").string()},  // can never be read as an option
        {"relative/folder", (cwd / "relative/folder").string()},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(open_in_file_manager(c.given));
        EXPECT_EQ(opener.take(), (std::vector<std::string>{"1", c.expected}));
    }
}

TEST(Opener, LinksArePassedVerbatim) {
    RecordingOpener opener;
    const std::string url = "https://example.com/a?b=1&c=$(id);d='e' f";
    ASSERT_TRUE(open_with_default_handler(url));
    EXPECT_EQ(opener.take(), (std::vector<std::string>{"1", url}));
    ASSERT_TRUE(open_with_default_handler("mailto:someone@example.com"));
    EXPECT_EQ(opener.take(), (std::vector<std::string>{"1", "mailto:someone@example.com"}));

    EXPECT_FALSE(open_with_default_handler("--help"));
    EXPECT_FALSE(open_with_default_handler(""));
}

TEST(Opener, MissingHandlerIsReported) {
    test::ScratchDir dir;
    test::EnvVar opener("VTX_OPENER", (dir / "no-handler").string());
    auto r = open_in_file_manager(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().render(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vtx::platform
