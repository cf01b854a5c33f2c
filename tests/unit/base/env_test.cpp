/*
 * Checks reading, setting and removing one environment variable through the env functions, first
 * step by step on one thread and then with four readers against one writer. The steps build on
 * each other, each starting from the value the last one left, so their order matters. The variable
 * is unset at both ends.
 */
#include "base/env.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vtx::env {
namespace {

constexpr std::string_view kName = "VTX_ENV_TEST_VALUE";

TEST(Environment, ReadsAndChangesThroughOneDoor) {
    // The variable might be inherited from the shell that started the tests.
    unset(kName);
    EXPECT_EQ(get(kName), std::nullopt);

    set(kName, "first");
    set(kName, "second", /*replace=*/false);  // kept: already set
    EXPECT_EQ(get(kName), "first");
    const auto entries = snapshot();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "VTX_ENV_TEST_VALUE=first"), entries.end());

    set(kName, "");
    EXPECT_EQ(get(kName), "") << "set but empty is not unset";
    set(kName, "s\xE3o");  // Latin-1
    EXPECT_EQ(get(kName), "s\xE3o");
    // get() hands back the raw bytes, while text() wants valid UTF-8; 0xE3 opens a three-byte
    // sequence and "o" cannot continue it.
    EXPECT_EQ(text(kName), std::nullopt) << "not UTF-8 counts as unset";

    // Readers on other threads while a test changes the variable: each read sees a whole value.
    set(kName, "b");
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> torn{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto v = get(kName);
                // The two values differ in length and in every letter, so a mix of them matches
                // neither.
                if (v && *v != "aaaaaaaaaaaaaaaaaaaaaaaa" && *v != "b")
                    ++torn;
            }
        });
    }
    for (int i = 0; i < 2000; ++i)
        set(kName, i % 2 == 0 ? "aaaaaaaaaaaaaaaaaaaaaaaa" : "b");
    // The readers loop until this is set, so it must come before the joins.
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    unset(kName);
    EXPECT_EQ(get(kName), std::nullopt);
}

}  // namespace
}  // namespace vtx::env
