// Installing, reinstalling and deleting packs through the dispatcher: the catalogue of the fake
// central service, a pack host with the index and the base archive, and the fake game vendor.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/runtime.hpp"
#include "config/outside_urls.hpp"
#include "config/paths.hpp"
#include "config/settings.hpp"
#include "game/instance_runtime.hpp"
#include "game/process_guard.hpp"
#include "launch/installation.hpp"
#include "launch/pack_operation_permit.hpp"
#include "packs/instance.hpp"
#include "platform/process_group.hpp"
#include "platform/shell_events.hpp"
#include "support/command_fixture.hpp"
#include "support/fake_file_host.hpp"
#include "support/fake_game_vendor.hpp"
#include "support/process_group_helpers.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;
using Json = commands::Json;
using Entries = std::vector<std::pair<std::string, std::string>>;

// What install, reinstall and delete answer while another holder has the pack operation permit;
// the tests take the permit themselves to provoke it.
constexpr const char* kBusy = "Aguarde a operação atual do modpack terminar e tente novamente.";

// A base archive without bin/version.json: the game version is the default one.
Entries vendor_base() {
    // Nor does it hold a version JSON, a client jar or natives, so an install of this base has to
    // run every vendor step. Tests that want a bundled version add entries to a copy of it.
    return {{"readme.txt", "base"}};
}

// Each test publishes a catalogue and a pack, sends commands through call(), then checks the
// answer, the events the shell recorded, the files on disk and the saved instance record. The
// events add up over the whole test, so counts and lists cover every command called so far.
class Installation : public test::CommandTest {
  protected:
    // The outside URLs are pointed at the fake vendor during construction, which gtest completes
    // before it calls SetUp.
    Installation() : urls_(config::kOutsideUrlsVariable.data(), vendor_.outside_urls()) {
        vendor_.with_standard_versions();
    }

    // Ends the processes run_game() started: they sleep for 300 seconds, and tests of refused
    // commands leave theirs running.
    void TearDown() override {
        game::kill_all_instances();
        game::close_process_job();
        CommandTest::TearDown();
    }

    // Publishes p1's index (one mod and the base archive) and a catalogue that lists p1 with the
    // given index link, plus "blank" and "none" without a usable one.
    void publish(const Entries& base, std::optional<std::string> index_link = std::nullopt) {
        // These same strings feed both the host and the digests and sizes in the index, so a
        // different base gives an index that still matches its archive.
        const std::string mod = "mod bytes";
        const std::string zip = test::make_zip(base);
        host_.put("p1/files/mods/a.jar", mod);
        host_.put("p1/bin.zip", zip);
        // The revision is "r1" whatever the base holds. A test that needs the pack to look updated
        // has to write its own index afterwards.
        const Json index = {
            {"revision", "r1"},
            {"base_url", host_.url("p1/files/")},
            {"tracked", {"mods"}},
            {"files", {{"mods/a.jar", {{"sha1", digest::sha1_hex(mod)}, {"size", mod.size()}}}}},
            {"bin",
             {{"url", host_.url("p1/bin.zip")}, {"sha1", digest::sha1_hex(zip)}, {"size", zip.size()}}}};
        host_.put("p1/index.json", index.dump());
        // The link is taken as Json rather than as a string so that a pack can also be listed with
        // a null one.
        auto pack = [](std::string id, std::string name, Json link) {
            return Json{{"id", id},
                        {"name", name},
                        {"version", "1.2"},
                        {"url", "https://example.org/" + id},
                        {"changelog", "Notas"},
                        {"icon", "stone"},
                        {"index_url", link}};
        };
        // The default link is wrapped in a space and a tab, which the install has to strip.
        // "blank" has a link of spaces only and "none" a null one; both must be refused with the
        // same message.
        central_.set_manifest(
            Json{{"packs",
                  {pack("p1", "Pack Um", index_link.value_or(" " + host_.url("p1/index.json") + "\t")),
                   pack("blank", "Pack Vazio", "   "), pack("none", "Pack Sem", nullptr)}}});
    }

    // The progress so far as (stage, percent, message), without the file sync's download steps.
    std::vector<std::tuple<std::string, int, std::string>> progress() {
        // The sync reports its own 0 to 100 under "syncing_modpack", and its steps from 8 to 90
        // are dropped. So its 7 and 92 stay, a 40 goes, and the install's own step at 15 is kept
        // because its message starts with "Instalando".
        std::vector<std::tuple<std::string, int, std::string>> out;
        for (const auto& e : shell_.events()) {
            if (e.event != "install_progress")
                continue;
            const std::string stage = e.payload["stage"];
            const int percent = e.payload["percent"];
            const std::string message = e.payload["message"];
            if (stage == "syncing_modpack" && percent >= 8 && percent <= 90 &&
                !message.starts_with("Instalando"))
                continue;
            out.emplace_back(stage, percent, message);
        }
        return out;
    }

    // Returns copies, in the order the shell recorded them. Payloads are not looked at: a failure
    // reported as an "install_progress" with the stage "error" is not found under the name
    // "error".
    std::vector<test::Emitted> events_named(std::string_view name) {
        std::vector<test::Emitted> out;
        for (auto& e : shell_.events()) {
            if (e.event == name)
                out.push_back(e);
        }
        return out;
    }

    // A process registered as the pack's running game.
    pid_t run_game(const std::string& pack_id) {
        // No exit watcher is started for this process, so its registry entry does not go away by
        // that route. Output is not piped because nothing here would read it. The result is -1
        // when the start fails, and callers assert a pid above 1, since the EXPECT here does not
        // end the test.
        auto started = platform::spawn_in_group({"sleep", "300"}, {.pipe_output = false});
        EXPECT_TRUE(started) << started.error().render();
        if (!started)
            return -1;
        EXPECT_TRUE(game::register_running_instance(pack_id, started->pid));
        return started->pid;
    }

    fs::path game_dir(const std::string& pack_id = "p1") {
        return home_.data() / "instances" / pack_id / ".minecraft";
    }

    // Loads, changes one field and saves, so the other settings are written back as loaded. A
    // failed ASSERT leaves only this helper, not the test that called it.
    static void set_last_played(std::optional<std::string> id) {
        auto settings = config::Settings::load();
        ASSERT_TRUE(settings);
        settings->last_played = std::move(id);
        ASSERT_TRUE(settings->save());
    }
    // Loads the settings on each call instead of keeping a copy, so that a comparison made after a
    // command sees what the command saved.
    static std::optional<std::string> last_played() { return config::Settings::load()->last_played; }

    // Binary mode keeps the bytes as given. The stream is a temporary, closed at the end of the
    // statement, so the content is written out before the next command runs.
    static void write_file(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    test::FakeGameVendor vendor_;
    test::FakeFileHost host_;

  private:
    // Has to be declared after vendor_: members are initialised in order of declaration, and this
    // one asks vendor_ for its URLs. Destruction runs the other way, so it goes before the vendor
    // does.
    test::EnvVar urls_;
};

TEST_F(Installation, InstallsFromTheVendorAndAnswersTheInstance) {
    publish(vendor_base());
    auto reply = call("install_pack", {{"packId", "p1"}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();

    using P = std::tuple<std::string, int, std::string>;
    // The percentages are not meant to rise throughout. The install reports 15, the sync then
    // counts from 0 to 100 under the same stage, and the install goes on at 25. The order of the
    // whole list is checked, so a new step or a changed message has to be entered here.
    EXPECT_EQ(progress(), (std::vector<P>{
                              {"fetching_manifest", 5, "Buscando manifest..."},
                              {"syncing_modpack", 15, "Instalando Pack Um (sincronização delta)..."},
                              {"syncing_modpack", 0, "Verificando atualizações do modpack..."},
                              {"syncing_modpack", 3, "Nova versão detectada — sincronizando..."},
                              {"syncing_modpack", 5, "Comparando arquivos locais..."},
                              {"syncing_modpack", 7, "1 atualização(ões), 0 remoção(ões)"},
                              {"syncing_modpack", 92, "Baixando binário base..."},
                              {"syncing_modpack", 96, "Extraindo binário base..."},
                              {"syncing_modpack", 100, "Atualização concluída"},
                              {"fetching_mc_meta", 25, "Buscando Minecraft 1.7.10..."},
                              {"downloading_client", 35, "Baixando Minecraft client.jar..."},
                              {"downloading_libraries", 50, "Baixando libraries..."},
                              {"extracting_natives", 60, "Extraindo natives..."},
                              {"downloading_assets", 70, "Baixando assets..."},
                              {"done", 100, "Instalação concluída!"},
                          }));

    // The time comes from the clock, so it is read from the answer and put back into the expected
    // object below; only its UTC offset is really checked.
    const std::string installed_at = reply.value["installed_at"];
    EXPECT_TRUE(installed_at.ends_with("+00:00")) << installed_at;
    EXPECT_EQ(reply.value, (Json{{"id", "p1"},
                                 {"name", "Pack Um"},
                                 {"pack_version", "1.2"},
                                 {"mc_version", "1.7.10"},
                                 {"installed_at", installed_at},
                                 {"last_played", nullptr},
                                 {"icon", "stone"},
                                 {"installed", true}}));
    const packs::Instance record = *packs::load_instance("p1");
    EXPECT_EQ(record.index_url, host_.url("p1/index.json"));  // stored without the blanks around it
    EXPECT_EQ(record.pack_revision, "r1");
    EXPECT_EQ(record.source_url, "https://example.org/p1");
    EXPECT_EQ(record.changelog, "Notas");
    EXPECT_EQ(*atomic_file::read_file(game_dir() / "mods/a.jar"), "mod bytes");
    // The client jar, natives and asset index lie in folders named by game version or shared,
    // outside the pack's own game folder, where the mod goes.
    EXPECT_EQ(*atomic_file::read_file(*config::client_jar_path("1.7.10")),
              vendor_.content("/jars/1.7.10/client.jar"));
    EXPECT_TRUE(fs::exists(*config::natives_dir("1.7.10") / "liblwjgl64.so"));
    EXPECT_TRUE(fs::exists(config::assets_dir() / "indexes/1.7.10.json"));
    EXPECT_TRUE(events_named("error").empty());

    // Installing again keeps the player's files, starts the record over and syncs.
    write_file(game_dir() / "saves/w/level.dat", "world");
    // A mark is set in the saved record first, so that the null answered after the second install
    // shows the record was started over and not merely left alone.
    auto again = *packs::load_instance("p1");
    again.last_played = "2024-01-01T00:00:00+00:00";
    ASSERT_TRUE(packs::save_instance(again));
    reply = call("install_pack", {{"packId", "p1"}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["last_played"], nullptr);
    EXPECT_EQ(*atomic_file::read_file(game_dir() / "saves/w/level.dat"), "world");
    EXPECT_EQ(packs::load_instance("p1")->pack_revision, "r1");
}

TEST_F(Installation, APackBringingItsOwnVersionFilesSkipsTheVendorSteps) {
    // There is still no version.json, so the game version is the default 1.7.10, and the bundled
    // metadata is the file named after it. With that JSON, the client jar and the natives all
    // present, the steps that fetch metadata and client and extract natives drop out.
    Entries base = vendor_base();
    base.push_back({"1.7.10.json", vendor_.version_json("1.7.10")});
    base.push_back({"minecraft.jar", "the pack's client"});
    base.push_back({"natives/liblwjgl64.so", "native"});
    publish(base);
    auto reply = call("install_pack", {{"packId", "p1"}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["mc_version"], "1.7.10");

    std::vector<std::string> stages;
    for (const auto& [stage, percent, message] : progress()) {
        if (stage != "syncing_modpack")
            stages.push_back(stage);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"fetching_manifest", "downloading_libraries",
                                                "downloading_assets", "done"}));
    // Nothing is requested for the version list, the version JSON or the client jar. The libraries
    // still come from the vendor, and the count above zero also shows that the vendor was in
    // reach, so the zeros mean something.
    EXPECT_EQ(vendor_.requests_under("/mc/"), 0u);
    EXPECT_EQ(vendor_.requests_under("/v/"), 0u);
    EXPECT_EQ(vendor_.requests_under("/jars/"), 0u);
    EXPECT_GT(vendor_.requests_under("/maven/"), 0u);
    // The pack's own client and natives are not copied to the places where the vendor's would be
    // put; the asset index still arrives there.
    EXPECT_FALSE(fs::exists(*config::natives_dir("1.7.10")));
    EXPECT_FALSE(fs::exists(*config::client_jar_path("1.7.10")));
    EXPECT_TRUE(fs::exists(config::assets_dir() / "indexes/1.7.10.json"));
}

// In each case the sync succeeds and the step after it fails: on metadata that does not parse, on
// a version refused as an identifier because it would leave its folder, and on a version absent
// from the vendor's list.
TEST_F(Installation, BundledMetadataAndGameVersionsThatCannotBeUsed) {
    struct Case {
        const char* what;
        Entries base;
        std::string answer_prefix;
    } cases[] = {
        {"an unparsable version JSON",
         {{"version.json", R"({"minecraft": "1.7.10"})"},
          {"1.7.10.json", "{not json"},
          {"minecraft.jar", "jar"},
          {"natives/x.so", "so"}},
         "Falha ao parsear manifest bundled: "},
        {"a game version that climbs out of its folder",
         {{"version.json", R"({"minecraft": "../../escape"})"}},
         "Identificador inválido: ../../escape"},
        {"a game version the vendor does not list",
         {{"version.json", R"({"minecraft": "0.0.1"})"}},
         "Versão 0.0.1 não encontrada no manifest do Mojang"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        publish(c.base);
        auto reply = call("install_pack", {{"packId", "p1"}});
        EXPECT_FALSE(reply.ok);
        // Only the beginning is compared, because the parse failure goes on with the parser's own
        // text.
        EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.answer_prefix)) << reply.value.dump();
        // Installed but not prepared: the record stays for the launch to finish the work.
        EXPECT_EQ(packs::load_instance("p1")->mc_version, "");
        EXPECT_TRUE(events_named("error").empty());
        // Every case must begin as a first install. The published revision is "r1" each time, and
        // a record left over would bring the previous case's state into the next.
        ASSERT_TRUE(packs::delete_instance_dir("p1"));
    }
}

TEST_F(Installation, RefusalsLeaveNoRecord) {
    publish(vendor_base());
    {
        // The permit lives only as long as this block. Held any longer, it would make every case
        // below answer with kBusy instead of its own refusal.
        auto held = launch::try_pack_operation_permit();
        ASSERT_TRUE(held);
        auto reply = call("install_pack", {{"packId", "p1"}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, kBusy);
    }
    // Started after the permit block, so the busy answer above cannot be owed to a running game.
    // Only the "p1" case depends on it.
    const pid_t game = run_game("p1");
    ASSERT_GT(game, 1);
    struct Case {
        std::string pack_id;
        std::string answer;
    } cases[] = {
        {"p1", "Pare o modpack antes de instalar."},
        {"zz", "Pack zz não encontrado no manifest"},
        {"blank", "Modpack \"Pack Vazio\" sem Link de índice (delta) configurado."},
        {"none", "Modpack \"Pack Sem\" sem Link de índice (delta) configurado."},
        {"..", "Identificador inválido: .."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pack_id);
        auto reply = call("install_pack", {{"packId", c.pack_id}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.answer);
        // For ".." this path comes out as instance.json in the data folder itself, so a record
        // written outside the instances folder would be noticed too.
        EXPECT_FALSE(fs::exists(home_.data() / "instances" / c.pack_id / "instance.json"));
    }
    // "zz", "blank" and "none" get as far as the catalogue. The busy call, the running "p1" and
    // the invalid ".." are turned away before any progress is reported.
    EXPECT_EQ(progress().size(), 3u);  // "fetching_manifest" of the three catalogue look-ups
    EXPECT_TRUE(events_named("error").empty());
    // The refusals gave the permit back.
    EXPECT_TRUE(launch::try_pack_operation_permit());
}

TEST_F(Installation, AFailedSyncEndsWithTheErrorEventAndKeepsTheRecordWithoutRevision) {
    // Nothing is stored under this link, so the host answers 404. The catalogue entry itself is
    // usable, which lets the install pass its refusals and fail in the sync.
    publish(vendor_base(), host_.url("p1/missing-index.json"));
    auto reply = call("install_pack", {{"packId", "p1"}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "GET índice status 404 Not Found");
    // The failure has to be the last progress event, with the percentage back at 0 and the same
    // text as the command's answer.
    const auto errors = events_named("install_progress");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().payload,
              (Json{{"stage", "error"}, {"percent", 0}, {"message", "GET índice status 404 Not Found"}}));
    const packs::Instance record = *packs::load_instance("p1");
    EXPECT_EQ(record.pack_revision, std::nullopt);
    EXPECT_EQ(record.name, "Pack Um");
}

// Installing again over an installed pack whose sync then fails leaves the pack's record as it was
// (only without its revision, so the next sync runs in full): the next sync still knows the pack
// config the player never touched and updates it.
TEST_F(Installation, AFailedInstallOverAnInstalledPackKeepsItsRecord) {
    publish(vendor_base());
    // p1's index with a pack config besides the mod and the base archive that publish() put there.
    auto publish_config = [&](const std::string& revision, const std::string& config,
                              Json extra = Json::object()) {
        // This archive is only hashed, not put on the host. The digest fits the one publish()
        // stored because both are made from the same entries, which needs make_zip to give the
        // same bytes each time.
        const std::string zip = test::make_zip(vendor_base());
        host_.put("p1/files/config/c.cfg", config);
        // The 9 is the length of "mod bytes", the content publish() stored; the two have to change
        // together.
        Json files = {{"mods/a.jar", {{"sha1", digest::sha1_hex("mod bytes")}, {"size", 9}}},
                      {"config/c.cfg", {{"sha1", digest::sha1_hex(config)}, {"size", config.size()}}}};
        files.update(extra);
        // Replaces the index that publish() wrote at the same path, so publish() has to be called
        // first each time.
        host_.put(
            "p1/index.json",
            Json{{"revision", revision},
                 {"base_url", host_.url("p1/files/")},
                 {"tracked", {"mods", "config"}},
                 {"files", files},
                 {"bin",
                  {{"url", host_.url("p1/bin.zip")}, {"sha1", digest::sha1_hex(zip)}, {"size", zip.size()}}}}
                .dump());
    };
    publish_config("r1", "c-v1");
    ASSERT_TRUE(call("install_pack", {{"packId", "p1"}}).ok);
    packs::Instance installed = *packs::load_instance("p1");
    installed.last_played = "2024-01-01T00:00:00+00:00";
    ASSERT_TRUE(packs::save_instance(installed));
    // Without a tracked config and a base digest in the record, the comparisons after the failed
    // installs could hold between empty values and prove nothing.
    ASSERT_EQ(installed.pack_files.count("config/c.cfg"), 1u);
    ASSERT_TRUE(installed.bin_sha1);
    // The record wanted after either failure: a full copy, last_played included, with just the
    // revision removed.
    packs::Instance expected = installed;
    expected.pack_revision.reset();

    struct Case {
        const char* what;
        std::function<void()> publish;
        std::string answer;
    } cases[] = {
        {"an index that cannot be fetched",
         [&] { publish(vendor_base(), host_.url("p1/missing-index.json")); },
         "GET índice status 404 Not Found"},
        {"an index refused once the sync has begun",
         [&] {
             publish(vendor_base());
             // The good c.cfg entry changes to "c-v2" in the same index as the bad path, so the
             // record must still hold the digest of "c-v1" after the refusal.
             publish_config("r2", "c-v2",
                            Json{{"../out.cfg", {{"sha1", digest::sha1_hex("x")}, {"size", 1}}}});
         },
         "caminho inválido no índice: ../out.cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.publish();
        auto reply = call("install_pack", {{"packId", "p1"}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.answer);
        // The second case starts from the record the first one left, already without a revision,
        // so the same expected value serves both. The single fields are compared before the whole
        // to show which one differs.
        const packs::Instance now = *packs::load_instance("p1");
        EXPECT_EQ(now.pack_files, installed.pack_files);
        EXPECT_EQ(now.bin_sha1, installed.bin_sha1);
        EXPECT_EQ(now.mc_version, "1.7.10");
        EXPECT_EQ(now.last_played, installed.last_played);
        EXPECT_EQ(now.pack_revision, std::nullopt);
        EXPECT_TRUE(now == expected) << "nothing else of the record changed";
    }

    publish(vendor_base());
    publish_config("r2", "c-v2");
    auto reply = call("install_pack", {{"packId", "p1"}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(*atomic_file::read_file(game_dir() / "config/c.cfg"), "c-v2");
    const packs::Instance after = *packs::load_instance("p1");
    // The mod is in the index as well but not in this map; only the config file is recorded here,
    // now with its new digest.
    EXPECT_EQ(after.pack_files,
              (std::map<std::string, std::string>{{"config/c.cfg", digest::sha1_hex("c-v2")}}));
    EXPECT_EQ(after.pack_revision, "r2");
    EXPECT_EQ(after.last_played, std::nullopt);  // the record starts over once the sync has succeeded
}

TEST_F(Installation, ReinstallDeletesThePlayersFilesAndInstallsAfresh) {
    publish(vendor_base());
    ASSERT_TRUE(call("install_pack", {{"packId", "p1"}}).ok);
    // Neither file is in the published index, so a sync would not bring them back: their absence
    // afterwards shows the game folder was emptied. A plain install keeps such a save.
    write_file(game_dir() / "saves/w/level.dat", "world");
    write_file(game_dir() / "config/c.cfg", "x");
    set_last_played("p1");

    auto reply = call("reinstall_pack", {{"packId", "p1"}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value["id"], "p1");
    EXPECT_EQ(reply.value["mc_version"], "1.7.10");
    EXPECT_FALSE(fs::exists(game_dir() / "saves"));
    EXPECT_FALSE(fs::exists(game_dir() / "config"));
    EXPECT_EQ(*atomic_file::read_file(game_dir() / "mods/a.jar"), "mod bytes");
    EXPECT_EQ(last_played(), std::nullopt);
    EXPECT_TRUE(events_named("instance_stopped").empty());  // no game was running
}

TEST_F(Installation, ReinstallAndDeleteRefuseBeforeTouchingAnything) {
    publish(vendor_base());
    ASSERT_TRUE(call("install_pack", {{"packId", "p1"}}).ok);
    write_file(game_dir() / "saves/w/level.dat", "world");
    set_last_played("p1");

    // Ids that would name the data folder or a folder beside it.
    for (const char* id : {"..", "../x", ".", "../instances/p1/", ""}) {
        // Both commands must refuse every id. "../instances/p1/" leads back to the installed
        // pack's own folder and is refused all the same, and for the empty id the answer simply
        // ends after the colon and space.
        for (const char* command : {"reinstall_pack", "delete_instance"}) {
            SCOPED_TRACE(std::string(command) + " " + id);
            auto reply = call(command, {{"packId", id}});
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.value, std::string("Identificador inválido: ") + id);
        }
    }
    {
        auto held = launch::try_pack_operation_permit();
        for (const char* command : {"reinstall_pack", "delete_instance"}) {
            auto reply = call(command, {{"packId", "p1"}});
            EXPECT_EQ(reply.value, kBusy);
        }
    }
    // Comes after the permit block, so the two kinds of refusal are provoked one at a time for the
    // same installed pack.
    const pid_t game = run_game("p1");
    ASSERT_GT(game, 1);
    auto reply = call("reinstall_pack", {{"packId", "p1"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Pare o modpack antes de reinstalar.");
    reply = call("delete_instance", {{"packId", "p1"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Pare o modpack antes de excluir.");

    // The refused commands must not have ended the game either; the save, the settings and the
    // last-played mark are then checked for the same reason.
    EXPECT_FALSE(test::process_gone(game));
    EXPECT_EQ(*atomic_file::read_file(game_dir() / "saves/w/level.dat"), "world");
    EXPECT_TRUE(fs::exists(config::settings_path()));
    EXPECT_EQ(last_played(), "p1");
    EXPECT_TRUE(launch::try_pack_operation_permit());
}

TEST_F(Installation, DeleteRemovesTheFolderOnceThenFindsNothing) {
    // The record is saved by hand and no catalogue is published: deleting needs neither an install
    // nor a catalogue entry.
    packs::Instance record;
    record.id = "p2";
    record.name = "Pack Dois";
    ASSERT_TRUE(packs::save_instance(record));
    write_file(game_dir("p2") / "saves/w/level.dat", "world");
    write_file(game_dir("p3") / "keep", "other pack");
    set_last_played("p2");

    auto reply = call("delete_instance", {{"packId", "p2"}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, true);
    EXPECT_FALSE(fs::exists(home_.data() / "instances/p2"));
    EXPECT_TRUE(fs::exists(game_dir("p3") / "keep"));
    EXPECT_EQ(last_played(), std::nullopt);

    // A last-played mark of another pack stays.
    set_last_played("p3");
    reply = call("delete_instance", {{"packId", "p2"}});
    ASSERT_TRUE(reply.ok);
    // Deleting a pack that is not there is a success that answers false, where the first call
    // answered true.
    EXPECT_EQ(reply.value, false);
    EXPECT_EQ(last_played(), "p3");
    // Covers both calls: with no game running, a deletion sends the windows no event at all.
    EXPECT_TRUE(shell_.events().empty());
}

TEST_F(Installation, RemovingARunningPackEndsItsGameFirst) {
    write_file(game_dir() / "saves/w/level.dat", "world");
    const pid_t game = run_game("p1");
    ASSERT_GT(game, 1);

    // Called directly because the delete command refuses while the game runs, and so would not
    // reach this path. The coroutine runs on the runtime's executor and the future lets the test
    // thread wait for it.
    auto removal = boost::asio::co_spawn(runtime::executor(),
                                         launch::remove_instance(platform::emit_to_windows(shell_), "p1"),
                                         boost::asio::use_future);
    // Asserted before get(), which would otherwise wait without limit if the removal hung.
    ASSERT_EQ(removal.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto removed = removal.get();
    ASSERT_TRUE(removed) << removed.error().render();

    EXPECT_TRUE(test::wait_until_gone(game));
    // No watcher was started for this game, so the entry's removal and the single event below are
    // the work of the removal itself. The event carries only the pack id, without an exit code.
    EXPECT_FALSE(game::is_instance_registered("p1"));
    EXPECT_FALSE(fs::exists(home_.data() / "instances/p1"));
    const auto stopped = events_named("instance_stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].payload, (Json{{"packId", "p1"}}));
}

}  // namespace
}  // namespace vtx
