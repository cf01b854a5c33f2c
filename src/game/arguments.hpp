// The game's command line from a version's templates: the placeholder table, the filling of one
// template, the expansion of one argument under its rules, the game and JVM argument lists, and the
// filter of heap and PermGen options (the launcher sets those itself). Pure functions on texts.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "game/rules.hpp"
#include "game/version_meta.hpp"

namespace vtx::game {

// Placeholder name to value, built afresh for each launch.
using TemplateVars = std::map<std::string, std::string, std::less<>>;

// What a launch knows that the table is made of; folder paths as text.
struct TemplateInputs {
    std::string player_name;
    std::string player_uuid;  // with or without hyphens
    std::string access_token;
    std::string version_id;
    std::string asset_index_id;  // empty: the version id stands in
    std::string game_directory;
    std::string assets_root;
    std::string classpath;
    std::string natives_directory;
};

// The table of every placeholder a template may use, with the launcher's fixed values.
[[nodiscard]] TemplateVars make_template_vars(const TemplateInputs& inputs);

// Every "${name}" of a defined name replaced by its value in one pass over the text: a value that
// itself holds "${...}" stays as it is. Placeholders of other names stay, braces and all.
[[nodiscard]] std::string fill_argument_template(std::string_view text, const TemplateVars& vars);

// The texts one argument contributes: a plain template filled, or a conditional one's texts filled
// when its rules allow it for `os` with these features on (none by default).
[[nodiscard]] std::vector<std::string> expand_argument(const Argument& argument,
                                                       const TemplateVars& vars,
                                                       std::string_view os = kOsName,
                                                       const FeatureSet& features = {});

// The `game` list when the version has `arguments`, else `minecraftArguments` split at blanks before
// each piece is filled (a value with spaces stays one argument), else nothing.
[[nodiscard]] std::vector<std::string> collect_game_arguments(const ClientMeta& meta,
                                                              const TemplateVars& vars,
                                                              std::string_view os = kOsName,
                                                              const FeatureSet& features = {});

// The `jvm` list when the version has `arguments`; old versions bring none.
[[nodiscard]] std::vector<std::string> collect_jvm_arguments(const ClientMeta& meta,
                                                             const TemplateVars& vars,
                                                             std::string_view os = kOsName,
                                                             const FeatureSet& features = {});

// The list without initial/maximum heap and PermGen options (compared trimmed and upper-cased);
// the others stay as given, in order.
[[nodiscard]] std::vector<std::string> drop_memory_arguments(const std::vector<std::string>& arguments);

}  // namespace vtx::game
