// The system the game runs on, as version JSONs name it, and the one reading of their rules.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "game/version_meta.hpp"

namespace vtx::game {

// The operating-system name that library rules, native classifiers and argument rules are tested
// against, and the processor architecture a rule may name.
inline constexpr std::string_view kOsName = "linux";
inline constexpr std::string_view kArch = "x86_64";

// Named launcher features an argument rule may ask for ("is_demo_user", ...); a name that is not
// listed is off.
using FeatureSet = std::map<std::string, bool, std::less<>>;

// Whether a rule applies: its `os` (when given) names this system (or no system), names no OS
// version and no other architecture; and, when `features` is given, each of its features has the
// state it asks for. A null `features` argument leaves a rule's features unexamined.
[[nodiscard]] bool rule_applies(const Rule& rule, std::string_view os, const FeatureSet* features);

// The last rule that applies decides ("allow" or not); when none applies, the answer is no.
[[nodiscard]] bool rules_allow(const std::vector<Rule>& rules,
                               std::string_view os,
                               const FeatureSet* features);

}  // namespace vtx::game
