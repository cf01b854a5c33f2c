/*
 * Checks the file table compiled into the program against the rules its readers depend on, then
 * rebuilds each feature bundle from the module files in the same table. The second test needs the
 * modules embedded beside their bundles, and it fails when a bundle is older than its modules.
 */
#include "front/embedded_files.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "front/app_context.hpp"
#include "front/bundles.hpp"

namespace vtx::front {
namespace {

using platform::EmbeddedFile;
using platform::FileTable;
using Header = std::pair<std::string, std::string>;

// The table built into this program from the front-end folder.
TEST(EmbeddedTable, BuiltTableIsSortedAndServesTheMainPage) {
    const FileTable& table = embedded_files();
    auto records = table.records();
    ASSERT_FALSE(records.empty());
    // Strictly rising keys rule out duplicates as well as disorder.
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_LT(records[i - 1].key, records[i].key);
    for (const EmbeddedFile& f : records) {
        EXPECT_TRUE(f.key.starts_with('/')) << f.key;
        EXPECT_TRUE(table.read(f.key)) << f.key;
    }

    auto page = resolve_asset("vtx://localhost/");
    ASSERT_TRUE(page) << page.error().render();
    EXPECT_EQ(page->key, "/index.html");
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_NE(page->bytes.find("<title>Vantorix</title>"), std::string::npos);
    // Asserted before headers 0 and 2 are read by position.
    ASSERT_EQ(page->headers.size(), 3u);
    EXPECT_EQ(page->headers[0].second, "vtx://localhost");
    EXPECT_EQ(page->headers[2], Header("Content-Security-Policy", content_security_policy()));
}

TEST(EmbeddedTable, BundlesEqualTheirModulesJoinedAgain) {
    const FileTable& table = embedded_files();
    for (const BundleSpec& spec : feature_bundles()) {
        const std::string folder = "/js/" + std::string(spec.feature) + "/";
        std::vector<SourceFile> modules;
        for (const EmbeddedFile& f : table.records()) {
            std::string_view key = f.key;
            // A second slash means a file in a subfolder, which is not part of the bundle.
            if (!key.starts_with(folder) || key.substr(folder.size()).find('/') != std::string_view::npos)
                continue;
            modules.push_back({std::string(key.substr(folder.size())), table.read(key).value()});
        }
        // With no modules the comparison would say nothing about the joining.
        ASSERT_FALSE(modules.empty()) << spec.feature;
        auto bundle = table.read("/js/" + std::string(spec.feature) + ".entry.js");
        ASSERT_TRUE(bundle) << spec.feature;
        EXPECT_EQ(*bundle, make_bundle(spec, modules)) << spec.feature;
    }
}

}  // namespace
}  // namespace vtx::front
