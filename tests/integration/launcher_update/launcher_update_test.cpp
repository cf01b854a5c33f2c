// The launcher's self-update commands through the dispatcher, against the fake central service.
#include "launcher_update/launcher_update.hpp"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "support/eventually.hpp"
#include "support/fake_central.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::Json;
using test::FakeCentral;

// Runs the update check and install commands the way the interface would, through the command
// dispatcher, and judges them by their answers, the progress events and window state of a fake
// shell, the requests a fake central received, and the files left in a temporary folder. A test
// first arranges the central's offer and download, then calls a command by name and waits for its
// answer. The fixture points the central's address and TMPDIR at its own objects through
// environment variables, so those must be set before a command starts. Successful installs really
// execute the downloaded file, which is a small shell script in that case.
constexpr std::string_view kProgress = "launcher_update_progress";

using Reply = vtx::test::PromiseResponder::Answer;

// One progress event as the interface gets it. In a full run the stage is "download" with percents
// from 0 to at most 99, then "install" with 100.
struct Progress {
    std::string stage;
    int percent;
    std::string message;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A shell script of exactly `size` bytes that writes its own path and its arguments, one a line,
// into `record` (through a rename, so a reader never sees half of it).
std::string recording_installer(const fs::path& record, std::size_t size = 1000) {
    // The record path is put between single quotes in the script, so it must not contain a single
    // quote itself.
    std::string script =
        fmt::format("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '{0}.tmp' && mv '{0}.tmp' '{0}'\nexit 0\n",
                    record.string());
    // Pads with a comment line after `exit 0`, which the shell never reaches. The 2 stands for the
    // "#" and the newline: a script of 150 bytes gets 848 x's, and 1 + 848 + 1 brings it to 1000.
    // A script with no room for at least one x is returned as it is.
    if (script.size() + 2 < size)
        script += "#" + std::string(size - script.size() - 2, 'x') + "\n";
    return script;
}

// Waits a bounded time for a file that a detached process writes.
bool wait_for_file(const fs::path& path) {
    return test::eventually([&] { return fs::exists(path); }, 10s, 20ms);
}

// Holds the surroundings of one test: temporary home, fake central, environment and a default
// shell. A test that needs separate events or exit codes makes its own shell and goes through
// start() and wait() instead of call().
class LauncherUpdate : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { commands::register_all_commands(); }

    // Built on the first command and then shared by all tests of the process, so a test can't
    // count on a fresh state. An installation left running would still be there for the next test.
    static const commands::AppState& state() {
        static const commands::AppState s = *commands::AppState::create();
        return s;
    }

    // Sends the command with empty arguments and returns without waiting, which lets a test issue
    // a second command while the first runs. The future is taken from the responder before the
    // call, since the answer may arrive at any moment after it. The shell is passed by reference
    // and has to outlive the command.
    std::future<test::PromiseResponder::Answer> start(std::string name, test::FakeShell& shell) {
        auto responder = std::make_shared<test::PromiseResponder>();
        auto future = responder->future();
        EXPECT_TRUE(commands::invoke_handler(
            shell, state(), platform::CommandCall{std::move(name), Json::object(), responder, "main"}));
        return future;
    }

    // Bounds the wait at 30 seconds, so a command that never answers becomes a test failure with
    // an empty reply instead of a hang.
    static Reply wait(std::future<test::PromiseResponder::Answer> future) {
        if (future.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        auto answer = future.get();
        return {answer.ok, answer.value};
    }

    Reply call(std::string name) { return wait(start(std::move(name), shell_)); }

    // Picks the update events out of everything the shell recorded, in their order. A payload
    // without one of the three members makes at() throw, which fails the test. It is also polled
    // while an installation is still running.
    static std::vector<Progress> progress(test::FakeShell& shell) {
        std::vector<Progress> out;
        for (const auto& e : shell.events()) {
            if (e.event != kProgress)
                continue;
            EXPECT_EQ(e.target, "");
            out.push_back({e.payload.at("stage").get<std::string>(), e.payload.at("percent").get<int>(),
                           e.payload.at("message").get<std::string>()});
        }
        return out;
    }

    // Every regular file under the temporary folder.
    [[nodiscard]] std::vector<fs::path> temp_files() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::recursive_directory_iterator(tmp_))
            if (entry.is_regular_file())
                out.push_back(entry.path());
        return out;
    }

    // Static because it runs while the members are being initialised; it may use just the home it
    // is given.
    static fs::path make_tmp(const test::TempHome& home) {
        fs::create_directories(home.path() / "tmp");
        return home.path() / "tmp";
    }

    // The order of these members matters. The central must exist before its address is exported,
    // and the home before the folder inside it is created and exported as TMPDIR. Destruction runs
    // the other way round, so the variables go before the server and the folder they name.
    test::TempHome home_;
    FakeCentral central_;
    test::EnvVar central_url_{"VTX_CENTRAL_URL", central_.url()};
    fs::path tmp_ = make_tmp(home_);
    test::EnvVar tmpdir_{"TMPDIR", tmp_.string()};
    test::FakeShell shell_;
};

TEST_F(LauncherUpdate, NoUpdateOffered) {
    Reply check = call("check_launcher_update");
    ASSERT_TRUE(check.ok) << check.value;
    // Compared as text, so the order of the members and the explicit nulls count as well as the
    // values.
    EXPECT_EQ(check.value.dump(),
              R"({"available":false,"current_version":"2.0.11","channel":"client","version":null,)"
              R"("notes":null,"sha256":null,"size":null,"pub_date":null,"download_url":null})");

    Reply install = call("install_launcher_update");
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(install.value, "Nenhuma atualização disponível.");
    EXPECT_TRUE(progress(shell_).empty());

    auto sent = central_.requests_to("/api/update/check");
    // One request from each command: the install does its own check and does not reuse the answer
    // of the earlier one.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].query, "current_version=2.0.11&channel=client");
    EXPECT_EQ(sent[0].header("User-Agent"), "Vantorix/2.0.11");
    EXPECT_FALSE(sent[0].header("Authorization"));
}

TEST_F(LauncherUpdate, OfferedBuildIsAnsweredWithItsFields) {
    FakeCentral::Offer offer;
    offer.version = "2.1.0";
    offer.channel = "beta";
    offer.notes = "Novidades";
    offer.pub_date = "ontem";
    offer.size = 4096;
    // Spaces and capitals must come back untouched, as the expected value below repeats this
    // string. Tidying the digest is left to the installation.
    offer.sha256 = "  " + std::string(64, 'A') + " ";
    offer.download_url = "https://downloads.example/vtx.exe";
    central_.update_offer(offer);

    Reply check = call("check_launcher_update");
    ASSERT_TRUE(check.ok) << check.value;
    EXPECT_EQ(check.value, Json({{"available", true},
                                 {"current_version", "2.0.11"},
                                 {"channel", "beta"},
                                 {"version", "2.1.0"},
                                 {"notes", "Novidades"},
                                 {"sha256", *offer.sha256},
                                 {"size", 4096},
                                 {"pub_date", "ontem"},
                                 {"download_url", "https://downloads.example/vtx.exe"}}));
}

// Both commands must report a failed check with the same kind of text, and the install must stop
// there, with no progress event and no download.
TEST_F(LauncherUpdate, FailedChecksFailBothCommands) {
    FakeCentral unreachable;
    // The address is read while the server still runs; stopping it then leaves an address where
    // nobody answers.
    const std::string closed = unreachable.url();
    unreachable.stop();
    // Empty until the "no answer" case fills it. From then on the central's address stays
    // overridden to the end of the test, so that case has to remain the last.
    std::optional<test::EnvVar> closed_central;

    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected_prefix;
        std::string expected_whole;  // when the whole text is known
    } cases[] = {
        {"not found", [&] { central_.update_error(404, "nada aqui"); }, "",
         "Erro ao verificar atualização (404 Not Found): nada aqui"},
        {"server error", [&] { central_.update_error(503, R"({"detail":"manutenção"})"); }, "",
         R"(Erro ao verificar atualização (503 Service Unavailable): {"detail":"manutenção"})"},
        {"cut off", [&] { central_.update_malformed(R"({"version":"2.1.0")"); },
         "Resposta de update inválida: ", ""},
        {"no download address",
         [&] { central_.update_malformed(R"({"version":"2.1.0","sha256":"ab","channel":"client"})"); },
         "Resposta de update inválida: missing field `download_url`", ""},
        {"member twice",
         [&] {
             central_.update_malformed(
                 R"({"version":"1","version":"2","sha256":"a","channel":"c","download_url":"u"})");
         },
         "Resposta de update inválida: duplicate field `version`", ""},
        {"negative size",
         [&] {
             central_.update_malformed(
                 R"({"version":"1","sha256":"a","size":-1,"channel":"c","download_url":"u"})");
         },
         "Resposta de update inválida: ", ""},
        {"no answer", [&] { closed_central.emplace("VTX_CENTRAL_URL", closed); },
         "Falha ao verificar atualização: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        for (const char* command : {"check_launcher_update", "install_launcher_update"}) {
            Reply r = call(command);
            EXPECT_FALSE(r.ok);
            ASSERT_TRUE(r.value.is_string()) << r.value;
            const std::string text = r.value.get<std::string>();
            // A case gives either the whole text or a prefix. With an empty prefix the two checks
            // below still demand a text that isn't empty; with a real one they demand some detail
            // after it, such as the parser's own message.
            if (!c.expected_whole.empty()) {
                EXPECT_EQ(text, c.expected_whole) << command;
            }
            EXPECT_TRUE(text.starts_with(c.expected_prefix)) << command << ": " << text;
            EXPECT_GT(text.size(), c.expected_prefix.size()) << command;
        }
    }
    EXPECT_TRUE(progress(shell_).empty());
    EXPECT_TRUE(central_.requests_to(FakeCentral::kInstallerPath).empty());
}

// Each offer must be turned down from its fields alone: no progress event, no request for the
// installer and no file. The second case is wrong in two ways, address and digest, and so fixes
// the order of the checks: the missing address is reported first.
TEST_F(LauncherUpdate, OffersRefusedBeforeAnyDownload) {
    struct Case {
        std::string name;
        std::optional<std::string> sha256;
        std::string download_url;
        std::string expected;
    } cases[] = {
        {"digest of 63 digits", std::string(63, 'a'), central_.url(FakeCentral::kInstallerPath),
         "Checksum SHA-256 inválido na Central."},
        {"blank address before a bad digest", "abc", "  ", "URL de download ausente."},
        {"plain http to another host", std::nullopt, "http://downloads.example/vtx.exe",
         "Endereço de download recusado (use https): http://downloads.example/vtx.exe"},
        {"another scheme", std::nullopt, "file:///tmp/vtx.exe",
         "Endereço de download recusado (use https): file:///tmp/vtx.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCentral::Offer offer;
        // No value leaves the digest to the fake central, so the address is the only thing wrong
        // in those cases.
        offer.sha256 = c.sha256;
        offer.download_url = c.download_url;
        central_.update_offer(offer);
        Reply r = call("install_launcher_update");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, c.expected);
    }
    EXPECT_TRUE(progress(shell_).empty());
    EXPECT_TRUE(central_.requests_to(FakeCentral::kInstallerPath).empty());
    EXPECT_TRUE(temp_files().empty());
}

// Follows whole installations, from the offer to the arguments the started installer saw. The
// cases vary where the total for the percentage comes from: the declared length, else the offered
// size, else nothing, in which case no steps are reported between 0 and 100.
TEST_F(LauncherUpdate, InstallsVerifiedInstallerAndExits) {
    struct Case {
        std::string name;
        bool declare_length;
        std::uint64_t offered_size;
        std::string channel;
        bool percent_steps;  // whether "download" events past 0 are expected
    } cases[] = {
        {"declared length", true, 0, "client", true},
        {"no length, offered size", false, 1000, "client", true},
        {"longer than the offered size", false, 500, "client", true},
        {"no length and size 0", false, 0, "client", false},
        {"channel with a path separator", true, 1000, "beta/../x", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeShell shell;
        // A new file for each case; with a shared one, wait_for_file() would return at once on the
        // record of the previous case.
        const fs::path record = home_.path() / fmt::format("args-{}.txt", n++);
        central_.set_installer(recording_installer(record));
        // A 1000-byte installer in pieces of 3 bytes makes 334 pieces, enough for the percentage
        // to climb in many steps.
        central_.set_download({.declare_length = c.declare_length, .chunk_size = 3, .chunk_delay = 1ms});
        FakeCentral::Offer offer;
        offer.channel = c.channel;
        offer.size = c.offered_size;
        // The right digest, but in capitals and between spaces: the installation has to accept it
        // all the same.
        offer.sha256 = " " + digest::sha256_hex(central_.installer()) + " ";
        for (char& ch : *offer.sha256)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        central_.update_offer(offer);

        Reply r = wait(start("install_launcher_update", shell));
        ASSERT_TRUE(r.ok) << r.value;
        EXPECT_EQ(r.value, nullptr);
        EXPECT_EQ(shell.exit_code(), 0);
        EXPECT_FALSE(shell.main().visible);

        auto events = progress(shell);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front().stage, "download");
        EXPECT_EQ(events.front().percent, 0);
        EXPECT_EQ(events.front().message, "Baixando atualização...");
        EXPECT_EQ(events.back().stage, "install");
        EXPECT_EQ(events.back().percent, 100);
        EXPECT_EQ(events.back().message, "Iniciando instalador...");
        // Starting from 0 and asking for strictly more each time rules out a second 0, a repeated
        // percent and a step back. The cap of 99 matters when 1000 bytes arrive against an offered
        // size of 500, where the plain ratio would reach 200%.
        int last = 0;
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].stage, "download");
            EXPECT_GT(events[i].percent, last);
            EXPECT_LE(events[i].percent, 99);
            EXPECT_EQ(events[i].message, fmt::format("Baixando… {}%", events[i].percent));
            last = events[i].percent;
        }
        if (c.percent_steps) {
            EXPECT_EQ(last, 99);
        } else {
            EXPECT_EQ(events.size(), 2u);
        }

        // The installer runs detached, so the command's answer can come before the script has
        // written its record.
        ASSERT_TRUE(wait_for_file(record));
        std::istringstream lines(read_text(record));
        std::string started_path, arg;
        std::getline(lines, started_path);
        std::vector<std::string> args;
        while (std::getline(lines, arg))
            args.push_back(arg);
        EXPECT_EQ(args, (std::vector<std::string>{"/P", "/R", "/UPDATE"}));

        // Directly in a folder of its own (0700) inside the temporary folder.
        const fs::path installer(started_path);
        // The channel "beta/../x" becomes "beta_.._x": separators are replaced and dots kept, so
        // the name remains a single path component.
        const std::string expected_name = c.channel == "client" ? "vantorix-update-client-2.0.12.exe"
                                                                : "vantorix-update-beta_.._x-2.0.12.exe";
        EXPECT_EQ(installer.filename(), expected_name);
        EXPECT_EQ(installer.parent_path().parent_path(), tmp_);
        // The mask keeps the nine read, write and execute bits and drops set-id and sticky bits,
        // which leaves exactly 0700 to compare.
        EXPECT_EQ(fs::status(installer.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::status(installer).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(read_text(installer), central_.installer());
    }
    auto downloads = central_.requests_to(FakeCentral::kInstallerPath);
    // One request per case, so no installation fetched the file twice.
    ASSERT_EQ(downloads.size(), std::size(cases));
    EXPECT_EQ(downloads[0].header("User-Agent"), "Vantorix/2.0.11");
}

// The digest is compared after the whole body has arrived, hence the last event is "download" at
// 99, and before the install stage is announced. The launcher must stay open with its window
// visible.
TEST_F(LauncherUpdate, WrongDigestDeletesTheDownload) {
    central_.set_installer(std::string(1000, 'z'));
    FakeCentral::Offer offer;
    offer.wrong_digest = true;
    central_.update_offer(offer);
    // The fake's wrong digest is that of the installer with a newline added; it is worked out
    // again here to check that the message shows both values, offered first.
    const std::string offered = digest::sha256_hex(std::string(1000, 'z') + "\n");
    const std::string obtained = digest::sha256_hex(std::string(1000, 'z'));

    Reply r = call("install_launcher_update");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, fmt::format("Checksum inválido (esperado {}, obtido {}).", offered, obtained));
    // Stricter than looking for files: the installation's own subfolder must be gone too.
    EXPECT_TRUE(fs::is_empty(tmp_));
    EXPECT_FALSE(shell_.exit_code());
    EXPECT_TRUE(shell_.main().visible);
    auto events = progress(shell_);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().stage, "download");
    EXPECT_EQ(events.back().percent, 99);
}

// Covers a server that answers with an error, whose status and body go into the message, and one
// that doesn't answer at all. The folder is checked once after both, so leftovers of either case
// would show.
TEST_F(LauncherUpdate, FailedDownloadsLeaveNothingBehind) {
    FakeCentral unreachable;
    const std::string closed = unreachable.url("/installer.exe");
    unreachable.stop();

    struct Case {
        std::string name;
        FakeCentral::Download download;
        std::optional<std::string> download_url;
        std::string expected_prefix;
    } cases[] = {
        {"not found",
         {.status = 404, .error_body = "sumiu"},
         std::nullopt,
         "Download falhou (404 Not Found): sumiu"},
        {"no answer", {}, closed, "Falha no download: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        central_.set_download(c.download);
        FakeCentral::Offer offer;
        offer.download_url = c.download_url;
        central_.update_offer(offer);
        Reply r = call("install_launcher_update");
        EXPECT_FALSE(r.ok);
        ASSERT_TRUE(r.value.is_string());
        EXPECT_TRUE(r.value.get<std::string>().starts_with(c.expected_prefix)) << r.value;
    }
    EXPECT_TRUE(fs::is_empty(tmp_));
    EXPECT_FALSE(shell_.exit_code());
}

// Download and digest check succeed here, so the failure comes from starting the file, after the
// "install" event. The downloaded file and its folder must still be removed, and the system's
// error number appears in the message.
TEST_F(LauncherUpdate, InstallerThatCannotStartKeepsTheLauncherRunning) {
    // No "#!" line and no machine code: the system refuses to execute it.
    central_.set_installer("isto não é um programa\n");
    central_.update_offer();

    Reply r = call("install_launcher_update");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, fmt::format("Falha ao iniciar instalador NSIS (código {}).", ENOEXEC));
    EXPECT_FALSE(shell_.exit_code());
    EXPECT_TRUE(shell_.main().visible);
    EXPECT_TRUE(fs::is_empty(tmp_));
    auto events = progress(shell_);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().stage, "install");
}

TEST_F(LauncherUpdate, SecondInstallWhileOneRunsIsRefused) {
    // One byte every 40 ms stretches the download to roughly 17 × 40 = 680 ms, time enough for the
    // second command to arrive while it runs.
    central_.set_download({.chunk_size = 1, .chunk_delay = 40ms});  // the default installer, 17 bytes
    central_.update_offer();

    test::FakeShell first_shell;
    auto first = start("install_launcher_update", first_shell);
    (void)test::eventually([&] { return !progress(first_shell).empty(); }, 5s);
    // The first progress event proves that the first installation is under way; without this wait
    // the second command might get in ahead of it.
    ASSERT_FALSE(progress(first_shell).empty());

    // Uses the fixture's shell, not the first one, so the check that follows sees just the events
    // of the refused command, of which there must be none.
    Reply second = call("install_launcher_update");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.value, "Uma atualização do launcher já está em andamento.");
    EXPECT_TRUE(progress(shell_).empty());

    Reply done = wait(std::move(first));
    EXPECT_TRUE(done.ok) << done.value;
    EXPECT_EQ(first_shell.exit_code(), 0);

    // The permit goes with the installation that held it.
    central_.update_none();
    // With nothing offered, the call ends at the check. Getting that answer, and not the "already
    // running" one, shows that the permit was released.
    EXPECT_EQ(call("install_launcher_update").value, "Nenhuma atualização disponível.");
}

// Each separator, reserved character or control character turns into one underscore, without
// merging neighbours: the six characters after the 3 in the version give six underscores. Letters,
// digits, dots and hyphens pass unchanged.
TEST(InstallerFileName, KeepsTheFileInItsFolder) {
    EXPECT_EQ(launcher_update::installer_file_name("client", "2.0.12"), "vantorix-update-client-2.0.12.exe");
    EXPECT_EQ(launcher_update::installer_file_name("a/b\\c", "1:2*3?\"<>|\n"),
              "vantorix-update-a_b_c-1_2_3______.exe");
}

}  // namespace
}  // namespace vtx
