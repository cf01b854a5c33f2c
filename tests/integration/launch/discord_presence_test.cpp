// The Discord Rich Presence against a fake Discord socket: the worker's handshake and activities, how
// it judges Discord's answers, the presence state's transitions, the catalogue and cache settings, the
// refresh re-send and the clear at shutdown.
#include "launch/discord_presence.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "base/runtime.hpp"
#include "launch/discord_worker.hpp"
#include "support/eventually.hpp"
#include "support/fake_discord.hpp"
#include "support/log_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"
#include "support/time_scale.hpp"

namespace vtx {
namespace {

using namespace std::chrono_literals;
using launch::ManifestDiscordPresence;
using launch::PresenceSnapshot;
using test::FakeDiscord;
using Value = json::Value;

// Drives the presence functions against a fake Discord and checks the frames it receives, the log,
// the cache file and the two snapshots. A call changes the presence state and, when something new
// must be shown, hands a command to a background worker that connects, shakes hands and sends the
// activity. Results are therefore read after `drain` or a bounded wait. The state and the worker
// belong to the process and outlive each test, so the fixture turns the presence off at the end.
// Two tests run in child processes because they depend on shortened periods.
constexpr std::string_view kTargets[] = {launch::kDiscordTarget};
// Both ids have 18 digits, inside the accepted range of 17 to 20, so tests about other matters are
// not stopped by the format check.
const std::string kId = "123456789012345678";
const std::string kOtherId = "876543210987654321";

// An empty image is valid: the activity then carries the picture "vantorix", as the first test's
// payload shows.
ManifestDiscordPresence on(std::string id = kId, std::string image = "") {
    return {.enabled = true, .application_id = std::move(id), .large_image = std::move(image)};
}

class DiscordPresence : public ::testing::Test {
  protected:
    // Done once before the first test of the suite, because the time scale is read once per
    // process and later changes would have no effect.
    static void SetUpTestSuite() { test::shorten_periods(); }
    void SetUp() override {
        ASSERT_TRUE(atomic_file::create_dirs(home_.data()));
        // The worker may still be busy with a command from an earlier test. Waiting here keeps its
        // frames and log lines out of this one.
        drain();
    }
    // Presence off, and no connection left open to a fake that goes with the test.
    void TearDown() override {
        // The shutdown sends nothing when the presence is already off, as it is at the end of
        // several tests. The explicit Clear therefore goes straight to the worker, and the drain
        // waits until it has been handled.
        launch::shutdown_discord_presence();
        launch::send_discord_command(launch::discord_command::Clear{kId});
        drain();
    }

    // Every command handed over so far has been handled by the worker, and what it wrote by the fake.
    void drain() {
        // The worker is waited for first, since until it is done it may still write. Asking the
        // fake first could find it at rest just before another frame arrives.
        ASSERT_TRUE(launch::wait_for_discord_worker(60s));
        ASSERT_TRUE(discord_.settle());
    }

    std::vector<std::string> states_after_drain() {
        drain();
        return discord_.activity_states();
    }
    // Clears count as states too, listed as "null". The comparison accepts more than n because
    // further commands may already have been handled when the list is read.
    bool eventually_states(std::size_t n) {
        return test::eventually([&] { return discord_.activity_states().size() >= n; });
    }
    std::string cache_text() const {
        // The placeholder stands for a file that cannot be read, so a missing cache can be
        // compared like any text.
        return atomic_file::read_file(home_.data() / "discord_presence.json").value_or("<none>");
    }

    test::TempHome home_;
    FakeDiscord discord_;
    test::LogCapture log_{kTargets};
};

// Runs `body` in a fresh child process, whose periods are surely the shortened ones: the time scale is
// read once per process, and an earlier test of this one may already have read it unscaled.
template <class Body>
void in_fresh_process(Body body) {
    // In this style the child starts the test program anew and runs the chosen test from its
    // beginning, so the fixture is set up again there and no earlier test has touched the time
    // scale.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failures in the child are unknown to the parent, so they are turned into exit code 1.
    // `_Exit` skips destructors and stream flushing, hence the explicit flush that saves the
    // failure texts.
    EXPECT_EXIT(
        {
            body();
            std::fflush(stderr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

using DiscordPresenceDeathTest = DiscordPresence;

TEST_F(DiscordPresence, HandshakeThenPlayingAndIdleActivitiesWithPidAndNonce) {
    launch::start_discord_presence(on());
    launch::set_discord_playing("  Gravemire ");
    launch::clear_discord_activity();
    ASSERT_TRUE(eventually_states(3));

    const auto frames = discord_.frames();
    // Four frames are the least to expect: one handshake and the three activities for the start,
    // the game and the return to idle. The loop below reads indexes 1 to 3.
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].opcode, 0u);
    EXPECT_EQ(frames[0].payload, (Value{{"v", 1}, {"client_id", kId}}));
    const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::vector<std::string> nonces;
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(frames[i].opcode, 1u);
        EXPECT_EQ(frames[i].connection, 1u);  // one connection, one handshake
        const Value& p = frames[i].payload;
        EXPECT_TRUE(json::to_compact(p).starts_with(R"({"cmd":"SET_ACTIVITY","args":{"pid":)")) << p;
        EXPECT_EQ(p["args"]["pid"], static_cast<std::int64_t>(::getpid()));
        const std::string nonce = p["nonce"];
        EXPECT_TRUE(std::regex_match(nonce, uuid_v4)) << nonce;
        nonces.push_back(nonce);
    }
    EXPECT_NE(nonces[0], nonces[1]);
    const Value playing = {{"name", "Vantorix"},
                           {"state", "Jogando Gravemire"},
                           {"details", "Vantorix"},
                           {"assets", {{"large_image", "vantorix"}, {"large_text", "Vantorix"}}},
                           {"type", 0}};
    // The compact texts are compared, not the values, so the order of the members is checked as
    // well. The name was given with spaces around it and must arrive trimmed.
    EXPECT_EQ(json::to_compact(frames[2].payload["args"]["activity"]), json::to_compact(playing));
    EXPECT_EQ(discord_.activity_states(),
              (std::vector<std::string>{"No launcher", "Jogando Gravemire", "No launcher"}));
    // An activity can reach the fake before the worker has finished with the answer. The log line
    // and the last applied snapshot are read once the worker is done.
    drain();
    EXPECT_TRUE(log_.has("Discord Rich Presence: ativo — Jogando Gravemire (app_id=123456789012345678)"));
    // The last activity was the idle one, so the recorded snapshot has an empty game name and is
    // not playing.
    EXPECT_EQ(launch::discord_last_applied(), (PresenceSnapshot{kId, "vantorix", "", false}));
}

TEST_F(DiscordPresence, RepeatsAndNoOpsHandNothingToTheWorker) {
    launch::clear_discord_activity();          // off: nothing
    launch::set_discord_playing("Forgotten");  // a launch while off is not remembered
    launch::shutdown_discord_presence();       // off: nothing
    EXPECT_EQ(states_after_drain().size(), 0u);

    launch::start_discord_presence(on());
    ASSERT_TRUE(eventually_states(1));
    EXPECT_EQ(discord_.activity_states()[0], "No launcher");
    // The file is removed so that its return proves the second start wrote it. The activity list
    // further down shows that the same start sent nothing.
    std::filesystem::remove(home_.data() / "discord_presence.json");
    launch::start_discord_presence(on());  // same settings: the cache is rewritten, nothing sent
    EXPECT_NE(cache_text(), "<none>");
    launch::clear_discord_activity();    // idle: nothing
    launch::set_discord_playing("   ");  // blank: nothing
    launch::set_discord_playing("Gravemire");
    launch::set_discord_playing("Gravemire");  // same name while playing: sent once
    EXPECT_EQ(states_after_drain(), (std::vector<std::string>{"No launcher", "Jogando Gravemire"}));

    // A push equal to the applied activity is dropped; after a clear nothing is recorded, so it goes.
    launch::push_discord_update(*launch::discord_presence_snapshot());
    EXPECT_EQ(states_after_drain().size(), 2u);
    launch::shutdown_discord_presence();
    launch::shutdown_discord_presence();  // the second call sends nothing
    drain();
    EXPECT_EQ(discord_.activity_states().back(), "null");
    EXPECT_EQ(launch::discord_last_applied(), std::nullopt);
    // The presence is off at this point, yet the push goes through: it hands its snapshot to the
    // worker, which compares it with the last applied activity and finds none.
    launch::push_discord_update(PresenceSnapshot{kId, "vantorix", "Gravemire", true});
    EXPECT_EQ(states_after_drain(),
              (std::vector<std::string>{"No launcher", "Jogando Gravemire", "null", "Jogando Gravemire"}));
}

TEST_F(DiscordPresence, NewSettingsKeepTheGameAndTurningOffClearsWithTheOldId) {
    launch::start_discord_presence(on());
    launch::set_discord_playing("Gravemire");
    launch::start_discord_presence(on(kId, " cover "));  // the image alone changes: the game is kept
    // The three states are idle, the game, and the game again with the new picture. Since the
    // image is part of the comparison, a change to it alone is enough to send, and " cover "
    // arrives trimmed.
    ASSERT_TRUE(eventually_states(3));
    drain();
    EXPECT_EQ(discord_.frames().back().payload["args"]["activity"]["assets"]["large_image"], "cover");
    EXPECT_EQ(discord_.activity_states().back(), "Jogando Gravemire");

    // Another id: the old pipe is closed without a clear and a new handshake is made.
    launch::start_discord_presence(on(kOtherId, "cover"));
    ASSERT_TRUE(eventually_states(4));
    drain();
    const auto frames = discord_.frames();
    // A handshake names one application id, so a new id needs a second connection. Its handshake
    // is the frame before the last, followed by the game's activity.
    EXPECT_EQ(frames.back().connection, 2u);
    EXPECT_EQ(frames[frames.size() - 2].payload, (Value{{"v", 1}, {"client_id", kOtherId}}));
    EXPECT_EQ(discord_.activity_states().back(), "Jogando Gravemire");

    // Switched off with a valid id: the cache keeps the settings, the old id's activity is cleared.
    launch::start_discord_presence({.enabled = false, .application_id = kId, .large_image = ""});
    drain();
    EXPECT_EQ(cache_text(),
              "{\n  \"enabled\": false,\n  \"application_id\": \"123456789012345678\",\n"
              "  \"large_image\": \"\"\n}");
    EXPECT_EQ(launch::discord_presence_snapshot(), std::nullopt);
    EXPECT_EQ(discord_.activity_states().back(), "null");
    // Turning off sends two frames: the activity set to null, then a closing frame with opcode 2
    // and an empty object.
    EXPECT_EQ(discord_.frames().back().opcode, 2u);
    EXPECT_EQ(discord_.frames().back().payload, Value::object());
    EXPECT_TRUE(log_.has("Discord Rich Presence desligado"));
    EXPECT_TRUE(log_.has("Discord Rich Presence: atividade limpa"));

    // Settings arriving after a forgotten launch show the idle text.
    launch::set_discord_playing("Gravemire");
    launch::start_discord_presence(on());
    // Four activities came before the switch-off, the clear was the fifth, and this start is the
    // sixth. It shows the idle text because the game was named while the presence was off.
    ASSERT_TRUE(eventually_states(6));
    EXPECT_EQ(discord_.activity_states().back(), "No launcher");
}

TEST_F(DiscordPresence, ApplicationIdsAreSeventeenToTwentyAsciiDigitsOnceTrimmed) {
    struct Case {
        std::string id;
        std::optional<std::string> stored;  // none: refused
    };
    // The rows sit on both sides of the limits: 17 and 20 digits pass, 16 and 21 do not. A sign, a
    // letter or an inner space is refused even where the length would do, and so is a digit
    // outside ASCII. Outer spaces and tabs are trimmed before the check.
    const Case cases[] = {
        {"  123456789012345678\t", "123456789012345678"},
        {"12345678901234567", "12345678901234567"},
        {"12345678901234567890", "12345678901234567890"},
        {"1234567890123456", std::nullopt},
        {"123456789012345678901", std::nullopt},
        {"12345678901234567a", std::nullopt},
        {"+12345678901234567", std::nullopt},
        {"123456789 012345678", std::nullopt},
        {"12345678901234567\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        launch::start_discord_presence(on(c.id));
        const auto snapshot = launch::discord_presence_snapshot();
        EXPECT_EQ(snapshot ? std::optional(snapshot->application_id) : std::nullopt, c.stored);
        // The id is searched for in its JSON form, quotes included, because a tab stands in the
        // file as an escape. Refused ids are stored too: the format decides about the presence,
        // not about the cache.
        EXPECT_NE(cache_text().find(json::to_compact(Value(c.id))), std::string::npos);  // as given
        if (!c.stored) {
            EXPECT_TRUE(log_.has(fmt::format("Application ID inválido no formato ({})", c.id)));
            launch::shutdown_discord_presence();
        }
    }
}

TEST_F(DiscordPresence, CacheFileIsReadStrictly) {
    const auto path = home_.data() / "discord_presence.json";
    launch::load_discord_presence_cache();  // no file: nothing, no line
    EXPECT_TRUE(log_.lines().empty());

    struct Case {
        std::string text;
        bool valid;
    };
    // Unknown members are ignored, a missing image is allowed, and the settings may also come as
    // an array in member order. A text in place of a boolean, a null id, a repeated member and
    // anything after the closing brace are refused.
    const Case cases[] = {
        {R"({"enabled":true,"application_id":"123456789012345678","extra":[1],"large_image":"x"})", true},
        {R"([true,"123456789012345678"])", true},
        {R"({"enabled":"true","application_id":"123456789012345678"})", false},
        {R"({"enabled":true,"application_id":null})", false},
        {R"({"enabled":true,"enabled":true,"application_id":"123456789012345678"})", false},
        {R"({"enabled":true,"application_id":"123456789012345678"} x)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(atomic_file::write_atomic(path, c.text));
        // The log gathers lines over all the cases, so each case looks at the increase: one more
        // warning for a refused file, none for a good one.
        const std::size_t warnings = log_.count("cache local inválido");
        launch::load_discord_presence_cache();
        EXPECT_EQ(launch::discord_presence_snapshot().has_value(), c.valid);
        EXPECT_EQ(log_.count("cache local inválido"), warnings + (c.valid ? 0 : 1));
        launch::shutdown_discord_presence();
    }
}

TEST_F(DiscordPresence, CatalogueSettingsAgainstTheCache) {
    const std::string on_text = R"({"enabled":true,"application_id":"123456789012345678","large_image":""})";
    const std::string off_text = R"({"enabled":false,"application_id":"","large_image":""})";
    const std::string pretty_off =
        "{\n  \"enabled\": false,\n  \"application_id\": \"\",\n  \"large_image\": \"\"\n}";
    const std::string pretty_on =
        "{\n  \"enabled\": true,\n  \"application_id\": \"123456789012345678\",\n  \"large_image\": \"\"\n}";
    // `presence_on` and `cache_after` are checked separately because they can disagree: the
    // 16-digit id is written to the cache although it turns no presence on.
    struct Case {
        std::string name;
        std::string catalogue;
        std::optional<std::string> cache;  // none: no file
        bool presence_on;
        std::optional<std::string> cache_after;  // none: unchanged
        std::string log_line;
    };
    // The caches are given in compact form and the expected ones are indented, so a rewrite shows
    // even when the settings are the same, as in "off keeps an enabled cache". The last three
    // catalogues cannot be read, and for them the file must stay byte for byte as it was.
    const Case cases[] = {
        {"catalogue on wins", R"({"packs":[],"discord_presence":)" + on_text + "}", off_text, true, pretty_on,
         ""},
        {"off keeps an enabled cache", R"({"discord_presence":)" + off_text + "}", on_text, true, pretty_on,
         "Discord Rich Presence: manifest desligado — mantendo cache local"},
        {"absent keeps an enabled cache", R"({"packs":[]})", on_text, true, pretty_on,
         "mantendo cache local"},
        {"absent without cache", R"({"packs":[]})", std::nullopt, false, pretty_off, ""},
        {"off over a broken cache", R"({"discord_presence":)" + off_text + "}", "{oops", false, pretty_off,
         ""},
        {"off over an off cache", R"({"news":[]})", off_text, false, pretty_off, ""},
        {"on with 16 digits", R"({"discord_presence":{"enabled":true,"application_id":"1234567890123456"}})",
         on_text, false,
         "{\n  \"enabled\": true,\n  \"application_id\": \"1234567890123456\",\n  \"large_image\": \"\"\n}",
         "Application ID inválido no formato (1234567890123456)"},
        {"not JSON", "<html>", on_text, false, std::nullopt, "Manifest sem discord_presence válido: "},
        {"member twice", R"({"discord_presence":{},"discord_presence":{}})", on_text, false, std::nullopt,
         "duplicate field `discord_presence`"},
        {"wrong type", R"({"discord_presence":{"enabled":1}})", on_text, false, std::nullopt,
         "Manifest sem discord_presence válido: "},
    };
    const auto path = home_.data() / "discord_presence.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Presence and cache are reset before each case, since a case that ends with the presence
        // on would otherwise decide the next one's result.
        launch::shutdown_discord_presence();
        std::filesystem::remove(path);
        if (c.cache) {
            ASSERT_TRUE(atomic_file::write_atomic(path, *c.cache));
        }
        const std::string before = cache_text();
        launch::apply_manifest_discord_presence(c.catalogue);
        EXPECT_EQ(launch::discord_presence_snapshot().has_value(), c.presence_on);
        // Where no new text is expected, the file is compared with what it held before the call.
        // This also covers a missing file through the placeholder.
        EXPECT_EQ(cache_text(), c.cache_after.value_or(before));
        if (!c.log_line.empty()) {
            EXPECT_TRUE(log_.has(c.log_line));
        }
    }
}

TEST_F(DiscordPresence, CatalogueUpdateRunsInTheBackground) {
    launch::start_discord_presence_update(R"({"discord_presence":{"enabled":true,"application_id":")" + kId +
                                          R"("}})");
    // The call only starts the update, so the activity is waited for. The id comes from the
    // catalogue text, which leaves the image out.
    ASSERT_TRUE(eventually_states(1));
    EXPECT_EQ(discord_.activity_states()[0], "No launcher");
}

TEST_F(DiscordPresence, AStoppedWorkerIsJoinedAndTheNextCommandStartsAnother) {
    launch::start_discord_presence(on());
    ASSERT_TRUE(eventually_states(1));
    launch::stop_discord_worker();
    EXPECT_TRUE(launch::wait_for_discord_worker(0ms));  // no worker, nothing pending
    // The presence state is kept apart from the worker, so after the stop the launcher is still
    // switched on. The game therefore counts as a change, and handing it over starts a new worker.
    launch::set_discord_playing("Gravemire");
    ASSERT_TRUE(eventually_states(2));
    EXPECT_EQ(discord_.activity_states().back(), "Jogando Gravemire");
}

TEST_F(DiscordPresenceDeathTest, HowDiscordsAnswersAreJudged) {
    // The silent cases end when the worker gives up waiting for an answer, which is why shortened
    // periods are wanted here.
    in_fresh_process([&] {
        using R = FakeDiscord::Reply;
        // `applied` and `connection_kept` are independent. A numeric refusal loses both, while a
        // text code or an odd opcode keeps both. A missing or oversized reply to an activity still
        // counts as applied, but the connection is given up because its next bytes could not be
        // trusted to start a frame.
        struct Case {
            std::string name;
            R handshake;
            R activity;
            std::string log_line;
            bool applied;
            bool connection_kept;
        };
        const Case cases[] = {
            {"refused with a message", R::RejectWithMessage, R::Applied,
             "Application ID inválido (123456789012345678) — Invalid Client ID. Copie o ID em Developer "
             "Portal → "
             "Informações gerais.",
             false, false},
            {"refused without one", R::RejectWithoutMessage, R::Applied,
             "inválido (123456789012345678) — rejeitado.", false, false},
            {"other opcode", R::OtherOpcode, R::Applied,
             R"(Discord Rich Presence: handshake inesperado (op=3): {"unexpected":true})", false, false},
            {"silent handshake", R::Silence, R::Applied,
             "Discord Rich Presence: handshake sem resposta (no whole frame", false, false},
            {"huge handshake header", R::HugeHeader, R::Applied,
             "handshake sem resposta (frame of 1073741824 bytes is over the limit of 65536)", false, false},
            {"numeric refusal", R::Accept, R::RefusedNumericCode,
             R"(Discord Rich Presence: Discord recusou atividade: {"cmd":"SET_ACTIVITY","data":{"code":4002)",
             false, false},
            {"text code", R::Accept, R::RefusedTextCode, "Discord recusou atividade: ", true, true},
            {"silent reply", R::Accept, R::Silence,
             "Discord Rich Presence: sem resposta do set_activity (no whole frame", true, false},
            {"huge reply header", R::Accept, R::HugeHeader,
             "sem resposta do set_activity (frame of 1073741824 bytes is over the limit of 65536)", true,
             false},
            {"reply of another opcode", R::Accept, R::OtherOpcode,
             R"(Discord Rich Presence: resposta set_activity op=3: {"unexpected":true})", true, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            FakeDiscord discord;  // a fresh socket folder for each case
            discord.script_handshakes({c.handshake});
            discord.script_activities({c.activity});
            launch::start_discord_presence(on());
            drain();
            // `drain` waits for the fixture's own fake, whereas this case talks to the local one,
            // so that one has to settle separately.
            ASSERT_TRUE(discord.settle());
            EXPECT_TRUE(log_.has(c.log_line));
            EXPECT_EQ(launch::discord_last_applied().has_value(), c.applied);
            // What the worker did with the connection: a kept one serves the next push without a handshake.
            launch::set_discord_playing("Gravemire");
            drain();
            ASSERT_TRUE(discord.settle());
            const auto frames = discord.frames();
            const std::size_t handshakes =
                std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.opcode == 0; });
            // The second push tells what became of the connection. A kept one carries it directly,
            // leaving one handshake in total; a dropped one forces a reconnection and so a second
            // handshake.
            EXPECT_EQ(handshakes, c.connection_kept ? 1u : 2u);
            if (c.handshake != R::Accept) {  // the refused or broken connection was closed by the worker
                EXPECT_TRUE(test::eventually([&] { return discord.closed_connections() >= 1; }));
            }
            // The presence is turned off and the worker drained while the local fake still exists,
            // so no command meant for this case is left when its socket goes away.
            launch::shutdown_discord_presence();
            drain();
        }
    });
}

TEST_F(DiscordPresence, RefusedActivityIsNotRecordedSoTheSamePushIsSentAgain) {
    discord_.script_activities({FakeDiscord::Reply::RefusedNumericCode});
    launch::start_discord_presence(on());
    drain();
    ASSERT_TRUE(launch::discord_presence_snapshot());
    // This is the snapshot that was just refused. Had it been recorded as applied, the push would
    // be dropped as a repeat and the list would hold one state.
    launch::push_discord_update(*launch::discord_presence_snapshot());
    EXPECT_EQ(states_after_drain(), (std::vector<std::string>{"No launcher", "No launcher"}));
    // The numeric refusal also ended the first connection, so sending again took a second one.
    EXPECT_EQ(discord_.connections(), 2u);
}

TEST_F(DiscordPresence, NoUsableSocketLeavesThePipeWarning) {
    const std::string warning =
        "Discord Rich Presence: pipe indisponível (Discord desktop aberto?): app_id=123456789012345678";
    {
        test::ScratchDir empty;  // Discord not running
        // Declared after the folder and so destroyed before it: the variable gets its old value
        // back before the empty folder is removed.
        test::EnvVar folder("XDG_RUNTIME_DIR", empty.path().string());
        launch::start_discord_presence(on());
        drain();
        EXPECT_EQ(log_.count(warning), 1u);
        launch::shutdown_discord_presence();
        drain();
    }
    // The fake's socket handed to another user is passed over.
    const auto socket = discord_.folder() / "discord-ipc-0";
    // Without the right to change owners the second half cannot be set up, so the test is marked
    // as skipped; the checks above have already run by then.
    if (::chown(socket.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "changing the socket's owner needs root";
    const std::size_t warnings = log_.count(warning);
    launch::start_discord_presence(on());
    drain();
    EXPECT_EQ(discord_.connections(), 0u);
    EXPECT_EQ(log_.count(warning), warnings + 1);
    // The owner is put back so that the fixture's closing steps meet the socket in its usual
    // state.
    ASSERT_EQ(::chown(socket.c_str(), ::geteuid(), ::getegid()), 0);
}

TEST_F(DiscordPresenceDeathTest, RefreshLoopResendsTheUnchangedPresence) {
    in_fresh_process([&] {
        launch::start_discord_presence(on());
        launch::set_discord_playing("Gravemire");
        ASSERT_TRUE(eventually_states(2));
        const std::size_t sent = discord_.activity_states().size();
        // The loop's period is the scaled 90 s: wait for one pass, whatever the scale.
        const auto bound = runtime::scaled(90s) * 3 + 10s;
        // An ordinary push of the same snapshot would be dropped as a repeat, so one more activity
        // can only come from the refresh loop. Three periods plus ten seconds leave room for a
        // slow machine.
        ASSERT_TRUE(test::eventually([&] { return discord_.activity_states().size() > sent; }, bound));
        EXPECT_EQ(discord_.activity_states().back(), "Jogando Gravemire");
        const auto frames = discord_.frames();
        // The repeated activity is a new command with a nonce of its own, not the old frame sent
        // again.
        EXPECT_NE(frames.back().payload["nonce"], frames[frames.size() - 2].payload["nonce"]);
    });
}

TEST_F(DiscordPresence, ShutdownClearsAndClosesTheConnection) {
    launch::start_discord_presence(on());
    ASSERT_TRUE(eventually_states(1));
    launch::shutdown_discord_presence();
    // The shutdown hands its work to the worker and may return earlier, so the closing of the
    // connection is waited for before the frames are counted.
    ASSERT_TRUE(test::eventually([&] { return discord_.closed_connections() == 1; }));
    const auto frames = discord_.frames();
    // The four frames are the handshake, the idle activity, the clear and the closing frame. The
    // clear must come before the close, as it travels over the same connection, and it carries the
    // process id like the activities do.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2].payload["args"]["activity"], Value(nullptr));
    EXPECT_EQ(frames[2].payload["args"]["pid"], static_cast<std::int64_t>(::getpid()));
    EXPECT_EQ(frames[3].opcode, 2u);
    EXPECT_EQ(launch::discord_presence_snapshot(), std::nullopt);
}

}  // namespace
}  // namespace vtx
