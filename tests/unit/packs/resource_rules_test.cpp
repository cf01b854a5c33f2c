// The textual rules applied to what the pages send about pack resources and configuration files,
// and the small formats of their answers.
#include <string>

#include <gtest/gtest.h>

#include "packs/pack_config.hpp"
#include "packs/resources.hpp"

namespace vtx::packs {
namespace {

TEST(ResourceRules, KindIsOneOfFourExactTexts) {
    EXPECT_EQ(parse_resource_kind("mods"), ResourceKind::mods);
    EXPECT_EQ(parse_resource_kind("resourcepacks"), ResourceKind::resourcepacks);
    EXPECT_EQ(parse_resource_kind("shaderpacks"), ResourceKind::shaderpacks);
    EXPECT_EQ(parse_resource_kind("configs"), ResourceKind::configs);
    EXPECT_EQ(resource_folder_name(ResourceKind::configs), "config");
    for (std::string_view bad : {"Mods", "config", "", "mods "}) {
        auto kind = parse_resource_kind(bad);
        ASSERT_FALSE(kind) << bad;
        EXPECT_EQ(kind.error().render(), fmt::format("Tipo de recurso inválido: {}", bad));
    }
}

TEST(ResourceRules, SubPathAndFileNameRules) {
    enum Outcome { ok, bad_path, bad_name };
    struct Case {
        std::string_view text;
        Outcome as_sub_path;
        Outcome as_file_name;
    } cases[] = {
        {"a/b", ok, ok},
        {"lib\\x.jar", ok, ok},
        {"x.jar", ok, ok},
        {"ab:c.cfg", ok, ok},
        {"", ok, bad_name},
        {".", ok, bad_name},
        {"./", ok, bad_name},
        {"lib/", ok, bad_name},
        {"a//b", ok, bad_name},
        {"a/./b", ok, bad_name},
        {"../x", bad_path, bad_path},
        {"a..b", bad_path, bad_path},
        {"a/..", bad_path, bad_path},
        {"..", bad_path, bad_path},
        {"\\x", bad_path, bad_path},
        {"/etc/passwd", bad_path, bad_path},
        {"C:\\x", bad_path, bad_path},
        {"C:x", bad_path, bad_path},
        {"c:", bad_path, bad_path},
        {"\\\\?\\C:\\x", bad_path, bad_path},
        {"//server/share", bad_path, bad_path},
        {std::string_view("a\0b", 3), bad_path, bad_path},
    };
    auto outcome = [](const Result<void>& r) {
        if (r)
            return ok;
        return r.error().render() == kBadPath ? bad_path
                                              : (r.error().render() == kBadFileName ? bad_name : ok);
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(validate_sub_path(c.text)), c.as_sub_path) << c.text;
        EXPECT_EQ(outcome(validate_file_name(c.text)), c.as_file_name) << c.text;
    }
}

TEST(ResourceRules, EndingsAreComparedAfterUnicodeLowerCasing) {
    EXPECT_TRUE(has_kind_ending(ResourceKind::mods, "b.JAR"));
    EXPECT_TRUE(has_kind_ending(ResourceKind::mods, "x.LiteMod"));
    EXPECT_TRUE(has_kind_ending(ResourceKind::mods, "pack.zip"));
    EXPECT_FALSE(has_kind_ending(ResourceKind::mods, "c.txt"));
    EXPECT_FALSE(has_kind_ending(ResourceKind::mods, "x.jar.DISABLED"));
    EXPECT_FALSE(has_kind_ending(ResourceKind::mods, "jar"));
    EXPECT_TRUE(has_kind_ending(ResourceKind::shaderpacks, "BSL.ZIP"));
    EXPECT_FALSE(has_kind_ending(ResourceKind::resourcepacks, "x.jar"));
    EXPECT_TRUE(has_kind_ending(ResourceKind::configs, "forge.Json5"));
    EXPECT_TRUE(has_kind_ending(ResourceKind::configs, "server.PROPERTIES"));
    EXPECT_FALSE(has_kind_ending(ResourceKind::configs, "x.yml"));
    // Beyond ASCII, with the full mappings: the Kelvin sign becomes "k", a dotted capital I two
    // characters; ill-formed bytes become U+FFFD.
    EXPECT_EQ(unicode_lower("ÀÉÎ.JAR"), "àéî.jar");
    EXPECT_EQ(unicode_lower("\xE2\x84\xAA"), "k");
    EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");
    EXPECT_EQ(unicode_lower("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(ResourceRules, TimestampsInUtcWithTheFewestExactFractionDigits) {
    struct Case {
        std::int64_t seconds, nanos;
        std::optional<std::string> text;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {1714566896, 0, "2024-05-01T12:34:56+00:00"},
        {1714566896, 123000000, "2024-05-01T12:34:56.123+00:00"},
        {1714566896, 123456000, "2024-05-01T12:34:56.123456+00:00"},
        {1714566896, 123456700, "2024-05-01T12:34:56.123456700+00:00"},
        {1714566896, 1, "2024-05-01T12:34:56.000000001+00:00"},
        {1714566896, 1000, "2024-05-01T12:34:56.000001+00:00"},
        {-1, 999999999, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utc_timestamp(c.seconds, c.nanos), c.text) << c.seconds << " " << c.nanos;
}

TEST(ConfigEditorAddress, FormEncodesBothValues) {
    EXPECT_EQ(form_encode(""), "");
    EXPECT_EQ(form_encode("Az09-._~"), "Az09-._~");
    EXPECT_EQ(form_encode("a b&c=d/e+f"), "a+b%26c%3Dd%2Fe%2Bf");
    EXPECT_EQ(form_encode("ç"), "%C3%A7");
    EXPECT_EQ(config_editor_address("a b", "x&y.cfg", false),
              "config-editor.html?packId=a+b&fileName=x%26y.cfg");
    EXPECT_EQ(config_editor_address("p", "forge/sub.cfg", true),
              "config-editor.html?packId=p&fileName=forge%2Fsub.cfg&repo=1");
}

}  // namespace
}  // namespace vtx::packs
