#include "game/version_meta.hpp"

namespace vtx::json::detail {
namespace {

// The conditional form: `value` and `rules`, both required, other keys skipped. Any fault inside
// ends only this attempt; the caller reports that no form matched.
bool read_conditional(const Node& node, game::ConditionalArgument& out) {
    if (node.kind != Node::Kind::Object)
        return false;
    Context scratch;
    bool has_value = false;
    bool has_rules = false;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const std::string& key = node.keys[i].name;
        const Node& child = node.children[i];
        if (key == "value") {
            if (has_value)
                return false;
            has_value = true;
            // The vendor writes a single option as a bare string ("--demo"): it stands for a list
            // of one.
            if (child.kind == Node::Kind::String) {
                out.value = {child.text};
            } else if (!read_node(child, out.value, scratch)) {
                return false;
            }
        } else if (key == "rules") {
            if (has_rules || child.kind != Node::Kind::Array)
                return false;
            has_rules = true;
            if (!read_node(child, out.rules, scratch))
                return false;
        }
    }
    return has_value && has_rules;
}

}  // namespace

bool read_node(const Node& node, game::Argument& out, Context& ctx) {
    if (node.kind == Node::Kind::String) {
        out.form = node.text;
        return true;
    }
    game::ConditionalArgument conditional;
    if (read_conditional(node, conditional)) {
        out.form = std::move(conditional);
        return true;
    }
    return ctx.fail("data did not match any variant of untagged enum Argument", node.end);
}

}  // namespace vtx::json::detail

namespace vtx::game {

Result<ClientMeta> parse_client_meta(std::string_view bytes) {
    return json::read<ClientMeta>(bytes);
}

Result<AssetIndex> parse_asset_index(std::string_view bytes) {
    return json::read<AssetIndex>(bytes);
}

}  // namespace vtx::game
