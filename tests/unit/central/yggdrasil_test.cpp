// The renewal failure texts and the token file the companion mod reads: its exact layout, its mode,
// and its replacement, which a reader never sees half done.
#include "central/yggdrasil.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;
using central::AuthSession;
using central::YggdrasilGameSession;

// The session's own tokens (`at-1`, `rt-1`) differ from the game tokens the tests pass in, so
// writing the wrong pair to the file would show in the text comparisons.
AuthSession with_game_session(std::string access, std::string client, json::Value profile) {
    AuthSession s;
    s.access_token = "at-1";
    s.refresh_token = "rt-1";
    s.yggdrasil = YggdrasilGameSession{std::move(access), std::move(client), std::move(profile)};
    return s;
}

// Whole seconds, the unit of the file's `updated_at`, so the two can be compared directly.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// lstat looks at a link itself and does not follow it. The mask drops the file type but keeps the
// set-id and sticky bits, so a comparison with 0600 covers those too. A missing file gives 0,
// which cannot pass for 0600.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A failed read becomes a marker text that matches none of the expected contents, so the
// comparison fails and prints the reason.
std::string read_text(const fs::path& path) {
    auto bytes = atomic_file::read_file(path);
    return bytes ? *bytes : std::string("<unreadable>");
}

TEST(RefreshErrorMessage, MapsRenewalFailuresToThePlayersTexts) {
    constexpr std::string_view kNetwork =
        "Falha de rede ao renovar sessao. Verifique sua conexao e tente novamente.";
    // The order of the rules shows in the row that holds both `Falha de rede` and `HTTP 401`: it
    // gets the network text. 401 and 403 have separate texts, 500 and 503 share one, and a failure
    // that fits no rule is appended unchanged, even when it is empty.
    const struct {
        std::string_view failure;
        std::string expected;
    } cases[] = {
        {"Falha de rede (http://127.0.0.1:1/api/auth/refresh): Couldn't connect to server",
         std::string(kNetwork)},
        {"HTTP client error", std::string(kNetwork)},
        {"Resposta invalida do servidor", std::string(kNetwork)},
        // The first rule that applies wins.
        {"Falha de rede: Refresh API HTTP 401 Unauthorized: x", std::string(kNetwork)},
        {R"(Refresh API HTTP 401 Unauthorized: {"detail":"Refresh token inválido"})",
         "Sessao expirada. Saia e entre novamente."},
        {"Refresh API HTTP 403 Forbidden: ", "Sessao Minecraft expirada. Saia e entre novamente."},
        {"Refresh API HTTP 503 Service Unavailable: <html>",
         "Servidor VTX indisponivel. Tente novamente em instantes."},
        {"Refresh API HTTP 500 Internal Server Error: ",
         "Servidor VTX indisponivel. Tente novamente em instantes."},
        // Fragments are matched case-sensitively.
        {"falha de rede", "Erro ao renovar sessao: falha de rede"},
        {"JSON invalido: missing field `player` at line 1 column 2",
         "Erro ao renovar sessao: JSON invalido: missing field `player` at line 1 column 2"},
        {"", "Erro ao renovar sessao: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(central::refresh_error_message(c.failure), c.expected) << c.failure;
}

// A token that is present but empty counts as missing. The profile plays no part, since a null one
// still passes when both tokens are there.
TEST(GameCredentials, NeedBothTokens) {
    AuthSession none;
    EXPECT_FALSE(central::has_game_credentials(none));
    EXPECT_FALSE(central::has_game_credentials(with_game_session("", "gct", nullptr)));
    EXPECT_FALSE(central::has_game_credentials(with_game_session("gat", "", nullptr)));
    EXPECT_TRUE(central::has_game_credentials(with_game_session("gat", "gct", nullptr)));
}

// Each test gets its own temporary home with the data folder already made. `file()` builds the
// expected path by itself, so that `yggdrasil_live_path()` can be checked against it.
class YggdrasilLiveFile : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(home_.data()); }
    [[nodiscard]] fs::path file() const { return home_.data() / "yggdrasil_live.json"; }
    test::TempHome home_;
};

TEST_F(YggdrasilLiveFile, IsTwoSpaceJsonInItsOrderAndReadableByTheUserAlone) {
    const json::Value profile = json::Value::parse(R"({"id":"0f3c","name":"Ana","properties":[]})");
    // The clock is read before and after the write, because the exact stamp cannot be known;
    // `updated_at` must lie between the two readings, ends included.
    const std::int64_t before = unix_now();
    ASSERT_TRUE(central::write_yggdrasil_live(with_game_session("gat-1", "gct-1", profile)));
    const std::int64_t after = unix_now();
    EXPECT_EQ(central::yggdrasil_live_path(), file());

    const std::string text = read_text(file());
    std::smatch stamp;
    // The captured digits are used twice: as a number for the range check, and put back into the
    // expected text, so that the rest of the file can be compared byte for byte.
    ASSERT_TRUE(std::regex_search(text, stamp, std::regex(R"("updated_at": (\d+),)"))) << text;
    const std::int64_t updated_at = std::stoll(stamp[1].str());
    EXPECT_GE(updated_at, before);
    EXPECT_LE(updated_at, after);
    EXPECT_EQ(text,
              "{\n"
              "  \"access_token\": \"gat-1\",\n"
              "  \"client_token\": \"gct-1\",\n"
              "  \"updated_at\": " +
                  stamp[1].str() +
                  ",\n"
                  "  \"profile\": {\n"
                  "    \"id\": \"0f3c\",\n"
                  "    \"name\": \"Ana\",\n"
                  "    \"properties\": []\n"
                  "  }\n"
                  "}");
    EXPECT_EQ(mode_of(file()), 0600u);
}

// Only the access token is needed for writing: an empty client token and a null profile go into
// the file as they are. The closing brace is the last byte, with no line break behind it.
TEST_F(YggdrasilLiveFile, NullProfileAndEmptyClientTokenAreWritten) {
    ASSERT_TRUE(central::write_yggdrasil_live(with_game_session("gat-1", "", nullptr)));
    const std::string text = read_text(file());
    EXPECT_NE(text.find("  \"client_token\": \"\",\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n  \"profile\": null\n}")) << text;
}

TEST_F(YggdrasilLiveFile, NeedsAGameAccessToken) {
    AuthSession without;
    // The two ways to lack a token: no game session at all, and one whose access token is empty.
    // Both give the same error and must leave no file behind.
    for (const AuthSession& s : {without, with_game_session("", "gct-1", nullptr)}) {
        auto written = central::write_yggdrasil_live(s);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().render(), "Sessao Yggdrasil ausente.");
    }
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(YggdrasilLiveFile, NarrowsAFileOthersCouldReadAndReplacesALink) {
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the mode is changed and the file replaced.
    std::ofstream(file()) << "old";
    fs::permissions(file(), fs::perms(0644));
    ASSERT_TRUE(central::write_yggdrasil_live(with_game_session("gat-1", "gct-1", nullptr)));
    EXPECT_EQ(mode_of(file()), 0600u);

    // A link would lend its target's mode to the new file; it is replaced, its target left alone.
    const fs::path elsewhere = home_.path() / "elsewhere.json";
    std::ofstream(elsewhere) << "theirs";
    fs::permissions(elsewhere, fs::perms(0644));
    fs::remove(file());
    fs::create_symlink(elsewhere, file());
    ASSERT_TRUE(central::write_yggdrasil_live(with_game_session("gat-2", "gct-2", nullptr)));
    EXPECT_FALSE(fs::is_symlink(file()));
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_NE(read_text(file()).find("gat-2"), std::string::npos);
    EXPECT_EQ(read_text(elsewhere), "theirs");
}

TEST_F(YggdrasilLiveFile, FailuresNameThePlace) {
    // Something that is not a folder where the data folder belongs.
    fs::remove_all(home_.data());
    // A plain file now takes the data folder's name, so creating the folder must fail. Only the
    // start of the message is compared, as the system's own cause follows it.
    std::ofstream(home_.data()) << "x";
    auto no_folder = central::write_yggdrasil_live(with_game_session("gat-1", "gct-1", nullptr));
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().render().starts_with("Falha ao criar " + home_.data().string() + ": "))
        << no_folder.error().render();

    fs::remove(home_.data());
    // The data folder exists again, but a directory has the token file's name, and a regular file
    // cannot be renamed over a directory. The step that fails is now the writing, with its own
    // message.
    fs::create_directories(file());  // a folder in the file's place
    auto no_file = central::write_yggdrasil_live(with_game_session("gat-1", "gct-1", nullptr));
    ASSERT_FALSE(no_file);
    EXPECT_TRUE(no_file.error().render().starts_with("Falha ao gravar " + file().string() + ": "))
        << no_file.error().render();
}

TEST_F(YggdrasilLiveFile, ReaderNeverSeesAPartialFile) {
    // A profile large enough that a write in place would be seen half done.
    json::Value profile = json::Value::object();
    profile["properties"] = std::string(256 * 1024, 'p');
    // The first write comes before the reader starts, so a missing file can never be the reason
    // for a failed parse.
    ASSERT_TRUE(central::write_yggdrasil_live(with_game_session("gat-0", "gct", profile)));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, partial{0};
    // The reader opens the path anew each round. A file cut short, empty or absent for a moment
    // does not parse and is counted as partial, so the count also catches a replacement that
    // deletes first and writes afterwards.
    std::thread reader([&] {
        while (!done.load()) {
            std::ifstream in(file(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!json::parse(text))
                partial.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    for (int i = 1; i <= 60; ++i)
        ASSERT_TRUE(
            central::write_yggdrasil_live(with_game_session("gat-" + std::to_string(i), "gct", profile)));
    // Waits for at least 20 finished reads, since a count of zero partial files would mean little
    // if the reader had hardly run.
    while (reads.load() < 20)
        std::this_thread::yield();
    done = true;
    // The thread uses this function's locals by reference, so it has to end before they go out of
    // scope.
    reader.join();
    EXPECT_EQ(partial.load(), 0);

    // Nothing but the file is left in the data folder.
    std::vector<std::string> names;
    // Comparing the full list of names makes a leftover temporary file from any of the 61 writes
    // show up as an extra entry.
    for (const auto& entry : fs::directory_iterator(home_.data()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"yggdrasil_live.json"});
}

TEST_F(YggdrasilLiveFile, RemovalDeletesTheFileAndToleratesItsAbsence) {
    ASSERT_TRUE(central::write_yggdrasil_live(with_game_session("gat-1", "gct-1", nullptr)));
    central::remove_yggdrasil_live();
    EXPECT_FALSE(fs::exists(file()));
    // The second call finds no file and must pass without an error, so callers need not check
    // first.
    central::remove_yggdrasil_live();
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace vtx
