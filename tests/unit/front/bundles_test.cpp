#include "front/bundles.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vtx::front {
namespace {

TEST(Bundles, PlainBundleJoinsModulesInNameOrder) {
    // Out of order on purpose, with a note that is not a module and a name sorting by bytes.
    std::vector<SourceFile> files{
        {"10-ui.js", "const ui = 2;\n"},      {"README.md", "notes"},     {"02-api.js", "const api = 1;"},
        {"01-state.js", "let state = {};\n"}, {"03-extra.js.bak", "old"},
    };
    EXPECT_EQ(make_bundle({"gifts", false}, files),
              "/* Gerado por scripts/prepare-build.js — edite js/gifts/*.js */\n"
              "/* Módulos: 01-state.js, 02-api.js, 10-ui.js */\n"
              "/* ── 01-state.js ── */\n"
              "let state = {};\n"
              "\n"
              "/* ── 02-api.js ── */\n"
              "const api = 1;\n"
              "/* ── 10-ui.js ── */\n"
              "const ui = 2;\n");
}

TEST(Bundles, WrappedBundleRunsInOneFunctionScope) {
    std::vector<SourceFile> files{{"02-b.js", "b();"}, {"01-a.js", "a();"}};
    EXPECT_EQ(make_bundle({"rewards", true}, files),
              "/* Gerado por scripts/prepare-build.js — edite js/rewards/*.js */\n"
              "/* Módulos: 01-a.js, 02-b.js */\n"
              "(function () {\n"
              "/* ── 01-a.js ── */\n"
              "a();\n"
              "/* ── 02-b.js ── */\n"
              "b();\n"
              "})();\n");
}

TEST(Bundles, TenFeaturesEachWrapped) {
    std::vector<std::string> names, wrapped;
    for (const BundleSpec& b : feature_bundles()) {
        names.emplace_back(b.feature);
        if (b.wrapped)
            wrapped.emplace_back(b.feature);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"account", "chat", "cosmetics", "friends", "gifts", "mini-avatar",
                                               "rewards", "settings-packs", "skins", "store"}));
    // Every feature keeps its top level to itself and publishes through the namespace.
    EXPECT_EQ(wrapped, names);
    EXPECT_TRUE(find_feature_bundle("store"));
    // The administration stub has an entry name but is no bundle.
    EXPECT_FALSE(find_feature_bundle("admin"));
}

}  // namespace
}  // namespace vtx::front
