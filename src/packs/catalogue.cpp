/*
 * Turns catalogue text into records and picks packs out of them, keeping no state between calls.
 * parse_manifest refuses oversized text, then reads the rest within bounds on lists and values,
 * with the read_node here making the changelog member lenient on the way. manifest_pack_list
 * reduces the three shapes of document to one list, and find_manifest_pack searches such a list.
 * Packs are handed out as copies, so they outlive the manifest they came from.
 */
#include "packs/catalogue.hpp"

#include <utility>

#include "base/json_stream.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"

namespace vtx::packs {

// Returning true with an empty list is how a value that is not a list passes, while one bad
// element returns false. The elements gather in a local list first, so `out` stays empty on
// failure.
bool read_node(const json::detail::Node& node, ChangelogList& out, json::detail::Context& ctx) {
    out.clear();
    if (node.kind != json::detail::Node::Kind::Array)
        return true;
    ChangelogList items;
    items.reserve(node.children.size());
    for (const json::detail::Node& element : node.children) {
        VTXNewsItem item;
        if (!json::detail::read_node(element, item, ctx))
            return false;
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
}

Result<VTXManifest> parse_manifest(std::string_view text) {
    if (text.size() > kMaxManifestBytes)
        return failf("modpack.json parse error: text larger than the limit of {} bytes", kMaxManifestBytes);
    static constexpr json::ListBound lists[] = {
        {"packs", kMaxManifestPacks},
        {"news", kMaxManifestNews},
        {"changelog", kMaxManifestNews},
        {"servers", kMaxManifestServers},
    };
    const json::StreamBounds bounds{
        .values_per_item = kMaxManifestEntryValues, .values = kMaxManifestValues, .lists = lists};
    auto manifest = json::read_streamed<VTXManifest>(text, bounds);
    if (!manifest)
        return failf("modpack.json parse error: {}", manifest.error().render());
    return std::move(*manifest);
}

VTXPackDefinition clone_pack_definition(const VTXPackDefinition& pack) {
    return pack;
}

std::vector<VTXPackDefinition> manifest_pack_list(const VTXManifest& manifest) {
    std::vector<VTXPackDefinition> offered;
    // The first shape present wins and the others are ignored: a document with both `packs` and
    // `modpack` offers only `packs`. With neither of them, `version` without `url` offers nothing.
    if (!manifest.packs.empty()) {
        offered.reserve(manifest.packs.size());
        for (const VTXPackDefinition& pack : manifest.packs)
            offered.push_back(clone_pack_definition(pack));
    } else if (manifest.modpack) {
        offered.push_back(clone_pack_definition(*manifest.modpack));
    } else if (manifest.version && manifest.url) {
        offered.push_back(VTXPackDefinition{
            .id = "legacy",
            .name = "Modpack",
            .version = *manifest.version,
            .url = *manifest.url,
            .changelog = manifest.legacy_changelog.value_or(""),
        });
    }
    // Filtering comes after the choice of shape, so a `packs` list whose ids are all refused gives
    // an empty result and does not fall back to `modpack`.
    std::erase_if(offered, [](const VTXPackDefinition& pack) {
        auto checked = config::check_pack_id(pack.id);
        if (checked)
            return false;
        log::warn(kManifestTarget, "Pack do manifest ignorado: {}", checked.error().render());
        return true;
    });
    return offered;
}

std::optional<VTXPackDefinition> find_manifest_pack(const std::vector<VTXPackDefinition>& packs,
                                                    std::string_view id,
                                                    std::string_view name) {
    // Ids get a full pass of their own, so an exact id beats an older folder name: with pack "a"
    // (instance_id "b") listed before pack "b", looking up "b" finds the second one.
    for (const VTXPackDefinition& pack : packs) {
        if (pack.id == id)
            return clone_pack_definition(pack);
    }
    for (const VTXPackDefinition& pack : packs) {
        // Without the check for empty, an empty id would match a pack that has no instance_id.
        const std::string_view instance = text::trim_unicode(pack.instance_id);
        if (!instance.empty() && instance == id)
            return clone_pack_definition(pack);
    }
    if (name.empty())
        return std::nullopt;
    const VTXPackDefinition* named = nullptr;
    for (const VTXPackDefinition& pack : packs) {
        if (pack.name != name)
            continue;
        if (named != nullptr)
            return std::nullopt;  // the name is ambiguous
        named = &pack;
    }
    if (named == nullptr)
        return std::nullopt;
    return clone_pack_definition(*named);
}

}  // namespace vtx::packs
