/*
 * Runs one table through is_plain_name and is_safe_relative_path, so that each text shows both
 * answers side by side. In the table every plain name is also a safe path, but not the reverse:
 * a/b is a safe path and no plain name.
 */
#include "base/names.hpp"

#include <gtest/gtest.h>

namespace vtx::names {
namespace {

using namespace std::string_view_literals;

struct Case {
    std::string_view text;
    bool plain_name;
    bool safe_path;
};

TEST(Names, PlainNamesAndSafeRelativePaths) {
    // The rows with a NUL need the sv suffix to keep their full length. Without it "a\0b" would
    // end at the NUL and be tested as the acceptable name "a".
    const Case cases[] = {
        {"options.txt", true, true},
        {"My World", true, true},
        {"...", true, true},
        {".hidden", true, true},
        {"caf\xC3\xA9.zip", true, true},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"a/b", false, true},
        {"a\\b", false, true},
        {"config/sub/x.cfg", false, true},
        {"a:b", false, false},
        {"C:/x", false, false},
        {"C:\\x", false, false},
        {"/abs", false, false},
        {"\\abs", false, false},
        {"../x", false, false},
        {"a/../b", false, false},
        {"a\\..\\b", false, false},
        {"a/./b", false, false},
        {"./a", false, false},
        {"a//b", false, false},
        {"a/", false, false},
        {"a\0b"sv, false, false},
        {"a/b\0"sv, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(is_plain_name(c.text), c.plain_name);
        EXPECT_EQ(is_safe_relative_path(c.text), c.safe_path);
    }
}

}  // namespace
}  // namespace vtx::names
