/*
 * Tests rules against the system and the launcher's features, and lets the last one that applies
 * decide.
 */
#include "game/rules.hpp"

namespace vtx::game {

bool rule_applies(const Rule& rule, std::string_view os, const FeatureSet* features) {
    if (rule.os) {
        if (rule.os->name && *rule.os->name != os)
            return false;
        if (rule.os->arch && *rule.os->arch != kArch)
            return false;
        // An OS version is a pattern over the system's release that this launcher does not read.
        if (rule.os->version)
            return false;
    }
    if (features != nullptr && rule.features) {
        for (const auto& [name, wanted] : *rule.features) {
            auto it = features->find(name);
            // A feature missing from the set counts as off, so a rule that wants it false still
            // applies.
            const bool state = it != features->end() && it->second;
            if (state != wanted)
                return false;
        }
    }
    return true;
}

bool rules_allow(const std::vector<Rule>& rules, std::string_view os, const FeatureSet* features) {
    // Starts as no, so an empty list is refused; "allow" followed by "disallow" for "osx" gives
    // yes on "linux", where only the first applies.
    bool allowed = false;
    for (const Rule& rule : rules) {
        if (rule_applies(rule, os, features))
            allowed = rule.action == "allow";
    }
    return allowed;
}

}  // namespace vtx::game
