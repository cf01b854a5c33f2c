// The play button through the dispatcher, in a whole loopback world: catalogue, pack host, game
// vendor, Java runtime API, agent publisher, the real session steps and the stand-in game.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "base/runtime.hpp"
#include "config/settings.hpp"
#include "game/instance_runtime.hpp"
#include "launch/discord_presence.hpp"
#include "launch/discord_worker.hpp"
#include "launch/game_process.hpp"
#include "launch/launch.hpp"
#include "launch/pack_operation_permit.hpp"
#include "packs/instance.hpp"
#include "packs/manifest_fetch.hpp"
#include "social/presence.hpp"
#include "support/eventually.hpp"
#include "support/fake_discord.hpp"
#include "support/launch_world.hpp"
#include "support/log_capture.hpp"
#include "sync/instance_sync.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDiscordApp = "123456789012345678";
constexpr const char* kConsoleWindow = "console-p1";

class Launch : public test::LaunchWorld {
  protected:
    void TearDown() override {
        // The registered bridge step comes back for the tests that follow in this process.
        if (replaced_bridge_step_)
            launch::set_pack_bridge_step(std::move(*replaced_bridge_step_));
        launch::set_java_discovery_for_tests({});
        launch::shutdown_discord_presence();
        launch::send_discord_command(launch::discord_command::Clear{kDiscordApp});
        // An EXPECT and not an ASSERT, so the base class's TearDown still runs when the worker is
        // not done within 60 s.
        EXPECT_TRUE(launch::wait_for_discord_worker(60s));
        LaunchWorld::TearDown();
    }

    // The pack's pack_settings.json: the defaults with `edit` applied.
    template <class Edit>
    void pack_settings(Edit edit) {
        // Starts from the defaults at each call, so a flag set by an earlier case does not carry
        // over to the next one.
        config::PackSettings settings;
        edit(settings);
        ASSERT_TRUE(settings.save(kPack));
    }
    // The shell's journal from entry `from` on.
    [[nodiscard]] std::vector<std::string> journal_from(std::size_t from) {
        // This is a copy, so the erase leaves the shell's journal whole. `from` must not exceed
        // its length; callers pass a size they read from the same journal earlier.
        auto entries = shell_.journal().entries();
        entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(from));
        return entries;
    }
    // Where the first entry holding `needle` stands; the list's size when none does.
    [[nodiscard]] static std::size_t position_of(const std::vector<std::string>& entries,
                                                 std::string_view needle) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const std::string& e) { return e.find(needle) != std::string::npos; });
        // A missing entry sorts behind those found: in a list of 5 it gives 5. Callers use `<
        // size()` for "present" and `== size()` for "absent".
        return static_cast<std::size_t>(it - entries.begin());
    }
    // The first time the console window was shown or made in `entries`.
    [[nodiscard]] static std::size_t console_opened(const std::vector<std::string>& entries) {
        // With create at 7 and show at 4 this gives 4. If neither is there, both are the list's
        // size and so is the result, which reads as "not opened".
        return std::min(position_of(entries, std::string(kConsoleWindow) + ".create"),
                        position_of(entries, std::string(kConsoleWindow) + ".show"));
    }
    // Ends the running game the way the watcher does not: the entry goes, the watcher says nothing.
    void end_game_quietly() {
        game::kill_all_instances();
        // The kill may return before the entry is gone, and a launch of a pack that still counts
        // as running is refused, so the next round has to wait for this.
        ASSERT_TRUE(test::eventually([] { return !game::is_instance_running(kPack); }));
    }

    // Compares the whole line, stream prefix included, so "launcher: x" is not found by asking for
    // "x".
    [[nodiscard]] bool console_has(std::string_view line) const {
        const auto lines = console();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // For lines whose end varies, such as the one with the PID. Gives the backlog's size when no
    // line starts with the prefix.
    [[nodiscard]] std::size_t console_index(std::string_view prefix) const {
        const auto lines = console();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].starts_with(prefix))
                return i;
        }
        return lines.size();
    }
    [[nodiscard]] std::size_t error_events() const {
        std::size_t n = 0;
        for (const auto& p : progress())
            n += p.stage == "error" ? 1 : 0;
        return n;
    }
    [[nodiscard]] std::string central_agent_url() const { return central_.url() + "/authlib-injector"; }

    // As a member it is destroyed after TearDown, so it is still there while TearDown waits for
    // the Discord worker.
    test::FakeDiscord discord_;
    // What a test put its own bridge step in place of.
    std::optional<launch::PackBridgeStep> replaced_bridge_step_;
};

// The value after a game argument in the stand-in's report.
std::string argument_after(const nlohmann::json& report, std::string_view flag) {
    const auto& args = report["args"];
    // Written as i + 1 < size so that an empty list does not wrap around as size() - 1 would. A
    // flag in last place has no value after it and gives the empty string.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == flag)
            return args[i + 1].get<std::string>();
    }
    return {};
}

TEST_F(Launch, PlaysAnInstalledPackAfterSyncingTheNewRevision) {
    publish(revision_b());
    // The game hangs after its two lines, so it is still running for the checks on the running
    // instance, the friends' activity and the refused second play.
    test::write_stand_in_script(game_dir(), {.stdout_lines = {"[Client thread/INFO]: Setting user: Ana"},
                                             .stderr_lines = {"aviso do jogo"},
                                             .hang = true});

    const auto answer = launch();
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json(true));
    EXPECT_TRUE(launch::try_pack_operation_permit().has_value()) << "the permit is free while the game runs";
    EXPECT_TRUE(game::is_instance_running(kPack));

    // Revision B brings one new file, hence "1 atualização(ões), 0 remoção(ões)" and "(1/1)". The
    // percentages belong to their stage and may fall between stages, as from 20 to 12. The whole
    // list is compared, so an added, lost or reordered event fails the test.
    const std::vector<events::Progress> expected = {
        {"checking_modpack", 0, "Consultando atualizações..."},
        {"syncing_modpack", 0, "Verificando atualizações do modpack..."},
        {"syncing_modpack", 3, "Nova versão detectada — sincronizando..."},
        {"syncing_modpack", 5, "Comparando arquivos locais..."},
        {"syncing_modpack", 7, "1 atualização(ões), 0 remoção(ões)"},
        {"syncing_modpack", 90, "Baixando config/b.cfg (1/1)"},
        {"syncing_modpack", 100, "Atualização concluída"},
        {"preparing_game", 0, "Preparando Minecraft..."},
        {"downloading_assets", 20, "Baixando assets que faltavam..."},
        {"downloading_libraries", 12, "Verificando Java 8 para o Minecraft..."},
        {"downloading_libraries", 20, "Verificando/Baixando libraries..."},
        {"launching", 50, "Iniciando Minecraft 1.7.10..."},
        {"launched", 100, "Jogo iniciado"},
    };
    EXPECT_EQ(progress(), expected);
    const auto events = shell_.events();
    const auto launched = std::find_if(events.begin(), events.end(), [](const test::Emitted& e) {
        return e.event == "install_progress" && e.payload["stage"] == "launched";
    });
    const auto started = std::find_if(events.begin(), events.end(),
                                      [](const test::Emitted& e) { return e.event == "instance_started"; });
    ASSERT_NE(started, events.end());
    // `launched` needs no check of its own: if that event were missing it would be the end
    // iterator, which is not less than `started`.
    EXPECT_LT(launched, started);
    EXPECT_EQ(started->payload, (Json{{"packId", kPack}}));

    // The backlog: the launcher's lines in order, then the game's own.
    EXPECT_TRUE(test::eventually([&] {
        return console_has("stdout: [Client thread/INFO]: Setting user: Ana") &&
               console_has("stderr: aviso do jogo");
    }));
    const std::size_t agent = console_index("launcher: authlib-injector -> " + central_agent_url());
    const std::size_t java = console_index("launcher: Java: ");
    const std::size_t jvm = console_index("launcher: JVM iniciada (PID=");
    const std::size_t done = console_index("launcher: Launch concluido com sucesso.");
    // The first line names the build's own version, the one the title bar shows.
    const auto version = call("get_app_version");
    ASSERT_TRUE(version.ok);
    EXPECT_EQ(console_index("launcher: Vantorix " + version.value.get<std::string>() +
                            " - iniciando \"Pack One\" (Minecraft 1.7.10)"),
              0u);
    EXPECT_LT(agent, java);
    EXPECT_LT(java, jvm);
    EXPECT_LT(jvm, done);
    // An absent line has the backlog's size as its index. The strict chain agent < java < jvm <
    // done, closed by this check, therefore proves that the four lines are present as well as in
    // order.
    EXPECT_LT(done, console().size());
    EXPECT_TRUE(console_has("launcher: Java: " + (home_.data() / "runtime/jre8/bin/java").string() +
                            " (bundled=true)"));

    // What the game was started with.
    const auto report = test::wait_for_stand_in_report(game_dir());
    ASSERT_TRUE(report);
    const std::string jar = (home_.data() / "bin/authlib-injector.jar").string();
    const auto& jvm_args = (*report)["jvmArgs"];
    ASSERT_FALSE(jvm_args.empty());
    // The command line's order: the agent, the pack's natives (they hold a ".so"), the heap bounds.
    ASSERT_GE(jvm_args.size(), 4u);
    EXPECT_EQ(jvm_args[0], "-javaagent:" + jar + "=" + central_agent_url());
    EXPECT_EQ(jvm_args[1], "-Djava.library.path=" + (game_dir() / "bin/natives").string());
    // The heap bounds are counted from the end because other arguments may stand between them and
    // the natives path. The size check above keeps these four positions from overlapping.
    EXPECT_EQ(jvm_args[jvm_args.size() - 2], "-Xms1024m");
    EXPECT_EQ(jvm_args[jvm_args.size() - 1], "-Xmx4608m");
    EXPECT_EQ(atomic_file::read_file(game_dir() / test::kAgentRecordFile).value_or(""), central_agent_url())
        << "the agent itself saw its argument";
    const auto session = central::load_session();
    // Three conditions in turn: the load worked, a session is stored, and it has its game part.
    // The lines below dereference all three.
    ASSERT_TRUE(session && *session && (*session)->yggdrasil);
    const auto& profile = (*session)->yggdrasil->profile;
    EXPECT_EQ(argument_after(*report, "--username"), profile["name"].get<std::string>());
    EXPECT_EQ(argument_after(*report, "--uuid"), profile["id"].get<std::string>());
    EXPECT_EQ(argument_after(*report, "--accessToken"), (*session)->yggdrasil->access_token);
    // Only the tail is compared: the pack's own jar comes ahead of minecraft.jar, and whatever
    // precedes them is left open.
    const std::string classpath = (*report)["classPath"].get<std::string>();
    const std::string tail =
        (game_dir() / "mods/modpack.jar").string() + ":" + (game_dir() / "bin/minecraft.jar").string();
    EXPECT_TRUE(classpath.ends_with(tail)) << classpath;

    // The record holds the new revision and the catalogue's version; the marks are set.
    const auto record = packs::load_instance(kPack);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pack_revision, "B");
    EXPECT_EQ(record->pack_version, "2.0.0");
    EXPECT_EQ(record->changelog, "Novidades da B.");
    EXPECT_TRUE(record->last_played);
    EXPECT_EQ(config::Settings::load()->last_played, kPack);
    EXPECT_TRUE(fs::exists(game_dir() / "config/b.cfg"));

    // The pack-update list heard of the synced record; friends hear of the game.
    EXPECT_GE(emitted("pack_updates_changed"), 1u);
    // Awaited because the activity may be set by a task that is still running when the launch has
    // answered.
    EXPECT_TRUE(test::eventually([] {
        return social::current_game_activity() ==
               social::GameActivity{.modpack_id = kPack, .modpack_name = kPackName};
    }));

    // A second play while it runs is refused by the launch's own check.
    const auto again = launch(true);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "Este modpack já está em execução.");
}

TEST_F(Launch, SkippingTheSyncAsksNeitherTheCatalogueNorTheIndex) {
    publish(revision_b());
    // Empties the request log, so that the check below sees only what this launch asks for.
    central_.clear_requests();
    test::write_stand_in_script(game_dir(), {.hang = true});
    const auto answer = launch(true);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_TRUE(central_.requests_to("/api/launcher/manifest").empty());
    EXPECT_EQ(host_.total_requests(), 0);
    for (const auto& p : progress())
        EXPECT_TRUE(p.stage != "checking_modpack" && p.stage != "syncing_modpack") << p.stage;
    // Revision B is published and would have been taken by a sync, so a record still at A shows
    // that none ran.
    EXPECT_EQ(packs::load_instance(kPack)->pack_revision, "A");
}

TEST_F(Launch, AFileMissingOnEveryAttemptEndsWithThePendingUpdateText) {
    test::PackRevision b = revision_b();
    publish(b);
    // Every download of the new file answers 404; when each came is kept.
    std::mutex asked_mutex;
    std::vector<std::chrono::steady_clock::time_point> asked;
    // The handler runs on the server's side and captures two locals by reference. They outlive its
    // calls because launch() returns only after the last attempt, and the mutex orders its writes
    // with the reads below.
    host_.server().on("GET", "/p1/files/config/b.cfg", [&](const test::TestRequest&) {
        std::lock_guard lock(asked_mutex);
        asked.push_back(std::chrono::steady_clock::now());
        test::TestResponse r;
        r.status = 404;
        return r;
    });
    const auto answer = launch();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, std::string(sync::kPackUpdatePendingText));
    std::vector<std::string> retries;
    for (const auto& p : progress()) {
        if (p.message.starts_with("Tentando atualizar novamente"))
            retries.push_back(p.message);
    }
    // Two texts for three attempts: the first attempt is not a retry and announces nothing.
    EXPECT_EQ(retries, (std::vector<std::string>{"Tentando atualizar novamente (1/2)...",
                                                 "Tentando atualizar novamente (2/2)..."}));
    EXPECT_TRUE(console().empty()) << "no console before the preparation";
    // This failure comes back as the answer alone, without an "error" progress event.
    EXPECT_EQ(error_events(), 0u);

    // Three attempts, each retry after the pause (2 s, shortened by the tests' time scale) and a
    // fresh look at the index.
    EXPECT_EQ(host_.requests("p1/index.json"), 3);
    std::lock_guard lock(asked_mutex);
    ASSERT_EQ(asked.size(), 3u);
    // Starts at 1 so that each request is measured against the one before: asked[1] - asked[0] is
    // the first retry's pause. Only the lower bound is checked, since a busy machine may stretch
    // the gap.
    for (std::size_t i = 1; i < asked.size(); ++i)
        EXPECT_GE(asked[i] - asked[i - 1], runtime::scaled(2s)) << "retry " << i;
}

TEST_F(Launch, AFailedStartSendsOneErrorEvent) {
    // The setter returns the step it replaces. Keeping it in the fixture lets TearDown put it back
    // even if an assertion ends this test early.
    replaced_bridge_step_ =
        launch::set_pack_bridge_step([](const std::string&) -> Result<void> { return fail("ponte recusada"); });
    const auto answer = launch(true);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "ponte recusada");
    // A refusal by the bridge step is reported as a progress event as well as on the console. The
    // session, agent and Java failures in the next test leave this count at 0.
    EXPECT_EQ(error_events(), 1u);
    EXPECT_EQ(progress().back(), (events::Progress{"error", 0, "ponte recusada"}));
    EXPECT_TRUE(console_has("launcher: ERRO: ponte recusada"));
    EXPECT_EQ(emitted("instance_started"), 0u);
    EXPECT_FALSE(game::is_instance_running(kPack));
}

TEST_F(Launch, SessionAgentAndJavaFailuresEndWithTheirConsoleLine) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;  // the answer begins with it
    };
    // The order matters because the end of the loop repairs only the session and the publisher.
    // The Java faults stay in place for the last case, which fails on its version before Java is
    // looked for. The changed version in the record is not put back either, so that case has to be
    // last.
    const std::vector<Case> cases = {
        {"signed out", [] { ASSERT_TRUE(central::clear_session()); }, "Faca login antes de jogar."},
        {"game session refused", [this] { central_.revoke_game_tokens(); },
         "Sessao Minecraft expirada. Saia e entre novamente. ("},
        {"publisher down, no jar",
         [this] {
             // The answer speaks of a missing jar, so this outage needs the jar to be absent too;
             // the end of each round deletes it.
             publisher_.on("GET", "/artifact/latest.json", [](const test::TestRequest&) {
                 test::TestResponse r;
                 r.status = 503;
                 return r;
             });
         },
         "authlib-injector: Nao foi possivel baixar authlib-injector (meta indisponivel e JAR ausente)"},
        {"no Java",
         [this] {
             // Three sources have to be closed for "no Java": the download fails, the managed
             // runtime is deleted, and discovery finds no candidates. With one of them left open
             // the launch could still get a Java.
             runtime_api_.answer_assets({.status = 503});
             fs::remove_all(home_.data() / "runtime/jre8");
             launch::set_java_discovery_for_tests([] { return std::vector<game::JavaCandidate>{}; });
         },
         "Nenhum Java compativel encontrado para MC 1.7.10. Instale Java 8 (MC legado) ou aponte o caminho "
         "em "
         "Configuracoes."},
        {"a game version that is no plain name",
         [this] {
             // Were it joined to the bin folder, it would name the pack's own files one level up.
             auto record = *packs::load_instance(kPack);
             record.mc_version = "../bin/1.7.10";
             ASSERT_TRUE(packs::save_instance(record));
         },
         "Ler ../bin/1.7.10: Identificador inválido: ../bin/1.7.10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto answer = launch(true);
        ASSERT_FALSE(answer.ok);
        const std::string text = answer.value.get<std::string>();
        // Compared as a beginning because some texts go on with a cause that varies, like the one
        // that ends in an open parenthesis.
        EXPECT_TRUE(text.starts_with(c.text)) << text;
        const auto lines = console();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with("launcher: ERRO: ")) << lines.back();
        EXPECT_EQ(error_events(), 0u);
        EXPECT_EQ(emitted("instance_started"), 0u);
        // A failed launch must give the permit back. The one taken here is a temporary that ends
        // with the statement, so it does not stand in the way of the next case.
        EXPECT_TRUE(launch::try_pack_operation_permit().has_value());
        // Back to a world where the next case's own fault is the only one.
        sign_in();
        // Registered for the same path as the 503 of the publisher case, so that the metadata
        // again names a jar to download.
        publisher_.on("GET", "/artifact/latest.json", [this](const test::TestRequest&) {
            nlohmann::json meta = {{"download_url", publisher_.url("/download/authlib-injector.jar")}};
            return test::TestResponse::json(meta.dump());
        });
        (void)fs::remove(home_.data() / "bin/authlib-injector.jar");
    }
}

TEST_F(Launch, ManagedJavaAndAgentFailuresShowTheirStepAloneAndLogTheCause) {
    constexpr std::string_view kTargets[] = {launch::kLaunchCommandLog};
    test::LogCapture log{kTargets};
    const std::string target = std::string(launch::kLaunchCommandLog) + " ";
    const std::string jre = test::make_archive(test::ArchiveKind::tar_gz, test::stub_jre_items());
    const std::string archive_path = "/archive/OpenJDK8U-jre_x64_linux_hotspot_8u392b08.tar.gz";
    // The response is captured by value, so a handler stays valid after its argument is gone and
    // gives the same answer on each request.
    const auto answer_with = [](test::TestResponse r) { return [r](const test::TestRequest&) { return r; }; };
    test::TestResponse hang_up;
    hang_up.hang_up = true;
    // Announces 120,000 bytes, sends 60,000 and closes. The client then sees a body that breaks
    // off halfway, and not a complete short file.
    test::TestResponse cut = test::TestResponse::text(std::string(60'000, 'j'));
    cut.content_length = 120'000;
    cut.close = true;

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string step;       // what the player is shown
        std::string log_entry;  // the warning with the cause; its start when it ends in "*"
        bool managed_java;      // the managed Java's step (a warning) or the agent's (the launch ends)
    };
    // In the first three rows the player is only warned and the game starts; in the last two the
    // launch ends. The `step` text leaves out the cause, such as "HTTP 404", which is expected in
    // the log alone.
    const std::vector<Case> cases = {
        {"runtime API answers 500", [&] { runtime_api_.answer_assets({.status = 500}); }, "Adoptium API HTTP",
         "JRE8 gerenciado: Adoptium API HTTP: HTTP 500", true},
        {"runtime archive missing",
         [&] {
             runtime_api_.server().on("GET", archive_path, answer_with(test::TestResponse::text("", 404)));
         },
         "HTTP JRE8", "JRE8 gerenciado: HTTP JRE8: HTTP 404", true},
        {"runtime archive host hangs up",
         [&] { runtime_api_.server().on("GET", archive_path, answer_with(hang_up)); }, "download JRE8",
         "JRE8 gerenciado: download JRE8: *", true},
        {"agent jar missing",
         [&] {
             publisher_.on("GET", "/download/authlib-injector.jar",
                           answer_with(test::TestResponse::text("", 404)));
         },
         "HTTP authlib-injector", "authlib-injector: HTTP authlib-injector: HTTP 404", false},
        {"agent jar broken off",
         [&] { publisher_.on("GET", "/download/authlib-injector.jar", answer_with(cut)); },
         "ler bytes authlib-injector", "authlib-injector: ler bytes authlib-injector: *", false},
    };
    test::write_stand_in_script(game_dir(), {.hang = true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runtime and jar are deleted in each round, since a copy left by an earlier round could
        // spare the launch the download that is meant to fail.
        fs::remove_all(home_.data() / "runtime/jre8");
        (void)fs::remove(home_.data() / "bin/authlib-injector.jar");
        // The good archive is served first and the case's fault is laid over it by arrange(); the
        // other order could cover the fault.
        runtime_api_.serve_archive(jre);
        c.arrange();
        // The capture spans all rounds. This count marks where the current round begins, so a
        // warning from an earlier case cannot satisfy the search below.
        const std::size_t logged = log.lines().size();

        const auto answer = launch(true);
        const std::string warning = "launcher: Aviso: nao foi possivel instalar Java 8 gerenciado (" +
                                    c.step + "). Se o jogo falhar no login, instale Temurin 8.";
        if (c.managed_java) {
            ASSERT_TRUE(answer.ok) << answer.value.dump();
            EXPECT_TRUE(console_has(warning));
            // The game was started with a script that hangs, so it has to be ended here or the
            // next case's launch would be refused as already running.
            end_game_quietly();
        } else {
            ASSERT_FALSE(answer.ok);
            // The answer carries the "authlib-injector: " prefix, while the console line below
            // shows the step without it.
            EXPECT_EQ(answer.value, "authlib-injector: " + c.step);
            ASSERT_FALSE(console().empty());
            EXPECT_EQ(console().back(), "launcher: ERRO: " + c.step);
        }

        auto lines = log.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(logged));
        // "JRE8 gerenciado: download JRE8: *" means a prefix match: the star is cut off and the
        // rest must begin the line. Entries without a star must equal the whole line.
        const bool prefix = c.log_entry.ends_with('*');
        const std::string entry =
            target + (prefix ? c.log_entry.substr(0, c.log_entry.size() - 1) : c.log_entry);
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            // The length check asks for some text after the prefix: a line that stops at "download
            // JRE8: " names no cause and does not count.
            return prefix ? line.starts_with(entry) && line.size() > entry.size() : line == entry;
        });
        EXPECT_TRUE(found != lines.end()) << ::testing::PrintToString(lines);
    }
}

TEST_F(Launch, ASettingsChangeDuringTheLaunchStays) {
    // The runtime API is asked after the settings were read: the player changes the nick meanwhile.
    runtime_api_.server().on("GET", std::string(test::FakeRuntimeApi::kAssetsPath),
                             [](const test::TestRequest&) {
                                 // Runs inside the request handler, so the change is on disk
                                 // before the launch gets its answer and goes on.
                                 auto settings = config::Settings::load();
                                 settings->nick = "Outro";
                                 (void)settings->save();
                                 test::TestResponse r;
                                 // The failed download does not stop the launch, which goes on to
                                 // the point where last_played is written.
                                 r.status = 503;
                                 return r;
                             });
    test::write_stand_in_script(game_dir(), {.hang = true});
    const auto answer = launch(true);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    const auto settings = config::Settings::load();
    ASSERT_TRUE(settings);
    // Together with the next check this shows that the launch writes last_played into the settings
    // as they stand on disk. Saving the copy it read earlier would bring the old nick back.
    EXPECT_EQ(settings->nick, "Outro");
    EXPECT_EQ(settings->last_played, kPack);
}

TEST_F(Launch, AFailureOpensTheConsoleOnlyWhenThePackAsksForIt) {
    for (const bool on_error : {false, true}) {
        SCOPED_TRACE(on_error ? "show_console_on_error" : "no console on error");
        pack_settings([&](config::PackSettings& s) { s.show_console_on_error = on_error; });
        // Signing out is the fault in both rounds, so the loop signs in again at its end.
        ASSERT_TRUE(central::clear_session());
        // Taken just before the launch, so that a window opened in the previous round is not
        // counted in this one.
        const std::size_t mark = shell_.journal().entries().size();
        const auto answer = launch(true);
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "Faca login antes de jogar.");
        const auto journal = journal_from(mark);
        const std::size_t error_line = position_of(journal, "ERRO: Faca login antes de jogar.");
        // Has to be an ASSERT: if the error line were missing, its position would be the journal's
        // size and the comparisons below would say nothing about order.
        ASSERT_LT(error_line, journal.size());
        if (on_error) {
            // A window that was not opened would pass this too, as its position is then the
            // journal's size; the next check rules that out.
            EXPECT_GT(console_opened(journal), error_line) << "opened by the error, not before it";
            EXPECT_LT(console_opened(journal), journal.size());
        } else {
            EXPECT_EQ(console_opened(journal), journal.size());
        }
        sign_in();
    }
}

TEST_F(Launch, TheConsoleWindowOpensAtTheStartAndClosesAfterTheSuccessLineAsThePackAsks) {
    struct Case {
        bool show_console;
        bool auto_close_console;
        bool opened;
        bool closed;
    };
    const std::vector<Case> cases = {
        {.show_console = true, .auto_close_console = true, .opened = true, .closed = true},
        {.show_console = true, .auto_close_console = false, .opened = true, .closed = false},
        {.show_console = false, .auto_close_console = false, .opened = false, .closed = false},
    };
    // The game keeps running, so a closed console can only come from the launch's success and not
    // from the game's end.
    test::write_stand_in_script(game_dir(), {.hang = true});
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "show_console=" << c.show_console << " auto_close_console=" << c.auto_close_console);
        pack_settings([&](config::PackSettings& s) {
            s.show_console = c.show_console;
            s.auto_close_console = c.auto_close_console;
        });
        const std::size_t mark = shell_.journal().entries().size();
        const auto answer = launch(true);
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        const auto journal = journal_from(mark);
        const std::size_t first_line = position_of(journal, "iniciando \"Pack One\"");
        const std::size_t done = position_of(journal, "Launch concluido com sucesso.");
        const std::size_t closed = position_of(journal, std::string(kConsoleWindow) + ".close");
        ASSERT_LT(done, journal.size());
        // The comparison itself is the "opened" answer. With 40 entries, the first line at 5 and
        // no window, 40 < 5 is false and matches opened = false; a window at 3 gives true.
        EXPECT_EQ(console_opened(journal) < first_line, c.opened) << "opened before the first line";
        EXPECT_EQ(closed < journal.size(), c.closed);
        // The order is checked only where a close is expected; without one, `closed` is the
        // journal's size and would lie behind `done` anyway.
        if (c.closed) {
            EXPECT_GT(closed, done);
        }
        end_game_quietly();
    }
}

TEST_F(Launch, TheMainWindowHidesForTheGameAndComesBackWhenItEndsWell) {
    // With quit_after_game_stop the launcher ends with the game instead of showing itself again.
    test::write_stand_in_script(game_dir(), {.stdout_lines = {"pronto"}, .exit_code = 0});
    // The round that stays open has to come first: it expects no exit code, and the quit round
    // leaves one on the shell.
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit_after_game_stop" : "back after the game");
        pack_settings([&](config::PackSettings& s) {
            s.close_after_launch = true;
            s.quit_after_game_stop = quit;
        });
        const std::size_t mark = shell_.journal().entries().size();
        // Counted before the launch because the game is short and may have stopped by the time
        // launch() answers; a count taken afterwards would already hold this stop.
        const std::size_t stops = emitted("instance_stopped");
        const auto answer = launch(true);
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        ASSERT_TRUE(test::eventually([&] { return emitted("instance_stopped") == stops + 1; }));
        // The stop event and the registry entry are awaited separately. Only when both are settled
        // is the journal read and the next round free to launch.
        ASSERT_TRUE(test::eventually([] { return !game::is_instance_registered(kPack); }));
        const auto journal = journal_from(mark);
        const std::size_t hidden = position_of(journal, "main.hide");
        // The raw string matches the event as JSON text in the journal, so it finds the "launched"
        // stage and not another line with that word.
        const std::size_t launched = position_of(journal, R"("stage":"launched")");
        const std::size_t shown = position_of(journal, "main.show");
        const std::size_t stopped = position_of(journal, "emit instance_stopped");
        EXPECT_LT(hidden, launched) << "hidden before the launch reports the game started";
        EXPECT_LT(stopped, journal.size());
        if (quit) {
            // Compares an optional with 0, so an exit code that was not set fails here; code 0 and
            // no code are different results.
            EXPECT_EQ(shell_.exit_code(), 0);
            EXPECT_EQ(shown, journal.size());
            EXPECT_FALSE(shell_.main().visible);
        } else {
            EXPECT_FALSE(shell_.exit_code());
            EXPECT_LT(hidden, shown);
            // The window is back before the stop event goes out, so a listener to that event finds
            // it visible already.
            EXPECT_LT(shown, stopped);
            EXPECT_TRUE(shell_.main().visible);
            EXPECT_TRUE(shell_.main().focused);
        }
    }
}

TEST_F(Launch, TheGameIsReportedToFriendsAndDiscordUntilItEnds) {
    struct Case {
        const char* name;
        bool friends_down;
    };
    const std::vector<Case> cases = {{"friends reachable", false}, {"friends unreachable", true}};
    // Started once for both rounds, so Discord's list of states grows across them.
    launch::start_discord_presence({.enabled = true, .application_id = kDiscordApp, .large_image = ""});
    test::write_stand_in_script(game_dir(), {.hang = true});
    const json::Value playing = {
        {"activity", {{"modpack_id", kPack}, {"modpack_name", kPackName}, {"type", "playing"}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        central_.clear_requests();
        // Set only in the second and last round, so the fault need not be taken back for another
        // one.
        if (c.friends_down)
            central_.set_fault("/api/friends/presence", {.status = 503});
        // Later the list must be longer than this, so that the text awaited below comes from this
        // launch and not from the round before.
        const std::size_t states_before = discord_.activity_states().size();
        const auto answer = launch(true);
        ASSERT_TRUE(answer.ok) << answer.value.dump();

        // The task's report names the pack; Discord shows it, also when friends could not be told.
        ASSERT_TRUE(test::eventually([&] {
            // Read once per try, so that the length and the last state come from the same moment.
            const auto states = discord_.activity_states();
            return states.size() > states_before && states.back() == "Jogando Pack One";
        }));
        const auto reports = central_.requests_to("/api/friends/presence");
        ASSERT_FALSE(reports.empty());
        // A body that does not parse becomes an empty JSON value, which differs from `playing`, so
        // it fails the comparison and does not throw.
        EXPECT_EQ(json::parse(reports.front().body).value_or(json::Value()), playing);

        // The game ends by itself (killed outside the launcher): Discord goes back to the idle text.
        const auto pid = game::registered_instance_pid(kPack);
        ASSERT_TRUE(pid);
        // The signal goes straight to the process and not through the launcher's own stop call, so
        // the launcher has to notice the end by watching.
        ASSERT_EQ(::kill(*pid, SIGKILL), 0);
        EXPECT_TRUE(test::eventually([&] { return discord_.activity_states().back() == "No launcher"; }));
        ASSERT_TRUE(test::eventually([] { return !game::is_instance_registered(kPack); }));
        EXPECT_FALSE(social::current_game_activity());
        if (!c.friends_down) {
            const auto all = central_.requests_to("/api/friends/presence");
            // One report when the game starts and one when it ends, with nothing in between. The
            // count leaves out earlier rounds because the log is emptied at the top of the loop.
            ASSERT_EQ(all.size(), 2u);
            EXPECT_EQ(json::parse(all.back().body).value_or(json::Value()),
                      (json::Value{{"clear_activity", true}}));
        }
    }
}

TEST_F(Launch, AGameThatEndsWhileFriendsAreBeingToldLeavesDiscordIdle) {
    constexpr std::string_view kTargets[] = {launch::kLaunchCommandLog};
    test::LogCapture log{kTargets};
    launch::start_discord_presence({.enabled = true, .application_id = kDiscordApp, .large_image = ""});
    // The activity's report is held in flight until the game has ended and the watcher is done; then
    // it fails, and Discord is told only what is still true.
    auto holds = std::make_shared<std::atomic<int>>(0);
    central_.set_fault("/api/friends/presence",
                       {.status = 503, .hold = [this, holds] {
                            // fetch_add gives the value before the addition: the first request
                            // sees 0 and waits for the game to stop, the next sees 1 and passes at
                            // once. Only the activity's own report is delayed that way.
                            if (holds->fetch_add(1) == 0)
                                (void)test::eventually([&] { return emitted("instance_stopped") == 1; });
                        }});
    test::write_stand_in_script(game_dir(), {.hang = true});
    const auto answer = launch(true);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // The game may be killed only once the report is in flight. An earlier kill could end it
    // before the report is made, and the race would not take place.
    ASSERT_TRUE(test::eventually([&] { return holds->load() >= 1; }));
    const auto pid = game::registered_instance_pid(kPack);
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);

    // This warning marks the moment when the held report has failed, which is when the decision
    // about Discord is due.
    ASSERT_TRUE(test::eventually([&] { return log.has("Falha ao reportar atividade de jogo: "); }));
    ASSERT_TRUE(launch::wait_for_discord_worker(60s));
    // Worker and fake have to be quiet before the states are read. Otherwise the zero count below
    // could simply mean that "Jogando Pack One" had not arrived yet.
    ASSERT_TRUE(discord_.settle());
    const auto states = discord_.activity_states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "No launcher");
    EXPECT_EQ(std::count(states.begin(), states.end(), "Jogando Pack One"), 0);
    EXPECT_FALSE(social::current_game_activity());
}

TEST_F(Launch, ACatalogueThatCannotBeFetchedEndsTheLaunchWithoutFallingBack) {
    // A cached catalogue that would point the pack at a newer revision is not consulted.
    publish(revision_b());
    // The cached entry says 9.9.9, unlike the record's 1.0.0, and its index leads to the published
    // revision B. A launch that used the cache would therefore show in the record or in the host's
    // requests.
    Json cached = test::FakeCentral::default_manifest();
    cached["packs"] = Json::array(
        {{{"id", kPack}, {"name", kPackName}, {"version", "9.9.9"}, {"index_url", index_link()}}});
    const std::string cached_text = cached.dump();
    ASSERT_TRUE(atomic_file::write_atomic(packs::manifest_cache_path(), cached_text));
    central_.set_manifest_status(503);

    const auto answer = launch();
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("Não foi possível verificar atualizações: "))
        << answer.value.dump();
    // The whole list: the launch stops at the catalogue, so neither a sync stage nor an "error"
    // event follows the first one.
    EXPECT_EQ(progress(),
              (std::vector<events::Progress>{{"checking_modpack", 0, "Consultando atualizações..."}}));
    EXPECT_EQ(host_.total_requests(), 0) << "no index asked for";
    EXPECT_TRUE(console().empty());
    EXPECT_EQ(console_opened(shell_.journal().entries()), shell_.journal().entries().size());
    // Compared with the exact text written above: a failed fetch must leave the cached catalogue
    // untouched.
    EXPECT_EQ(atomic_file::read_file(packs::manifest_cache_path()).value_or(""), cached_text);
    const auto record = packs::load_instance(kPack);
    EXPECT_EQ(record->pack_revision, "A");
    EXPECT_EQ(record->pack_version, "1.0.0");
    EXPECT_TRUE(launch::try_pack_operation_permit().has_value());
}

TEST_F(Launch, APackMissingFromTheCatalogueSyncsFromItsOwnAddressAndKeepsItsVersion) {
    publish(revision_b());
    // Set after publish(), so the catalogue no longer lists the pack while the pack host goes on
    // serving revision B.
    central_.set_manifest(test::FakeCentral::default_manifest());
    test::write_stand_in_script(game_dir(), {.hang = true});
    const auto answer = launch();
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    const auto record = packs::load_instance(kPack);
    EXPECT_EQ(record->pack_revision, "B");
    // The revision comes from the pack's index, but version and changelog come from the catalogue.
    // Without an entry there the version stays at 1.0.0 and the changelog stays empty, although
    // the files are now those of B.
    EXPECT_EQ(record->pack_version, "1.0.0");
    EXPECT_TRUE(record->changelog.empty());
}

}  // namespace
}  // namespace vtx
