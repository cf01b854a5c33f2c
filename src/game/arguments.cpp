#include "game/arguments.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace vtx::game {
namespace {

constexpr std::array<std::string_view, 8> kMemoryPrefixes = {
    "-XMS",
    "-XMX",
    "-XX:PERMSIZE",
    "-XX:MAXPERMSIZE",
    "-XX:MAXHEAPSIZE",
    "-XX:INITIALHEAPSIZE",
    "-XX-MAXHEAPSIZE",
    "-XX-INITIALHEAPSIZE",
};

// Upper case as far as the prefixes can tell: ASCII letters, and the few other characters whose
// upper case is ASCII (a long s, a dotless i, the Latin ligatures); the rest is kept as it is.
std::string upper_for_prefix(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const text::Utf8Step step = text::decode_utf8(text, at);
        const std::string_view piece = text.substr(at, step.length);
        at += step.length;
        if (!step.valid) {
            out += piece;
            continue;
        }
        switch (step.code_point) {
            case U'\u017F':
                out += 'S';
                continue;
            case U'\u0131':
                out += 'I';
                continue;
            case U'\uFB00':
                out += "FF";
                continue;
            case U'\uFB01':
                out += "FI";
                continue;
            case U'\uFB02':
                out += "FL";
                continue;
            case U'\uFB03':
                out += "FFI";
                continue;
            case U'\uFB04':
                out += "FFL";
                continue;
            case U'\uFB05':
            case U'\uFB06':
                out += "ST";
                continue;
            default:
                break;
        }
        if (step.code_point >= U'a' && step.code_point <= U'z') {
            out += static_cast<char>(step.code_point - U'a' + U'A');
        } else {
            out += piece;
        }
    }
    return out;
}

void append_expanded(std::vector<std::string>& out,
                     const std::vector<Argument>& list,
                     const TemplateVars& vars,
                     std::string_view os,
                     const FeatureSet& features) {
    for (const Argument& argument : list) {
        auto texts = expand_argument(argument, vars, os, features);
        out.insert(out.end(), std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

TemplateVars make_template_vars(const TemplateInputs& in) {
    std::string uuid = in.player_uuid;
    std::erase(uuid, '-');
    return TemplateVars{
        {"auth_player_name", in.player_name},
        {"auth_uuid", uuid},
        {"auth_access_token", in.access_token},
        {"auth_xuid", "0"},
        {"user_type", "mojang"},
        {"version_name", in.version_id},
        {"version_type", "Vantorix-" VTX_VERSION},
        {"game_directory", in.game_directory},
        {"assets_root", in.assets_root},
        // The game looks for indexes/<this>.json, which the store names by the index id.
        {"assets_index_name", in.asset_index_id.empty() ? in.version_id : in.asset_index_id},
        {"classpath", in.classpath},
        {"natives_directory", in.natives_directory},
        {"launcher_name", "Vantorix"},
        {"launcher_version", VTX_VERSION},
        {"user_properties", "{}"},
    };
}

std::string fill_argument_template(std::string_view text, const TemplateVars& vars) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find("${", at);
        if (open == std::string_view::npos)
            break;
        const std::size_t close = text.find('}', open + 2);
        if (close == std::string_view::npos)
            break;
        out.append(text.substr(at, open - at));
        const std::string_view name = text.substr(open + 2, close - open - 2);
        if (auto it = vars.find(name); it != vars.end()) {
            out += it->second;
            at = close + 1;
        } else {
            // Not a placeholder of ours: keep "${" and look again right after it, so that a
            // "${a${b}" still fills "${b}".
            out += "${";
            at = open + 2;
        }
    }
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

std::vector<std::string> expand_argument(const Argument& argument,
                                         const TemplateVars& vars,
                                         std::string_view os,
                                         const FeatureSet& features) {
    if (const std::string* plain = argument.plain())
        return {fill_argument_template(*plain, vars)};
    const ConditionalArgument& conditional = *argument.conditional();
    if (!rules_allow(conditional.rules, os, &features))
        return {};
    std::vector<std::string> out;
    out.reserve(conditional.value.size());
    for (const std::string& text : conditional.value)
        out.push_back(fill_argument_template(text, vars));
    return out;
}

std::vector<std::string> collect_game_arguments(const ClientMeta& meta,
                                                const TemplateVars& vars,
                                                std::string_view os,
                                                const FeatureSet& features) {
    std::vector<std::string> out;
    if (meta.arguments) {
        append_expanded(out, meta.arguments->game, vars, os, features);
    } else if (meta.minecraft_arguments) {
        const std::string& line = *meta.minecraft_arguments;
        std::size_t at = 0;
        while (at < line.size()) {
            while (at < line.size() && is_blank(line[at]))
                ++at;
            std::size_t end = at;
            while (end < line.size() && !is_blank(line[end]))
                ++end;
            if (end > at)
                out.push_back(fill_argument_template(std::string_view(line).substr(at, end - at), vars));
            at = end;
        }
    }
    return out;
}

std::vector<std::string> collect_jvm_arguments(const ClientMeta& meta,
                                               const TemplateVars& vars,
                                               std::string_view os,
                                               const FeatureSet& features) {
    std::vector<std::string> out;
    if (meta.arguments)
        append_expanded(out, meta.arguments->jvm, vars, os, features);
    return out;
}

std::vector<std::string> drop_memory_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    for (const std::string& argument : arguments) {
        const std::string_view trimmed = text::trim_unicode(argument);
        if (!trimmed.empty()) {
            const std::string upper = upper_for_prefix(trimmed);
            const bool memory =
                std::any_of(kMemoryPrefixes.begin(), kMemoryPrefixes.end(),
                            [&](std::string_view prefix) { return upper.starts_with(prefix); });
            if (memory)
                continue;
        }
        out.push_back(argument);
    }
    return out;
}

}  // namespace vtx::game
