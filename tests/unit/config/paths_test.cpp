/*
 * Pins where the program keeps its data and which ids may become part of a path. data_root()
 * depends on APPDATA and HOME, and the other paths are built under it. Functions that take an id
 * return an error instead of a path when the id is not one plain name, which keeps the result
 * inside its parent folder.
 */
#include "config/paths.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace vtx {
namespace {

using test::EnvVar;

TEST(Paths, DataRootSources) {
    struct Case {
        std::optional<std::string> appdata, home;
        // The folder name depends on the source: "Vantorix" under APPDATA, ".Vantorix" under HOME,
        // and the relative "./Vantorix" when neither is usable.
        std::string expected;
    } cases[] = {
        {"/srv/appdata", "/home/p", "/srv/appdata/Vantorix"},
        {std::nullopt, "/home/p", "/home/p/.Vantorix"},
        {std::nullopt, std::nullopt, "./Vantorix"},
        {"", "/home/p", "/home/p/.Vantorix"},  // empty counts as unset
        {"", "", "./Vantorix"},
        {"\xff\xfe", "/home/p", "/home/p/.Vantorix"},  // not valid Unicode counts as unset
    };
    for (const auto& c : cases) {
        EnvVar appdata("APPDATA", c.appdata);
        EnvVar home("HOME", c.home);
        EXPECT_EQ(config::data_root().string(), c.expected);
    }
}

TEST(Paths, PackAndVersionPaths) {
    // APPDATA wins over HOME, so it must be unset for "/d" to take effect.
    EnvVar appdata("APPDATA", std::nullopt);
    EnvVar home("HOME", "/d");
    EXPECT_EQ(config::instance_dir("P")->string(), "/d/.Vantorix/instances/P");
    EXPECT_EQ(config::pack_settings_path("P")->string(), "/d/.Vantorix/instances/P/pack_settings.json");
    EXPECT_EQ(config::instance_minecraft_dir("P")->string(), "/d/.Vantorix/instances/P/.minecraft");
    EXPECT_EQ(config::version_json_path("1.7.10")->string(), "/d/.Vantorix/internal/versions/1.7.10.json");
    EXPECT_EQ(config::natives_dir("1.7.10")->string(), "/d/.Vantorix/internal/versions/1.7.10/natives");
    EXPECT_EQ(config::client_jar_path("1.7.10")->string(), "/d/.Vantorix/internal/jars/1.7.10_client.jar");
    EXPECT_EQ(config::assets_dir().string(), "/d/.Vantorix/internal/assets");
}

TEST(Paths, IdsThatAreNotPlainNamesAreRefused) {
    // Backslashes and drive prefixes are refused on every platform, even where they are legal in
    // file names.
    for (std::string_view id : {"", ".", "..", "../x", "a/b", "a\\b", "C:", "/abs"}) {
        EXPECT_FALSE(config::instance_dir(id)) << id;
        EXPECT_FALSE(config::pack_settings_path(id)) << id;
        EXPECT_FALSE(config::version_json_path(id)) << id;
        EXPECT_FALSE(config::natives_dir(id)) << id;
        EXPECT_FALSE(config::client_jar_path(id)) << id;
    }
    EXPECT_EQ(config::instance_dir("..").error().render(), "Identificador inválido: ..");
}

TEST(Paths, CheckPackIdTakesOnlyOnePlainNameWithoutOuterBlanks) {
    // The id with a NUL has an explicit length of 3; without it the view would end at "a", a valid
    // id. The bytes C2 A0 are a no-break space, so outer blanks are not just the ASCII ones.
    struct Case {
        std::string_view id;
        bool ok;
    } cases[] = {
        {"pack", true},    {"my pack", true},
        {"pack.v2", true}, {"Pacote-ç", true},
        {"", false},       {".", false},
        {"..", false},     {"../x", false},
        {"a/b", false},    {"a\\b", false},
        {"C:", false},     {"C:x", false},
        {"/abs", false},   {std::string_view("a\0b", 3), false},
        {" pack", false},  {"pack ", false},
        {"pack\t", false}, {"\xc2\xa0pack", false},
        {" ", false},
    };
    for (const auto& c : cases) {
        auto checked = config::check_pack_id(c.id);
        EXPECT_EQ(checked.has_value(), c.ok) << c.id;
        if (!c.ok) {
            EXPECT_EQ(checked.error().render(), fmt::format("Identificador inválido: {}", c.id));
            // instance_dir() must refuse whatever check_pack_id() refuses.
            EXPECT_FALSE(config::instance_dir(c.id)) << c.id;
        }
    }
}

}  // namespace
}  // namespace vtx
