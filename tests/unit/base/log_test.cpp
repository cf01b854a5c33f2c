#include "base/log.hpp"

#include <gtest/gtest.h>

namespace vtx {
namespace {

using spdlog::level::level_enum;

TEST(Logging, RecordLine) {
    using namespace std::chrono;
    auto t = sys_days{year{2025} / 3 / 1} + hours(18) + minutes(4) + seconds(5) + milliseconds(123);
    EXPECT_EQ(log::format_record(t, level_enum::info, "vantorix_lib", "pronto"),
              "[2025-03-01T18:04:05.123Z INFO  vantorix_lib] pronto\n");
    EXPECT_EQ(log::format_record(t, level_enum::err, "vantorix_lib::core::launch", "a\nb\n"),
              "[2025-03-01T18:04:05.123Z ERROR vantorix_lib::core::launch] a\n    b\n    \n");
    EXPECT_EQ(log::format_record(sys_days{year{2026} / 1 / 2}, level_enum::warn, "t", "x"),
              "[2026-01-02T00:00:00.000Z WARN  t] x\n");
}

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

}  // namespace
}  // namespace vtx
