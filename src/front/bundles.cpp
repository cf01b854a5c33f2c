/*
 * Joins one feature's scripts into a single text, filtered and sorted by name so that the order of
 * the input does not matter, with a fixed table saying which features exist and which are wrapped.
 */
#include "front/bundles.hpp"

#include <algorithm>
#include <array>

namespace vtx::front {
namespace {

constexpr std::array<BundleSpec, 10> kBundles{{
    {"account", true},
    {"chat", true},
    {"cosmetics", true},
    {"friends", true},
    {"gifts", true},
    {"mini-avatar", true},
    {"rewards", true},
    {"settings-packs", true},
    {"skins", true},
    {"store", true},
}};

}  // namespace

std::span<const BundleSpec> feature_bundles() noexcept {
    return kBundles;
}

std::optional<BundleSpec> find_feature_bundle(std::string_view feature) noexcept {
    for (const BundleSpec& b : kBundles)
        if (b.feature == feature)
            return b;
    return std::nullopt;
}

std::string make_bundle(const BundleSpec& bundle, std::vector<SourceFile> files) {
    // The list was passed by value, so dropping and sorting entries leaves the caller's own
    // untouched.
    std::erase_if(files, [](const SourceFile& f) { return !f.name.ends_with(".js"); });
    std::ranges::sort(files, {}, &SourceFile::name);

    std::string out;
    out += "/* Gerado por scripts/prepare-build.js — edite js/";
    out += bundle.feature;
    out += "/*.js */\n";
    out += "/* Módulos: ";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += files[i].name;
    }
    out += " */\n";
    // The function keeps the scripts' top-level declarations out of the global scope.
    if (bundle.wrapped)
        out += "(function () {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += "/* ── ";
        out += files[i].name;
        out += " ── */\n";
        out += files[i].text;
    }
    // The leading line break stops a final "//" comment from swallowing the closing brace.
    if (bundle.wrapped)
        out += "\n})();\n";
    return out;
}

}  // namespace vtx::front
