// The instance record's file form, the pages' view of it and the version file reader.
#include "packs/instance.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "support/scratch_dir.hpp"

namespace vtx::packs {
namespace {

// index_url, pack_revision, bin_sha1 and last_played stay unset, which makes them null in the file
// text. The other tests start from this record and change what they need.
Instance sample() {
    Instance i;
    i.id = "vtx";
    i.name = "Vantorix SMP";
    i.pack_version = "1.2";
    i.mc_version = "1.7.10";
    i.source_url = "";
    i.installed_at = "2024-05-01T12:00:00Z";
    i.icon = "technic";
    i.changelog = "novidades";
    return i;
}

// The text is compared byte for byte, so member order, the indent of two spaces and `{}` for an
// empty map are all part of the file form. Unset members are written as null, not left out.
TEST(InstanceRecord, WritesTheFourteenMembersInOrderWithNullsAndNoFinalLineBreak) {
    EXPECT_EQ(instance_file_text(sample()), R"({
  "id": "vtx",
  "name": "Vantorix SMP",
  "pack_version": "1.2",
  "mc_version": "1.7.10",
  "source_url": "",
  "index_url": null,
  "pack_revision": null,
  "bin_sha1": null,
  "pack_files": {},
  "pack_files_migrated": false,
  "installed_at": "2024-05-01T12:00:00Z",
  "last_played": null,
  "icon": "technic",
  "changelog": "novidades"
})");

    // The members that were null, empty or false above now get values, so one that is lost in
    // writing or reading makes the round trip fail.
    Instance full = sample();
    full.index_url = "https://x/index.json";
    full.pack_revision = "r7";
    full.bin_sha1 = "ab";
    full.pack_files = {{"config/a.cfg", "11"}, {"mods/b.jar", "22"}};
    full.pack_files_migrated = true;
    full.last_played = "2024-06-01T00:00:00Z";
    auto back = json::read<Instance>(instance_file_text(full));
    ASSERT_TRUE(back) << back.error().render();
    EXPECT_EQ(*back, full);
}

TEST(InstanceRecord, ReaderTakesAnyOrderAndDefaultsAndRefusesBadRecords) {
    // Members in another order, an unknown key, pack_files and pack_files_migrated left out.
    auto lenient = json::read<Instance>(R"({"changelog": "", "icon": "i", "installed_at": "t", "extra": [1],
        "source_url": "", "mc_version": "", "pack_version": "1", "name": "N", "id": "x",
        "index_url": null, "pack_revision": null, "bin_sha1": null, "last_played": null})");
    ASSERT_TRUE(lenient) << lenient.error().render();
    EXPECT_TRUE(lenient->pack_files.empty());
    EXPECT_FALSE(lenient->pack_files_migrated);

    const std::string base = instance_file_text(sample());
    // Swaps the first occurrence of `from` in a valid record. If the file form changes and `from`
    // is no longer found, std::string::replace throws out_of_range, so a row cannot quietly test
    // the unchanged text.
    auto replace = [&](std::string_view from, std::string_view to) {
        std::string t = base;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Each row breaks one thing in a record that is otherwise good. A missing pack_files is
    // accepted above, but a null one is refused. Removing the changelog also takes the comma
    // before it, so the text stays valid JSON and the failure is the missing field.
    struct Case {
        std::string text;
        std::string_view expect;
    } cases[] = {
        {replace(R"("pack_files": {})", R"("pack_files": null)"), "invalid type: null"},
        {replace(R"(  "icon": "technic",)"
                 "\n",
                 ""),
         "missing field `icon`"},
        {replace(R"(,
  "changelog": "novidades")",
                 ""),
         "missing field `changelog`"},
        {replace(R"("name": "Vantorix SMP")", R"("name": "a", "name": "b")"), "duplicate field `name`"},
        {replace(R"("pack_files_migrated": false)", R"("pack_files_migrated": "no")"), "invalid type"},
        {base + " x", "trailing characters"},
        {"{", "EOF"},
    };
    for (const auto& c : cases) {
        auto read = json::read<Instance>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().render().find(c.expect), std::string::npos) << read.error().render();
    }
}

// The pages get a reduced view: pack_files is filled here to show that it does not reach them, and
// the index address, revision and archive hash are left out too. `installed` is not in the
// record's file form and is added as true.
TEST(InstanceRecord, InfoIsTheEightMembersInOrder) {
    Instance i = sample();
    i.last_played = "2024-06-01T00:00:00Z";
    i.pack_files = {{"a", "b"}};
    EXPECT_EQ(
        json::to_compact(json::to_value(to_instance_info(i))),
        R"({"id":"vtx","name":"Vantorix SMP","pack_version":"1.2","mc_version":"1.7.10",)"
        R"("installed_at":"2024-05-01T12:00:00Z","last_played":"2024-06-01T00:00:00Z","icon":"technic",)"
        R"("installed":true})");
}

TEST(InstanceRecord, VersionFileGivesItsMinecraftTextOrTheFallback) {
    test::ScratchDir game;
    // The text in `minecraft` is returned as it stands, blanks included: " 1.7.10 " is not
    // trimmed. A missing file, broken JSON, bytes that are not UTF-8, a missing member or a number
    // all give the caller's fallback instead of an error.
    struct Case {
        std::optional<std::string> file;  // nothing: no file
        std::string expected;
    } cases[] = {
        {R"({"minecraft": "1.12.2", "platform": "forge", "version": "3"})", "1.12.2"},
        {R"({"minecraft": " 1.7.10 "})", " 1.7.10 "},
        {R"({"minecraft": ""})", "fallback"},
        {R"({"platform": "forge"})", "fallback"},
        {R"({"minecraft": 7})", "fallback"},
        {"not json", "fallback"},
        {"\xff\xfe{}", "fallback"},
        {std::nullopt, "fallback"},
    };
    for (const auto& c : cases) {
        // Removes the file of the previous row. Without this the last row, which writes none,
        // would read an old one.
        std::filesystem::remove_all(game / "bin");
        if (c.file) {
            ASSERT_TRUE(atomic_file::create_dirs(game / "bin"));
            ASSERT_TRUE(atomic_file::write_atomic(game / "bin" / "version.json", *c.file));
        }
        EXPECT_EQ(read_pack_version_json(game.path(), "fallback"), c.expected) << c.file.value_or("(none)");
    }
}

}  // namespace
}  // namespace vtx::packs
