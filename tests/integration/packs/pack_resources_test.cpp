// The five resource commands on real instance folders and real zips, through the dispatcher.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "local_pack_fixture.hpp"
#include "support/eventually.hpp"
#include "support/scratch_dir.hpp"

namespace vtx::test {
namespace {

// Each test starts with the instance "vtx" installed and its game folder in `game_`. The helpers
// each send one command for that pack through `call`, with "mods" as the usual kind, so a test
// puts files on disk, calls a helper and compares both the reply and what is left on disk.
class PackResources : public LocalPackTest {
  protected:
    void SetUp() override { game_ = install("vtx"); }

    Reply list(std::string kind, std::optional<std::string> sub = std::nullopt) {
        Json args{{"packId", "vtx"}, {"kind", std::move(kind)}};
        // `subPath` is left out of the arguments when none is given, rather than sent as null, so
        // a plain listing goes through the case of the missing key.
        if (sub)
            args["subPath"] = *sub;
        return call("list_pack_resources", args);
    }
    Reply toggle(std::string name, bool enabled, std::string kind = "mods") {
        return call("set_pack_resource_enabled", {{"packId", "vtx"},
                                                  {"kind", std::move(kind)},
                                                  {"fileName", std::move(name)},
                                                  {"enabled", enabled}});
    }
    Reply remove(std::string name, std::string kind = "mods") {
        return call("delete_pack_resource",
                    {{"packId", "vtx"}, {"kind", std::move(kind)}, {"fileName", std::move(name)}});
    }
    Reply logo(std::string name, std::string kind = "mods") {
        return call("get_pack_resource_logo",
                    {{"packId", "vtx"}, {"kind", std::move(kind)}, {"fileName", std::move(name)}});
    }
    // Takes the direct entries only, without going into sub-folders. `directory_iterator` gives
    // them in no particular order, so they are sorted before a test compares them with a fixed
    // list.
    std::vector<std::string> names(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // A logo reply carries the image's bytes as one Base64 string, so the expected value is built
    // from the raw bytes that the test put into the zip.
    static Reply logo_of(std::string_view bytes) { return ok(Json(base64::encode(bytes))); }

    fs::path game_;
};

// Eight entries go into the folder and four come out. Left out are `c.txt` (wrong extension),
// `.hidden.jar` (leading dot), `linked` (a link to a folder) and `x.jar.DISABLED`. The kind's
// extension is matched without case, as `b.JAR` shows, but the `.disabled` suffix only in lower
// case.
TEST_F(PackResources, ListingTakesFoldersAndTheKindsFilesSortedWithoutCase) {
    const fs::path mods = game_ / "mods";
    write_file(mods / "A.jar", "12345");
    write_file(mods / "b.JAR.disabled", "1");
    write_file(mods / "c.txt", "");
    write_file(mods / ".hidden.jar", "");
    write_file(mods / "x.jar.DISABLED", "");
    write_file(mods / "Äb.zip", "");
    fs::create_directories(mods / "lib");
    fs::create_directory_symlink(mods / "lib", mods / "linked");
    // The time as the file system keeps it, fraction included.
    struct timespec times[2] = {{1714566896, 123456700}, {1714566896, 123456700}};
    // 1714566896 seconds is 12:34:56 UTC on 1 May 2024, the time expected in the row below. A path
    // that starts with the folder makes `AT_FDCWD` irrelevant here.
    ASSERT_EQ(::utimensat(AT_FDCWD, (mods / "A.jar").c_str(), times, 0), 0);

    Reply listed = list("mods");
    ASSERT_TRUE(listed.ok) << listed;
    // An assertion that stops the test, because the rows are read by index from here on.
    ASSERT_EQ(listed.value.size(), 4u) << listed;
    // Comparing the dumped text fixes the order of the keys as well as their values, and it shows
    // that the fraction keeps all nine digits, the two trailing zeros included.
    EXPECT_EQ(listed.value[0].dump(),
              R"({"file_name":"A.jar","enabled":true,"size_bytes":5,)"
              R"("modified_at":"2024-05-01T12:34:56.123456700+00:00","is_folder":false})");
    // The row shows the name without its `.disabled` suffix; the `enabled` flag alone carries that
    // state.
    EXPECT_EQ(listed.value[1]["file_name"], "b.JAR");
    EXPECT_EQ(listed.value[1]["enabled"], false);
    EXPECT_EQ(listed.value[2]["file_name"], "lib");
    EXPECT_EQ(listed.value[2]["is_folder"], true);
    EXPECT_EQ(listed.value[2]["size_bytes"], 0);
    EXPECT_EQ(listed.value[3]["file_name"], "Äb.zip");  // "ä" sorts after every ASCII letter

    // A kind folder that does not exist yet is created; a sub-folder is listed the same way.
    EXPECT_EQ(list("shaderpacks"), ok(Json::array()));
    EXPECT_TRUE(fs::is_directory(game_ / "shaderpacks"));
    // The kind is called "configs" but its folder is `config`. Of the two files written there only
    // the `.cfg` one is listed, so the filter by extension works in sub-folders too.
    write_file(game_ / "config" / "forge" / "a.cfg", "x");
    write_file(game_ / "config" / "forge" / "b.yml", "x");
    Reply sub = list("configs", "forge");
    ASSERT_TRUE(sub.ok) << sub;
    ASSERT_EQ(sub.value.size(), 1u);
    EXPECT_EQ(sub.value[0]["file_name"], "a.cfg");
}

TEST_F(PackResources, ChecksComeInOrderWithTheirTexts) {
    EXPECT_EQ(list("Mods"), rejected("Tipo de recurso inválido: Mods"));
    // The check looks at the text and not just at whole path components: "a..b" is refused
    // although it would not leave the folder. Backslashes and drive prefixes are refused on every
    // platform, so "C:x" fails here as well.
    for (std::string bad : {"../x", "a..b", "\\x", "C:\\x", "C:x", "/abs"})
        EXPECT_EQ(list("mods", bad), rejected("Caminho inválido (directory traversal bloqueado).")) << bad;
    EXPECT_EQ(call("list_pack_resources", {{"packId", "absent"}, {"kind", "mods"}}),
              rejected("Serverpack não instalado."));
    EXPECT_EQ(call("open_pack_resource_folder", {{"packId", "absent"}, {"kind", "mods"}}),
              rejected("Serverpack não instalado."));
    // Listing and opening create a missing kind folder for an installed pack. For an absent pack
    // the refusal must come first, or an empty instance folder would be left behind.
    EXPECT_FALSE(fs::exists(home_.data() / "instances" / "absent"));

    EXPECT_EQ(toggle("x.jar", true, "Mods"), rejected("Tipo de recurso inválido: Mods"));
    EXPECT_EQ(remove("../x.jar"), rejected("Caminho inválido (directory traversal bloqueado)."));
    EXPECT_EQ(logo("missing.jar"), rejected("Recurso não encontrado: missing.jar"));
    // Not installed: nothing to resolve.
    EXPECT_EQ(call("delete_pack_resource", {{"packId", "absent"}, {"kind", "mods"}, {"fileName", "a.jar"}}),
              rejected("Recurso não encontrado: a.jar"));
}

// A name that is empty, or ends in "/" or ".", would resolve to a folder instead of an entry in
// it, and a delete would then take the whole kind folder. An empty component in the middle, as in
// "lib//b.jar", is refused too, even though that file exists.
TEST_F(PackResources, NoFileNameStandsForTheKindFolderItself) {
    const fs::path mods = game_ / "mods";
    write_file(mods / "a.jar", "x");
    write_file(mods / "lib" / "b.jar", "x");
    for (std::string name : {"", ".", "./", "lib/", "lib/.", "lib//b.jar"}) {
        EXPECT_EQ(remove(name), rejected("Nome de arquivo inválido.")) << name;
        EXPECT_EQ(toggle(name, false), rejected("Nome de arquivo inválido.")) << name;
        EXPECT_EQ(logo(name), rejected("Nome de arquivo inválido.")) << name;
    }
    // Runs after all names and all three commands, so one comparison shows that none of them
    // removed or renamed anything.
    EXPECT_EQ(tree(mods), (std::vector<std::string>{"a.jar", "lib", "lib/b.jar"}));
}

// The reply tells whether something was renamed: true after a rename, false when the file was
// already in the wanted state, and an error when the wanted name is taken. The differing contents
// of the files show which one ended up under which name.
TEST_F(PackResources, EnablingAndDisablingRenameWithoutEverReplacing) {
    const fs::path mods = game_ / "mods";
    write_file(mods / "x.jar", "new");
    write_file(mods / "x.jar.disabled", "old");

    // Both exist: the name itself is taken, and it is enabled already.
    EXPECT_EQ(toggle("x.jar", true), ok(false));
    // Disabling it finds the next free name.
    EXPECT_EQ(toggle("x.jar", false), ok(true));
    // `x.jar.disabled` is taken by the old file, so the counter starts at 2 and goes between the
    // name and the suffix. The old file stays where it was.
    EXPECT_EQ(names(mods), (std::vector<std::string>{"x.jar (2).disabled", "x.jar.disabled"}));
    write_file(mods / "x.jar", "newer");
    EXPECT_EQ(toggle("x.jar", false), ok(true));
    // Now the plain disabled name and number 2 are both taken, so the search goes on to 3.
    EXPECT_TRUE(fs::exists(mods / "x.jar (3).disabled"));

    // Enabling the old one when its plain name is taken again fails and changes nothing.
    write_file(mods / "x.jar", "newest");
    // The name is given here with its suffix, as it stands on disk, and so picks the disabled file
    // although `x.jar` exists beside it. The target is then `x.jar`, which is taken, and the error
    // names both full paths.
    Reply refused = toggle("x.jar.disabled", true);
    EXPECT_EQ(refused, rejected(fmt::format("Renomear {} para {}", (mods / "x.jar.disabled").string(),
                                            (mods / "x.jar").string())));
    EXPECT_EQ(read_whole(mods / "x.jar"), "newest");
    EXPECT_EQ(read_whole(mods / "x.jar.disabled"), "old");

    // Only the disabled file there: enabling renames it back, once.
    write_file(mods / "y.jar.disabled", "y");
    EXPECT_EQ(toggle("y.jar", true), ok(true));
    EXPECT_EQ(toggle("y.jar", true), ok(false));
    EXPECT_EQ(read_whole(mods / "y.jar"), "y");
}

TEST_F(PackResources, EveryDisabledNameTakenLeavesTheLastResortUnreplaced) {
    const fs::path mods = game_ / "mods";
    write_file(mods / "z.jar", "mine");
    write_file(mods / "z.jar.disabled", "d");
    // Together with `z.jar.disabled` this fills all 999 names that the search goes through: the
    // plain one and the numbers 2 to 999.
    for (int i = 2; i <= 999; ++i)
        write_file(mods / fmt::format("z.jar ({}).disabled", i), "d");
    EXPECT_EQ(toggle("z.jar", false), ok(true));
    // With the numbers used up, the file gets a dash before the suffix instead of a number.
    EXPECT_EQ(read_whole(mods / "z.jar-.disabled"), "mine");

    write_file(mods / "z.jar", "again");
    // The last name is taken as well now. The command has to fail, since a plain rename on POSIX
    // would silently replace the file that is there.
    Reply refused = toggle("z.jar", false);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(read_whole(mods / "z.jar-.disabled"), "mine");
    EXPECT_EQ(read_whole(mods / "z.jar"), "again");
}

// `logo.jar` exists both in `lib` and directly in `mods`, with different images. A command that
// dropped the folder part of the name would find the wrong one: it would answer "outer" here, or
// delete the outer file further down.
TEST_F(PackResources, RowsOfASubFolderAreActedOnInThatFolder) {
    const fs::path mods = game_ / "mods";
    write_zip(mods / "lib" / "logo.jar", {{"logo.png", "inner"}});
    write_zip(mods / "logo.jar", {{"logo.png", "outer"}});
    write_file(mods / "lib" / "a.jar", "a");
    write_file(mods / "lib" / "b.jar.disabled", "b");

    EXPECT_EQ(logo("lib/logo.jar"), logo_of("inner"));
    // A backslash inside the name separates folders just like a slash; only a leading one is
    // refused as a path.
    EXPECT_EQ(logo("lib\\logo.jar"), logo_of("inner"));
    EXPECT_EQ(toggle("lib/a.jar", false), ok(true));
    // The name is given without the suffix while only `b.jar.disabled` exists in `lib`, so the
    // search for the disabled form happens in the sub-folder as well.
    EXPECT_EQ(toggle("lib/b.jar", true), ok(true));
    EXPECT_EQ(remove("lib/logo.jar"), ok(true));
    EXPECT_EQ(names(mods / "lib"), (std::vector<std::string>{"a.jar.disabled", "b.jar"}));
    EXPECT_TRUE(fs::exists(mods / "logo.jar"));
    EXPECT_EQ(logo("logo.jar"), logo_of("outer"));
}

// None of these names contains "..", so a check of the text alone would let them pass. The
// refusals show that links on the way to the entry are noticed too.
TEST_F(PackResources, LinksInsideTheKindFolderAreNotPassedThrough) {
    ScratchDir outside;
    write_file(outside / "victim.jar", "keep");
    write_zip(outside / "pack.zip", {{"pack.png", "secret"}});
    const fs::path mods = game_ / "mods";
    fs::create_directories(mods);
    fs::create_directory_symlink(outside.path(), mods / "out");
    fs::create_symlink(outside / "pack.zip", mods / "linked.zip");

    const Reply traversal = rejected("Caminho inválido (directory traversal bloqueado).");
    EXPECT_EQ(remove("out/victim.jar"), traversal);
    EXPECT_EQ(toggle("out/victim.jar", false), traversal);
    EXPECT_EQ(list("mods", "out"), traversal);
    // A link to a file, in contrast to a folder link on the way, gives no error: the answer is
    // simply that there is no logo, and the image behind the link is not returned.
    EXPECT_EQ(logo("linked.zip"), ok(nullptr));
    // The link itself is an entry of the folder: removing it leaves what it points at.
    EXPECT_EQ(remove("out"), ok(true));
    EXPECT_EQ(read_whole(outside / "victim.jar"), "keep");
}

TEST_F(PackResources, DeletingRemovesFilesAndFoldersWithTheirContent) {
    const fs::path packs = game_ / "resourcepacks";
    write_file(packs / "a.zip.disabled", "a");
    write_file(packs / "dir" / "inner" / "f.png", "f");
    // Only `a.zip.disabled` exists, so deleting by the plain name reaches the disabled file as
    // well.
    EXPECT_EQ(remove("a.zip", "resourcepacks"), ok(true));
    // A folder is a valid resource but not an archive, so it has no logo, which is null and not an
    // error.
    EXPECT_EQ(logo("dir", "resourcepacks"), ok(nullptr));
    EXPECT_EQ(remove("dir", "resourcepacks"), ok(true));
    EXPECT_TRUE(fs::is_empty(packs));
}

TEST_F(PackResources, LogosComeFromTheArchiveInTheirOrderOfPreference) {
    const fs::path mods = game_ / "mods";
    // The length is given so that exactly the eight signature bytes are taken. The first of them,
    // 0x89, is not valid UTF-8 on its own, so the image only survives the JSON reply because of
    // the Base64 step.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'p');
    // Each archive is written twice under the same name, once compressed and once stored, so both
    // ways of reading an entry are covered.
    for (bool deflate : {true, false}) {
        SCOPED_TRACE(deflate ? "deflate" : "stored");
        // `pack.png` comes first in the archive, yet `logo.png` wins: the preference goes by name
        // and not by position.
        write_zip(mods / "both.jar", {{"pack.png", "pack"}, {"logo.png", png}}, deflate);
        EXPECT_EQ(logo("both.jar"), logo_of(png));
        // An empty `logo.png` counts as no logo, and the search goes on to `pack.png`.
        write_zip(mods / "pack.zip", {{"pack.png", "pack"}, {"logo.png", ""}}, deflate);
        EXPECT_EQ(logo("pack.zip"), logo_of("pack"));
        // mcmod.info as a list: the first element with a logoFile, leading "/" stripped.
        write_zip(mods / "mcmod.jar",
                  {{"mcmod.info", R"([{"modid":"a"},{"logoFile":""},{"logoFile":"/assets/a/logo.png"},)"
                                  R"({"logoFile":"other.png"}])"},
                   {"assets/a/logo.png", "modlogo"},
                   {"other.png", "other"}},
                  deflate);
        EXPECT_EQ(logo("mcmod.jar"), logo_of("modlogo"));
        // The other form of `mcmod.info`: an object whose `modList` holds the elements, instead of
        // a bare list.
        write_zip(
            mods / "modlist.jar",
            {{"mcmod.info", R"({"modListVersion":2,"modList":[{"logoFile":"l.png"}]})"}, {"l.png", "l"}},
            deflate);
        EXPECT_EQ(logo("modlist.jar"), logo_of("l"));
        // In turn: text that does not parse, a `modList` that is not a list, a logo file that the
        // archive lacks, and a byte that is not UTF-8. All of them end as "no logo" and not as an
        // error.
        for (std::string info : {"not json", R"({"modList":{}})", R"([{"logoFile":"gone.png"}])", "\xff"}) {
            write_zip(mods / "nologo.jar", {{"mcmod.info", info}}, deflate);
            EXPECT_EQ(logo("nologo.jar"), ok(nullptr)) << info;
        }
    }
    write_file(mods / "plain.jar", "not a zip at all");
    EXPECT_EQ(logo("plain.jar"), ok(nullptr));
    // An archive that the system refuses to open is an error with the system's text.
    write_zip(mods / "locked.jar", {{"logo.png", "l"}});
    fs::permissions(mods / "locked.jar", fs::perms::none);
    // Root may open the file whatever its permissions are, so the refusal can only be expected for
    // other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(logo("locked.jar"), rejected("Permission denied (os error 13)"));
    }
}

TEST_F(PackResources, AnEntryThatInflatesBeyondTheCapIsNotRead) {
    const fs::path mods = game_ / "mods";
    // Eight MiB of zeros deflate to a few KiB: read whole, it would be held in memory.
    write_zip(mods / "bomb.jar", {{"logo.png", std::string(8 * 1024 * 1024, '\0')}, {"pack.png", "small"}});
    // Confirms that the zip really was compressed; its small size gives no hint of how much the
    // entry inflates to.
    EXPECT_LT(fs::file_size(mods / "bomb.jar"), 100u * 1024);
    // The oversized entry is passed over as if it were missing, so the next candidate still gives
    // a logo.
    EXPECT_EQ(logo("bomb.jar"), logo_of("small"));
    write_zip(mods / "bomb2.jar", {{"mcmod.info", std::string(8 * 1024 * 1024, ' ') + "[]"}});
    EXPECT_EQ(logo("bomb2.jar"), ok(nullptr));
}

TEST_F(PackResources, OpeningAFolderCreatesItAndHandsItToTheOpener) {
    ScratchDir bin;
    const fs::path log = bin / "opened.txt";
    write_file(bin / "opener", fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{}'\n", log.string()));
    fs::permissions(bin / "opener", fs::perms::owner_all);
    test::EnvVar opener("VTX_OPENER", (bin / "opener").string());

    EXPECT_EQ(
        call("open_pack_resource_folder", {{"packId", "vtx"}, {"kind", "configs"}, {"subPath", "forge/x"}}),
        ok(true));
    EXPECT_TRUE(fs::is_directory(game_ / "config" / "forge" / "x"));
    (void)test::eventually([&] { return !read_whole(log).empty(); }, std::chrono::seconds(10),
                           std::chrono::milliseconds(20));
    // The whole log has to be this one line: one launch with one argument, the full path of the
    // folder just created.
    EXPECT_EQ(read_whole(log), (game_ / "config" / "forge" / "x").string() + "\n");
    EXPECT_EQ(call("open_pack_resource_folder", {{"packId", "vtx"}, {"kind", "mods"}, {"subPath", "../x"}}),
              rejected("Caminho inválido (directory traversal bloqueado)."));
}

// Every command that takes a pack id, with arguments that would otherwise succeed.
TEST_F(PackResources, EveryPackIdCommandRefusesIdsThatAreNotOnePlainName) {
    // Above `instances`, a tree that an unchecked ".." would find installed and act on.
    const fs::path data = home_.data();
    // With the id "..", the path `instances/..` is the data folder itself. This record and the
    // `.minecraft` tree beside it make that folder look like an installed pack, so a command that
    // skipped the check would succeed and change something.
    write_file(data / "instance.json", packs::instance_file_text(instance_record("..")));
    write_file(data / ".minecraft" / "mods" / "a.jar", "a");
    write_zip(data / ".minecraft" / "mods" / "l.jar", {{"logo.png", "l"}});
    write_file(data / ".minecraft" / "config" / "c.cfg", "c");
    // Taken after the set-up and before the first command, to compare with at the end.
    const auto before = tree(home_.path());

    struct Command {
        std::string name;
        Json args;
    };
    const std::vector<Command> commands = {
        {"get_instance_info", Json::object()},
        {"list_pack_resources", {{"kind", "mods"}}},
        {"set_pack_resource_enabled", {{"kind", "mods"}, {"fileName", "a.jar"}, {"enabled", false}}},
        {"delete_pack_resource", {{"kind", "mods"}, {"fileName", "a.jar"}}},
        {"get_pack_resource_logo", {{"kind", "mods"}, {"fileName", "l.jar"}}},
        {"open_pack_resource_folder", {{"kind", "mods"}}},
        {"read_pack_config", {{"fileName", "c.cfg"}}},
        {"save_pack_config", {{"fileName", "c.cfg"}, {"content", "changed"}}},
        {"open_config_editor_window", {{"fileName", "c.cfg"}}},
    };
    // " vtx" and "vtx " show that an id is not trimmed into the installed one. The last id needs
    // its explicit length, or the string would end at the NUL and become the plain name "a".
    const std::vector<std::string> ids = {
        "..",   ".",  "",    "../..", "../vtx", "vtx/..", "a/b",
        "a\\b", "C:", "C:x", " vtx",  "vtx ",   "\t",     std::string("a\0b", 3)};
    // Should an id slip through, the opener would only run a program that does nothing and fails.
    test::EnvVar opener("VTX_OPENER", "/bin/false");
    for (const auto& command : commands) {
        for (const auto& id : ids) {
            Json args = command.args;
            args["packId"] = id;
            // The refusal repeats the id unchanged. The failure message prints it as JSON, where
            // tabs, blanks and the NUL can be seen.
            EXPECT_EQ(call(command.name, args), rejected(fmt::format("Identificador inválido: {}", id)))
                << command.name << " " << Json(id).dump();
        }
    }
    EXPECT_EQ(tree(home_.path()), before);
    // `tree` compares paths, so a config overwritten in place would go unnoticed there; its
    // content is checked separately.
    EXPECT_EQ(read_whole(data / ".minecraft" / "config" / "c.cfg"), "c");
    EXPECT_EQ(shell_.window("config-editor-window"), nullptr);
}

}  // namespace
}  // namespace vtx::test
