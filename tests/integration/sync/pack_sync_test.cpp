// The sync step against the loopback file host: a first install, a republished revision that
// changes, removes and keeps files (the player's edit among them), the up-to-date path, the
// progress the pages see, and the retries with their pending-update end.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "integration/sync/sync_fixture.hpp"
#include "support/progress_steps.hpp"
#include "support/scratch_dir.hpp"
#include "support/time_scale.hpp"
#include "sync/file_sync.hpp"
#include "sync/instance_sync.hpp"
#include "unit/sync/zip_fixture.hpp"

namespace vtx::sync {
namespace {

namespace fs = std::filesystem;
using test::Revision;

// Tests publish a revision on the host, run the sync to its end and judge it by the returned
// outcome, the files in the game folder, the saved record, the progress events and the host's
// request counts.
class PackSync : public test::SyncFixture {
  protected:
    static void SetUpTestSuite() { test::shorten_periods(); }

    Result<SyncOutcome> sync() {
        return test::run_task(sync_pack_instance(sink_, *client_, kPack, index_link()));
    }

    // A file that cannot be read gives a marker, so that it is not mistaken for an empty one.
    [[nodiscard]] std::string read(const fs::path& rel) const {
        return atomic_file::read_file(game() / rel).value_or("<missing>");
    }

    // The events of the file downloads' chunks ("Baixando {dest} (N%)") left out.
    std::vector<std::pair<int, std::string>> steps(std::size_t from = 0) {
        // from counts all shell events, not only progress ones, so a mark has to be taken from
        // shell_.events().size(). Chunk steps are dropped because their number depends on how the
        // bodies arrive, which would make exact step counts unstable.
        std::vector<std::pair<int, std::string>> out;
        for (const events::Progress& p : progress(from)) {
            EXPECT_EQ(p.stage, "syncing_modpack");
            if (!test::is_download_chunk_step(p.message))
                out.emplace_back(p.percent, p.message);
        }
        return out;
    }
};

// Six files, of which five are installed: clientmods/ lands in mods/, and servermods/ is skipped.
// The base archive mixes two compression methods and names one entry with a backslash, which has
// to unpack as a folder and a file.
Revision revision_a() {
    return {.name = "A",
            .tracked = {"clientmods", "config", "options.txt"},
            .files = {{"clientmods/a.jar", std::string(300000, 'a')},
                      {"clientmods/extra/old.jar", "old"},
                      {"config/up.cfg", "up-v1"},
                      {"config/mine.cfg", "mine-v1"},
                      {"options.txt", "opts"},
                      {"servermods/server.jar", "never"}},
            .bin_zip = test::zips::make_zip(
                {{"version.json", R"({"minecraft":"1.7.10"})", test::zips::ZipMethod::deflate},
                 {"natives\\lwjgl.dll", "dll", test::zips::ZipMethod::zstd}})};
}

TEST_F(PackSync, FirstSyncThenARevisionFetchesOnlyWhatChangedAndKeepsThePlayersEdit) {
    Revision a = revision_a();
    publish(a);
    auto first = sync();
    ASSERT_TRUE(first) << first.error().render();
    EXPECT_FALSE(first->already_current);
    // The counts are downloads, removals and files kept for the player, in that order.
    EXPECT_EQ(first->counts, (SyncCounts{5, 0, 0}));
    EXPECT_EQ(read("mods/a.jar"), a.files["clientmods/a.jar"]);
    EXPECT_EQ(read("bin/natives/lwjgl.dll"), "dll");
    EXPECT_FALSE(fs::exists(game() / "servermods"));
    EXPECT_FALSE(fs::exists(home_.data() / "cache/vantorix-p1-bin.zip"));  // deleted once unpacked
    packs::Instance after_a = record();
    EXPECT_EQ(after_a.pack_revision, "A");
    EXPECT_EQ(after_a.index_url, index_link());
    EXPECT_EQ(after_a.bin_sha1, digest::sha1_hex(*a.bin_zip));
    EXPECT_TRUE(after_a.pack_files_migrated);
    // The two config files and options.txt have their digests recorded, the mods do not. A later
    // sync compares with these to tell a player's edit from an untouched file.
    EXPECT_EQ(after_a.pack_files,
              (std::map<std::string, std::string>{{"config/mine.cfg", digest::sha1_hex("mine-v1")},
                                                  {"config/up.cfg", digest::sha1_hex("up-v1")},
                                                  {"options.txt", digest::sha1_hex("opts")}}));
    const auto first_steps = steps();
    // Four opening steps, one per file, then two for the base archive and one for the end: 4 + 5 +
    // 3.
    ASSERT_EQ(first_steps.size(), 12u);
    EXPECT_EQ(first_steps[0], std::make_pair(0, std::string("Verificando atualizações do modpack...")));
    EXPECT_EQ(first_steps[1], std::make_pair(3, std::string("Nova versão detectada — sincronizando...")));
    EXPECT_EQ(first_steps[2], std::make_pair(5, std::string("Comparando arquivos locais...")));
    EXPECT_EQ(first_steps[3], std::make_pair(7, std::string("5 atualização(ões), 0 remoção(ões)")));
    // Downloads overlap, so the order in which files finish is open; only the running count (k/5)
    // and the band from 8 to 90 percent are fixed.
    for (int k = 1; k <= 5; ++k) {
        const auto& [percent, message] = first_steps[3 + k];
        EXPECT_TRUE(message.starts_with("Baixando ") && message.ends_with(fmt::format(" ({}/5)", k)))
            << message;
        EXPECT_GE(percent, 8);
        EXPECT_LE(percent, 90);
    }
    EXPECT_EQ(first_steps[8].first, 90);  // every byte counted
    EXPECT_EQ(first_steps[9], std::make_pair(92, std::string("Baixando binário base...")));
    EXPECT_EQ(first_steps[10], std::make_pair(96, std::string("Extraindo binário base...")));
    EXPECT_EQ(first_steps[11], std::make_pair(100, std::string("Atualização concluída")));
    // Connections are reused across the downloads.
    EXPECT_LT(host_.connections(), static_cast<std::size_t>(host_.total_requests()));

    // The player edits one config; the pack publishes B.
    ASSERT_TRUE(atomic_file::write_atomic(game() / "config/mine.cfg", "mine-player"));
    // The copy keeps bin_zip, so B's index names the same archive digest and the archive must not
    // be requested again.
    Revision b = a;
    b.name = "B";
    b.files["clientmods/a.jar"] = std::string(300000, 'b');
    b.files.erase("clientmods/extra/old.jar");
    b.files["config/up.cfg"] = "up-v2";
    b.files["config/mine.cfg"] = "mine-v2";
    publish(b);
    host_.clear_counts();
    const std::size_t mark = shell_.events().size();
    auto second = sync();
    ASSERT_TRUE(second) << second.error().render();
    // Downloaded are a.jar and up.cfg, old.jar is removed, and mine.cfg is kept as the player left
    // it.
    EXPECT_EQ(second->counts, (SyncCounts{2, 1, 1}));
    EXPECT_EQ(read("mods/a.jar"), b.files["clientmods/a.jar"]);
    EXPECT_EQ(read("config/up.cfg"), "up-v2");
    EXPECT_EQ(read("config/mine.cfg"), "mine-player");
    EXPECT_FALSE(fs::exists(game() / "mods/extra"));
    EXPECT_TRUE(fs::exists(game() / "mods"));
    EXPECT_EQ(host_.requests("p1/files/clientmods/a.jar"), 1);
    EXPECT_EQ(host_.requests("p1/files/config/up.cfg"), 1);
    // The edit is recognised from digests, without a request for the new version.
    EXPECT_EQ(host_.requests("p1/files/config/mine.cfg"), 0);
    EXPECT_EQ(host_.requests("p1/files/options.txt"), 0);
    EXPECT_EQ(host_.requests("p1/bin.zip"), 0);
    packs::Instance after_b = record();
    EXPECT_EQ(after_b.pack_revision, "B");
    EXPECT_EQ(after_b.bin_sha1, after_a.bin_sha1);
    // mine.cfg keeps the digest of mine-v1, the last version the sync itself wrote. Were the
    // digest of mine-player stored instead, the file would look untouched and a later version from
    // the pack could replace it.
    EXPECT_EQ(after_b.pack_files,
              (std::map<std::string, std::string>{{"config/mine.cfg", digest::sha1_hex("mine-v1")},
                                                  {"config/up.cfg", digest::sha1_hex("up-v2")},
                                                  {"options.txt", digest::sha1_hex("opts")}}));
    const auto second_steps = steps(mark);
    ASSERT_GE(second_steps.size(), 4u);
    EXPECT_EQ(
        second_steps[3],
        std::make_pair(
            7, std::string("2 atualização(ões), 1 remoção(ões), 1 arquivo(s) do jogador preservado(s)")));

    // Nothing changed: up to date, nothing fetched but the index.
    host_.clear_counts();
    const std::size_t mark2 = shell_.events().size();
    auto third = sync();
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->already_current);
    EXPECT_EQ(host_.total_requests(), 1);
    EXPECT_EQ(steps(mark2), (std::vector<std::pair<int, std::string>>{
                                {0, "Verificando atualizações do modpack..."}, {100, "Modpack atualizado"}}));
}

TEST_F(PackSync, AFileMissingOnEveryAttemptEndsAsAPendingUpdate) {
    Revision a = revision_a();
    a.bin_zip.reset();
    publish(a);
    // Far more failures than attempts, so no attempt gets the file.
    host_.behave("p1/files/config/up.cfg", {.failures = 100, .failure_status = 404});
    auto done = sync();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().render(), kPackUpdatePendingText);
    EXPECT_NE(done.error().find<PackUpdatePending>(), nullptr);
    // One first attempt and two retries; each begins by fetching the index again, so a pack
    // republished in between would be picked up.
    EXPECT_EQ(host_.requests("p1/files/config/up.cfg"), 3);
    EXPECT_EQ(host_.requests("p1/index.json"), 3);
    // The revision is recorded only once the files are in place; written earlier, it would let the
    // next sync report the pack as current with up.cfg missing.
    EXPECT_FALSE(record().pack_revision);
    std::vector<std::string> retries;
    for (const auto& [percent, message] : steps())
        if (message.starts_with("Tentando"))
            retries.push_back(fmt::format("{} {}", percent, message));
    EXPECT_EQ(retries, (std::vector<std::string>{"3 Tentando atualizar novamente (1/2)...",
                                                 "3 Tentando atualizar novamente (2/2)..."}));
    EXPECT_FALSE(fs::exists(game() / "config/up.cfg.vtxtmp"));
}

TEST_F(PackSync, ATransientFailureIsRetriedOnAFreshIndex) {
    Revision a = revision_a();
    publish(a);
    // A single 503 fails the first attempt and lets the second succeed, which is why two index
    // requests and one retry step are expected below.
    host_.behave("p1/files/options.txt", {.failures = 1, .failure_status = 503});
    auto done = sync();
    ASSERT_TRUE(done) << done.error().render();
    EXPECT_EQ(host_.requests("p1/index.json"), 2);
    const auto all = steps();
    EXPECT_EQ(
        std::ranges::count(all, std::make_pair(3, std::string("Tentando atualizar novamente (1/2)..."))), 1);
    EXPECT_EQ(all.back(), std::make_pair(100, std::string("Atualização concluída")));
    EXPECT_EQ(record().pack_revision, "A");
}

TEST_F(PackSync, AnIndexWithoutBaseAddressIsNotRetried) {
    // The index parses, but without base_url there is no address to build the file links from. The
    // failure lies in the published index itself, so the sync ends after one request for it.
    host_.put("p1/index.json",
              R"({"revision":"R","tracked":["mods"],"files":{"mods/a.jar":{"sha1":"x","size":1}}})");
    auto done = sync();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().render().starts_with("índice do modpack sem base_url")) << done.error().render();
    EXPECT_EQ(host_.requests("p1/index.json"), 1);
}

TEST_F(PackSync, AFailedExtractionKeepsTheOldArchiveDigest) {
    Revision a = revision_a();
    // The archive's folders lie directly in the game folder, so this entry would come out beside
    // them as escape.
    a.bin_zip = test::zips::make_zip({{"../escape", "x"}});
    publish(a);
    auto done = sync();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().render(), "bin zip: caminho inválido: ../escape");
    // A sync that finds the recorded digest equal to the index's fetches no archive. Recording it
    // after a failed extraction would therefore leave the base files missing until the pack
    // published another archive.
    EXPECT_FALSE(record().bin_sha1);
    EXPECT_FALSE(fs::exists(game() / "escape"));
    EXPECT_EQ(host_.requests("p1/index.json"), 1);
}

TEST_F(PackSync, LinkStoredWithBlanksStillCountsAsTheSame) {
    Revision a = revision_a();
    publish(a);
    ASSERT_TRUE(sync());
    packs::Instance r = record();
    // Both sides of the comparison carry blanks, the stored link here and the one passed below.
    // Compared as they stand they would differ, and the pack would not count as current.
    r.index_url = " " + index_link() + "\n";
    ASSERT_TRUE(packs::save_instance(r));
    auto again = test::run_task(sync_pack_instance(sink_, *client_, kPack, "  " + index_link()));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->already_current);
}

TEST_F(PackSync, BaselineIsRecordedOnceForAnUpToDateInstance) {
    Revision a = revision_a();
    a.bin_zip.reset();
    publish(a);
    ASSERT_TRUE(sync());
    ASSERT_TRUE(atomic_file::write_atomic(game() / "config/mine.cfg", "edited"));
    packs::Instance r = record();
    // Puts the record back to one without a baseline, while its revision stays current.
    r.pack_files.clear();
    r.pack_files_migrated = false;
    ASSERT_TRUE(packs::save_instance(r));
    auto again = sync();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->already_current);
    EXPECT_TRUE(record().pack_files_migrated);
    // up.cfg and options.txt match the index and are recorded. mine.cfg was edited and differs
    // from it, so it is left out; its digest must not be taken for the pack's.
    EXPECT_EQ(record().pack_files,
              (std::map<std::string, std::string>{{"config/up.cfg", digest::sha1_hex("up-v1")},
                                                  {"options.txt", digest::sha1_hex("opts")}}));
}

// A pack that ships a default world tracks `saves` and `screenshots`: it adds and updates its own
// files there, while the player's worlds and screenshots, and what the pack stops shipping, stay.
TEST_F(PackSync, TrackedWorldsAndScreenshotsAreUpdatedButNeverRemoved) {
    const std::vector<std::string> players = {"saves/Mine/level.dat", "saves/Mine/region/r.0.0.mca",
                                              "screenshots/2024-01-01.png"};
    for (const std::string& path : players) {
        ASSERT_TRUE(atomic_file::create_dirs((game() / path).parent_path()));
        ASSERT_TRUE(atomic_file::write_atomic(game() / path, path));
    }
    // The counterpart to the worlds: mods is tracked as well, and there a file the index does not
    // name is removed.
    ASSERT_TRUE(atomic_file::create_dirs(game() / "mods"));
    ASSERT_TRUE(atomic_file::write_atomic(game() / "mods/stray.jar", "stray"));
    Revision a{.name = "A",
               .tracked = {"mods", "saves", "screenshots"},
               .files = {{"mods/a.jar", "a"},
                         {"saves/Default/level.dat", "default-v1"},
                         {"saves/Default/region/r.0.0.mca", "region"},
                         {"screenshots/pack.png", "shot"}}};
    publish(a);
    auto first = sync();
    ASSERT_TRUE(first) << first.error().render();
    EXPECT_EQ(first->counts, (SyncCounts{4, 1, 0}));  // the stray mod is the one removal
    EXPECT_FALSE(fs::exists(game() / "mods/stray.jar"));

    Revision b = a;
    b.name = "B";
    b.files["saves/Default/level.dat"] = "default-v2";
    b.files.erase("saves/Default/region/r.0.0.mca");
    b.files.erase("screenshots/pack.png");
    publish(b);
    auto second = sync();
    ASSERT_TRUE(second) << second.error().render();
    // Only level.dat changed. The two files dropped from the index do not count as removals,
    // because they lie under saves and screenshots.
    EXPECT_EQ(second->counts, (SyncCounts{1, 0, 0}));
    EXPECT_EQ(read("saves/Default/level.dat"), "default-v2");
    EXPECT_EQ(read("saves/Default/region/r.0.0.mca"), "region");
    EXPECT_EQ(read("screenshots/pack.png"), "shot");
    for (const std::string& path : players)
        EXPECT_EQ(read(path), path);
}

TEST_F(PackSync, RefusesToWriteThroughALinkedFolder) {
    Revision a = revision_a();
    a.bin_zip.reset();
    publish(a);
    test::ScratchDir outside;
    fs::create_directories(game());
    // Were the link followed, the pack's up.cfg and mine.cfg would be written to a folder outside
    // the game's.
    fs::create_directory_symlink(outside.path(), game() / "config");
    auto done = sync();
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().render().find("link"), std::string::npos) << done.error().render();
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

// Each download looks at the folders on its way when it starts, also at those an earlier download
// of the same sync already found in order: "mods" is swapped for a link to the same folder moved
// aside as soon as the first file has landed, while six slow files hold every download slot, and
// the file after them must not be written through the link.
TEST_F(PackSync, RefusesAFolderReplacedByALinkDuringTheSync) {
    Revision r;
    r.name = "L";
    r.tracked = {"mods"};
    // The map sorts by path, so the folder names a, b and c set the order: first.jar comes before
    // the slow files and last.jar after them.
    r.files["mods/a/first.jar"] = "first";
    for (int i = 0; i < 6; ++i)
        r.files["mods/b/slow" + std::to_string(i) + ".jar"] = std::string(8000, 's');
    r.files["mods/c/last.jar"] = "last";
    publish(r);
    for (int i = 0; i < 6; ++i)
        host_.behave("p1/files/mods/b/slow" + std::to_string(i) + ".jar",
                     {.drip_bytes = 200, .drip_every = std::chrono::milliseconds(50)});
    bool swapped = false;
    // Wraps the fixture's sink, so events are still recorded, and uses a progress report as the
    // signal to act in the middle of the sync.
    const events::Sink swap_on_first = [&](std::string_view event, const json::Value& payload) {
        sink_(event, payload);
        const auto step = json::from_value<events::Progress>(payload);
        if (swapped || !step || !step->message.starts_with("Baixando mods/a/first.jar ("))
            return;
        swapped = true;
        // The rename frees the name for the link. The link's target is relative and resolves from
        // the game folder, where mods-real now lies.
        fs::rename(game() / "mods", game() / "mods-real");
        fs::create_directory_symlink("mods-real", game() / "mods");
    };
    auto done = test::run_task(sync_pack_instance(swap_on_first, *client_, kPack, index_link()));
    ASSERT_TRUE(swapped);
    ASSERT_FALSE(done);
    // The message names the folder that became a link, not the file that was to be written.
    EXPECT_NE(done.error().render().find("destino passa por um link simbólico: " + (game() / "mods").string()),
              std::string::npos)
        << done.error().render();
    // first.jar was moved along with its folder; a mods-real/c folder would mean that last.jar
    // went through the link.
    EXPECT_EQ(read("mods-real/a/first.jar"), "first");
    EXPECT_FALSE(fs::exists(game() / "mods-real/c"));
}

}  // namespace
}  // namespace vtx::sync
