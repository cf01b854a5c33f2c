// Argument templates: one-pass filling, conditional entries under their os and features rules, the
// two argument forms of a version, and the heap/PermGen filter.
#include "game/arguments.hpp"

#include <gtest/gtest.h>

namespace vtx::game {
namespace {

// Shared inputs for the tests below. Fields left out take their defaults, which is where the "0"
// for auth_xuid and the launcher name in later expectations come from.
TemplateVars vars() {
    return make_template_vars(TemplateInputs{.player_name = "Steve",
                                             .player_uuid = "069a79f4-44e9-4726-a5be-fca90e38aaf5",
                                             .access_token = "tok",
                                             .version_id = "1.8.9",
                                             .asset_index_id = "1.8",
                                             .game_directory = "/home/p/My Games/.minecraft",
                                             .assets_root = "/data/assets",
                                             .classpath = "a.jar:b.jar",
                                             .natives_directory = "/data/natives"});
}

// Builds the conditional form of an argument; a plain string is the other form.
Argument conditional(std::vector<std::string> value, std::vector<Rule> rules) {
    return Argument{ConditionalArgument{std::move(value), std::move(rules)}};
}

TEST(ArgumentTemplates, FillsInOnePass) {
    const TemplateVars v = vars();
    EXPECT_EQ(fill_argument_template("${auth_player_name}/${auth_player_name}", v), "Steve/Steve");
    // Three things stay as they are: an unknown name, a name without braces and a placeholder that
    // is never closed.
    EXPECT_EQ(fill_argument_template("${unknown} $auth_player_name ${auth_uuid", v),
              "${unknown} $auth_player_name ${auth_uuid");
    EXPECT_EQ(fill_argument_template("${assets_index_name}", v), "1.8");
    // The inner placeholder is filled although it sits inside an unfinished outer one. The result
    // then reads like a placeholder named a0, but it is not scanned again.
    EXPECT_EQ(fill_argument_template("x${a${auth_xuid}}", v), "x${a0}");
    // A value holding a placeholder is not expanded again.
    TemplateVars sneaky = v;
    sneaky["auth_player_name"] = "${auth_access_token}";
    // A second pass would put the access token on the command line in place of the player name.
    EXPECT_EQ(fill_argument_template("--username ${auth_player_name}", sneaky),
              "--username ${auth_access_token}");
    // The dashes are taken out when the variables are made, so templates receive the 32-digit
    // form.
    EXPECT_EQ(v.at("auth_uuid"), "069a79f444e94726a5befca90e38aaf5");
    // With no asset index given, the version id stands in for it.
    EXPECT_EQ(make_template_vars(TemplateInputs{.version_id = "1.7.10"}).at("assets_index_name"), "1.7.10");
}

TEST(ArgumentTemplates, ConditionalArgumentsFollowTheirRules) {
    const TemplateVars v = vars();
    auto allow = [](std::optional<OsRule> os,
                    std::optional<std::map<std::string, bool>> features = std::nullopt) {
        return Rule{"allow", std::move(os), std::move(features)};
    };
    struct Case {
        std::vector<Rule> rules;
        std::string os;
        FeatureSet features;
        bool kept;
    };
    // The first rows match on the os name alone. A version pattern or an arch narrows the rule
    // further, so the entry can drop even where the name fits or is absent. A feature missing from
    // the set counts as false, so a rule asking for has_custom_resolution = false is met by an
    // empty set. In the last row the disallow rule is for osx, so on linux the earlier allow still
    // stands.
    const Case cases[] = {
        {{allow(OsRule{"osx", {}, {}})}, "linux", {}, false},
        {{allow(OsRule{"linux", {}, {}})}, "linux", {}, true},
        {{allow(OsRule{"windows", {}, {}})}, "windows", {}, true},
        {{allow(OsRule{"windows", "^10\\.", {}})}, "windows", {}, false},
        {{allow(OsRule{std::nullopt, {}, "x86"})}, "linux", {}, false},
        {{allow(std::nullopt, std::map<std::string, bool>{{"is_demo_user", true}})}, "linux", {}, false},
        {{allow(std::nullopt, std::map<std::string, bool>{{"is_demo_user", true}})},
         "linux",
         {{"is_demo_user", true}},
         true},
        {{allow(std::nullopt, std::map<std::string, bool>{{"has_custom_resolution", false}})},
         "linux",
         {},
         true},
        {{Rule{"disallow", std::nullopt, std::nullopt}}, "linux", {}, false},
        {{allow(std::nullopt), Rule{"disallow", OsRule{"osx", {}, {}}, {}}}, "linux", {}, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The second value is a placeholder, so a kept entry also shows that its values are
        // filled, while a dropped one must give no values at all.
        auto out = expand_argument(conditional({"--width", "${auth_xuid}"}, cases[i].rules), v, cases[i].os,
                                   cases[i].features);
        if (cases[i].kept)
            EXPECT_EQ(out, (std::vector<std::string>{"--width", "0"})) << "case " << i;
        else
            EXPECT_TRUE(out.empty()) << "case " << i;
    }
    EXPECT_EQ(expand_argument(Argument{std::string("${launcher_name}")}, v),
              std::vector<std::string>{"Vantorix"});
}

TEST(ArgumentTemplates, GameArgumentsOfBothForms) {
    const TemplateVars v = vars();
    // The old form is one string split at runs of blanks, hence the double space and the tab.
    // Splitting has to come before filling: the game directory contains a space and must still
    // arrive as one argument.
    ClientMeta old;
    old.minecraft_arguments =
        "--username  ${auth_player_name}\t--uuid ${auth_uuid} --gameDir ${game_directory}";
    EXPECT_EQ(collect_game_arguments(old, v),
              (std::vector<std::string>{"--username", "Steve", "--uuid", "069a79f444e94726a5befca90e38aaf5",
                                        "--gameDir", "/home/p/My Games/.minecraft"}));
    // The old form carries no JVM arguments, so the caller gets an empty list.
    EXPECT_TRUE(collect_jvm_arguments(old, v).empty());

    ClientMeta both = old;
    // Once the arguments object is present it replaces the old string, even when it is empty. The
    // two are not merged.
    both.arguments = Arguments{};
    EXPECT_TRUE(collect_game_arguments(both, v).empty());

    ClientMeta modern;
    // No os or features are passed when this is collected, so the demo entry and the osx entry
    // both drop out and leave only the plain strings.
    modern.arguments = Arguments{
        .game = {Argument{std::string("--version")}, Argument{std::string("${version_name}")},
                 conditional({"--demo"}, {Rule{"allow", std::nullopt,
                                               std::map<std::string, bool>{{"is_demo_user", true}}}})},
        .jvm = {conditional({"-XstartOnFirstThread"}, {Rule{"allow", OsRule{"osx", {}, {}}, {}}}),
                Argument{std::string("-cp")}, Argument{std::string("${classpath}")}}};
    EXPECT_EQ(collect_game_arguments(modern, v), (std::vector<std::string>{"--version", "1.8.9"}));
    EXPECT_EQ(collect_jvm_arguments(modern, v), (std::vector<std::string>{"-cp", "a.jar:b.jar"}));
    // A version with neither form gives an empty list and no error.
    EXPECT_TRUE(collect_game_arguments(ClientMeta{}, v).empty());
}

TEST(ArgumentTemplates, DropsHeapAndPermGenOptions) {
    const std::vector<std::string> in = {" -xms512m",
                                         "-Xmx4G",
                                         "-XX:maxPermSize=256m",
                                         "-XX:+UseG1GC",
                                         "-Xmn128m",
                                         "-XX:MaxHeapFreeRatio=70",
                                         "   ",
                                         "-XX-InitialHeapSize=1g",
                                         "-XX:PermSize=64m",
                                         "-XX:MaxHeapSize=2g",
                                         "-XX:InitialHeapSize=1g",
                                         "-XX-MAXHEAPSIZE=1",
                                         "-XX:PERM\u017FIZE=1",
                                         "-Dfoo=bar"};
    // Five of the fourteen survive, in their old order and with their text untouched, the blank
    // entry included.
    EXPECT_EQ(drop_memory_arguments(in),
              (std::vector<std::string>{"-XX:+UseG1GC", "-Xmn128m", "-XX:MaxHeapFreeRatio=70", "   ",
                                        "-Dfoo=bar"}));
}

}  // namespace
}  // namespace vtx::game
