// Instance records on disk: saving, loading, listing and deleting them, and the two commands.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/paths.hpp"
#include "local_pack_fixture.hpp"
#include "packs/instance.hpp"

namespace vtx::test {
namespace {

class InstanceRecords : public LocalPackTest {
  protected:
    fs::path instances() const { return home_.data() / "instances"; }
};

TEST_F(InstanceRecords, SaveWritesTheFileAtomicallyAndLoadReadsItBack) {
    packs::Instance record = instance_record("vtx");
    record.pack_files = {{"config/a.cfg", "aa"}};
    ASSERT_TRUE(packs::save_instance(record));
    const fs::path file = instances() / "vtx" / "instance.json";
    EXPECT_EQ(read_whole(file), packs::instance_file_text(record));
    EXPECT_EQ(packs::load_instance("vtx"), record);

    // A reader holding the old file keeps reading the old record: the new one is a new file renamed
    // over it, never the old one rewritten in place.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    record.last_played = "2024-06-01T00:00:00Z";
    ASSERT_TRUE(packs::save_instance(record));
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(packs::load_instance("vtx")->last_played, record.last_played);
    // Nothing of the write is left beside it.
    EXPECT_EQ(tree(instances() / "vtx"), std::vector<std::string>{"instance.json"});
}

TEST_F(InstanceRecords, LoadErrorsNameTheFileInOneMessage) {
    const fs::path file = instances() / "bad" / "instance.json";
    auto missing = packs::load_instance("bad");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              fmt::format("Ler {}: No such file or directory (os error 2)", file.string()));
    EXPECT_EQ(missing.error().cause(), nullptr);

    write_file(file, "{\"id\": ");
    auto broken = packs::load_instance("bad");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message().starts_with(fmt::format("Parse {}: ", file.string())))
        << broken.error().message();
    // Installed means the file exists, whatever it holds.
    EXPECT_TRUE(packs::is_instance_installed("bad"));
    EXPECT_FALSE(packs::is_instance_installed("none"));
}

TEST_F(InstanceRecords, ListingSkipsWhatIsNotAReadableRecordFolder) {
    EXPECT_EQ(call("list_instances"), ok(Json::array()));  // no instances folder yet

    ASSERT_TRUE(packs::save_instance(instance_record("good")));
    // A folder whose record names another id is listed under the record's id.
    packs::Instance other = instance_record("renamed");
    write_file(instances() / "folder" / "instance.json", packs::instance_file_text(other));
    fs::create_directories(instances() / "empty");
    write_file(instances() / "broken" / "instance.json", "not json");
    write_file(
        instances() / "nulls" / "instance.json",
        R"({"id":"n","name":"n","pack_version":"1","mc_version":"","source_url":"","index_url":null,)"
        R"("pack_revision":null,"bin_sha1":null,"pack_files":null,"installed_at":"t","last_played":null,)"
        R"("icon":"i","changelog":""})");
    // A folder name that is no pack id, even with a valid record inside.
    write_file(instances() / " blank" / "instance.json",
               packs::instance_file_text(instance_record(" blank")));
    write_file(instances() / "stray.json", packs::instance_file_text(instance_record("stray")));
    fs::create_directory_symlink(instances() / "good", instances() / "link");
    // A record that cannot be opened at all (when the tests do not run as root).
    write_file(instances() / "locked" / "instance.json",
               packs::instance_file_text(instance_record("locked")));
    fs::permissions(instances() / "locked", fs::perms::none);

    auto listed = packs::list_installed_instances();
    Reply answered = call("list_instances");
    fs::permissions(instances() / "locked", fs::perms::owner_all);
    ASSERT_TRUE(listed) << listed.error().render();
    std::vector<std::string> ids;
    for (const auto& i : *listed)
        ids.push_back(i.id);
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected = {"good", "renamed"};
    if (::geteuid() == 0)
        expected.push_back("locked");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);

    // The command answers the same records, as the pages' view, in the same order.
    ASSERT_TRUE(answered.ok) << answered;
    Json views = Json::array();
    for (const auto& i : *listed)
        views.push_back(json::to_value(packs::to_instance_info(i)));
    EXPECT_EQ(answered.value, views);
}

TEST_F(InstanceRecords, InfoCommandAnswersTheRecordOrItsErrorText) {
    ASSERT_TRUE(packs::save_instance(instance_record("vtx")));
    EXPECT_EQ(call("get_instance_info", {{"packId", "vtx"}}),
              ok(Json::parse(R"({"id":"vtx","name":"Pack vtx","pack_version":"1.0","mc_version":"1.7.10",)"
                             R"("installed_at":"2024-05-01T12:00:00Z","last_played":null,"icon":"technic",)"
                             R"("installed":true})")));
    write_file(instances() / "broken" / "instance.json", "[]");
    Reply broken = call("get_instance_info", {{"packId", "broken"}});
    ASSERT_FALSE(broken.ok);
    EXPECT_TRUE(broken.value.get<std::string>().starts_with(
        fmt::format("Parse {}: ", (instances() / "broken" / "instance.json").string())))
        << broken;
}

TEST_F(InstanceRecords, DeleteRemovesExactlyTheInstanceFolder) {
    install("vtx");
    write_file(instances() / "vtx" / ".minecraft" / "mods" / "a.jar", "x");
    install("keep");
    write_file(home_.data() / "settings.json", "{}");

    // Ids that would name the data folder, instances itself or anything above are refused first.
    for (std::string_view id : {"..", ".", "", "../..", "vtx/..", " vtx"}) {
        auto refused = packs::delete_instance_dir(id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error().render(), fmt::format("Identificador inválido: {}", id));
    }
    ASSERT_TRUE(packs::delete_instance_dir("vtx"));
    EXPECT_FALSE(fs::exists(instances() / "vtx"));
    EXPECT_TRUE(fs::exists(instances() / "keep" / "instance.json"));
    EXPECT_TRUE(fs::exists(home_.data() / "settings.json"));
    EXPECT_TRUE(packs::delete_instance_dir("vtx"));  // nothing left to remove

    // A link in an instance's place goes, what it points at stays.
    fs::create_directory_symlink(instances() / "keep", instances() / "alias");
    ASSERT_TRUE(packs::delete_instance_dir("alias"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(instances() / "alias")));
    EXPECT_TRUE(fs::exists(instances() / "keep" / "instance.json"));
}

}  // namespace
}  // namespace vtx::test
