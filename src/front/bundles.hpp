// The feature bundles of the front end: each feature keeps its code as numbered module files in a
// folder of its own under js/, and the page loads one script made by joining them in name order.
// Pure text work, shared by the build-time generator and the tests.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::front {

struct BundleSpec {
    std::string_view feature;  // folder under js/, and the bundle "js/{feature}.entry.js"
    bool wrapped;              // the whole bundle runs inside one function scope
};

// The ten bundles the pages load.
[[nodiscard]] std::span<const BundleSpec> feature_bundles() noexcept;

// The bundle of `feature`, or nothing when the name is not one of feature_bundles().
[[nodiscard]] std::optional<BundleSpec> find_feature_bundle(std::string_view feature) noexcept;

struct SourceFile {
    std::string name;  // file name inside the feature folder, e.g. "01-state.js"
    std::string text;
};

// The bundle's text. Only ".js" files are modules; they are joined in byte order of their names,
// whatever order `files` comes in. Each module's text is kept byte for byte.
[[nodiscard]] std::string make_bundle(const BundleSpec& bundle, std::vector<SourceFile> files);

}  // namespace vtx::front
