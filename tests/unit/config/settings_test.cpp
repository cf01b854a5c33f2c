#include "config/settings.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;
using config::PackSettings;
using config::Settings;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

constexpr std::string_view kDefaultFile = R"({
  "manifest_url": "",
  "nick": "Player",
  "nick_uuid": null,
  "min_memory_mb": 1024,
  "max_memory_mb": 4608,
  "java_path": null,
  "extra_jvm_args": [],
  "extra_game_args": [],
  "instances_dir_override": null,
  "last_played": null,
  "schema_version": 1,
  "features": {}
})";

TEST(Settings, NickUuidDerivation) {
    EXPECT_EQ(config::derive_nick_uuid("Player"), "636da1d3-5e80-3b00-aae0-fcd8333f9234");
    auto id = config::derive_nick_uuid("Jogadora_çã");
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '3');
}

TEST(Settings, FirstLoadWritesDefaultsThenTheIdIsDerived) {
    testing::TempHome home;
    auto first = Settings::load();
    ASSERT_TRUE(first) << first.error().render();
    EXPECT_EQ(*first, Settings{});
    EXPECT_EQ(slurp(home.data() / "settings.json"), kDefaultFile);

    auto second = Settings::load();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->nick_uuid, "636da1d3-5e80-3b00-aae0-fcd8333f9234");
    EXPECT_NE(
        slurp(home.data() / "settings.json").find(R"("nick_uuid": "636da1d3-5e80-3b00-aae0-fcd8333f9234")"),
        std::string::npos);
}

TEST(Settings, FileFormatWithListsAndFeatures) {
    testing::TempHome home;
    Settings s;
    s.nick_uuid = "";
    s.java_path = "/usr/bin/java";
    s.extra_jvm_args = {"-Xss2m", "-Dx=\"y\""};
    s.features = {{"beta", true}};
    ASSERT_TRUE(s.save());
    EXPECT_EQ(slurp(home.data() / "settings.json"), R"({
  "manifest_url": "",
  "nick": "Player",
  "nick_uuid": "",
  "min_memory_mb": 1024,
  "max_memory_mb": 4608,
  "java_path": "/usr/bin/java",
  "extra_jvm_args": [
    "-Xss2m",
    "-Dx=\"y\""
  ],
  "extra_game_args": [],
  "instances_dir_override": null,
  "last_played": null,
  "schema_version": 1,
  "features": {
    "beta": true
  }
})");
    // An empty id is kept as it is: only an absent one is derived.
    auto loaded = Settings::load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, s);
}

TEST(Settings, LenientReadingKeepsWhatTheFileSays) {
    testing::TempHome home;
    const fs::path file = home.data() / "settings.json";
    put(file, R"({"unknown": 1, "nick": "Ana", "nick_uuid": "kept", "java_path": null})");
    auto s = Settings::load();
    ASSERT_TRUE(s) << s.error().render();
    EXPECT_EQ(s->nick, "Ana");
    EXPECT_EQ(s->nick_uuid, "kept");
    EXPECT_FALSE(s->java_path);
    // Nothing was derived, so nothing was saved: the unknown member is still there until a save.
    EXPECT_NE(slurp(file).find("unknown"), std::string::npos);
    ASSERT_TRUE(s->save());
    EXPECT_EQ(slurp(file).find("unknown"), std::string::npos);

    put(file, "{}");
    auto d = Settings::load();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->nick_uuid, "636da1d3-5e80-3b00-aae0-fcd8333f9234");
    EXPECT_NE(slurp(file).find("\"features\": {}"), std::string::npos);
}

TEST(Settings, InvalidFilesFailAndStayUntouched) {
    struct Case {
        std::string text;
        std::string prefix;
    } cases[] = {
        {R"({"nick": null})", "Parse "},
        {R"({"min_memory_mb": -1})", "Parse "},
        {R"({"min_memory_mb": 1.5})", "Parse "},
        {R"({"max_memory_mb": 4294967296})", "Parse "},
        {R"({"nick": "a", "nick": "b"})", "Parse "},
        {"\xEF\xBB\xBF{}", "Parse "},
        {"{} {}", "Parse "},
        {"{\"nick\": \"\xff\"}", "Ler "},
    };
    for (const auto& c : cases) {
        testing::TempHome home;
        const fs::path file = home.data() / "settings.json";
        put(file, c.text);
        auto s = Settings::load();
        ASSERT_FALSE(s) << c.text;
        EXPECT_TRUE(s.error().render().starts_with(c.prefix + file.string() + ": ")) << s.error().render();
        EXPECT_EQ(slurp(file), c.text);
    }
}

TEST(Settings, UnwritableDataFolderFailsWithItsText) {
    testing::TempHome home;
    put(home.data(), "a file where the data folder should be");
    auto s = Settings::load();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().render().starts_with("Criar " + home.data().string() + ": ")) << s.error().render();
}

TEST(PackSettings, DefaultsWithoutAFileAndNothingWritten) {
    testing::TempHome home;
    auto s = PackSettings::load("pack");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, PackSettings{});
    EXPECT_TRUE(s->show_console_on_error && s->auto_close_console);
    EXPECT_FALSE(fs::exists(home.data() / "instances" / "pack" / "pack_settings.json"));
}

TEST(PackSettings, SaveLoadResetRoundTrip) {
    testing::TempHome home;
    const fs::path file = home.data() / "instances" / "pack" / "pack_settings.json";
    put(file, R"({"override_memory": true, "max_memory_mb": 9216})");
    auto partial = PackSettings::load("pack");
    ASSERT_TRUE(partial);
    PackSettings expected;
    expected.override_memory = true;
    expected.max_memory_mb = 9216;
    EXPECT_EQ(*partial, expected);

    expected.join_server_address = "mc.example.net";
    ASSERT_TRUE(expected.save("pack"));
    std::string text = slurp(file);
    EXPECT_TRUE(text.starts_with("{\n  \"override_java_location\": false,\n"));
    EXPECT_TRUE(text.ends_with("\"join_server_address\": \"mc.example.net\"\n}"));
    EXPECT_EQ(*PackSettings::load("pack"), expected);

    put(file, "not json");
    auto broken = PackSettings::load("pack");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().render().starts_with("Parse " + file.string() + ": "));
    ASSERT_TRUE(PackSettings::reset("pack"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(PackSettings::reset("pack"));
}

}  // namespace
}  // namespace vtx
