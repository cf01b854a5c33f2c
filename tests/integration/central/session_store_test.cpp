// The session store against the real places a session lives: the fallback file in a temporary
// data folder, and (in the keyring run) gnome-keyring's Secret Service on a private session bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gio/gio.h>

#include "base/atomic_file.hpp"
#include "central/error.hpp"
#include "central/session.hpp"
#include "platform/credential_store.hpp"
#include "support/bounded_call.hpp"
#include "support/log_capture.hpp"
#include "support/secret_service.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using vtx::central::AuthSession;
using vtx::central::load_session;
using vtx::central::save_session;
using vtx::central::write_auth_session;

// The fields outside the three arguments are fixed, so two calls with the same arguments compare
// equal and a test can tell sessions apart by their tokens. The expiry lies in the past, and the
// tests still expect the session back: loading does not judge expiry.
AuthSession sample(std::string access, std::string refresh, std::string username = "Steve") {
    AuthSession s;
    s.access_token = std::move(access);
    s.refresh_token = std::move(refresh);
    s.expires_in = 900;
    s.token_type = "bearer";
    s.expires_at = 1'700'000'900;
    s.player.id = 7;
    s.player.uuid = "0f3c";
    s.player.username = std::move(username);
    s.player.email = "steve@example.com";
    s.player.status = "active";
    return s;
}

// Replaces the whole content and then sets the mode explicitly, so the umask has no say in it. The
// stream is a temporary that closes at the end of its statement; the bytes are therefore on disk
// before the mode changes or the test reads them.
void write_text(const fs::path& path,
                std::string_view text,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

// An unreadable file turns into a marker text, so a comparison with the expected content fails
// with a readable difference and the test goes on.
std::string read_text(const fs::path& path) {
    auto bytes = vtx::atomic_file::read_file(path);
    return bytes ? *bytes : std::string("<unreadable>");
}

// Gives the permission bits without the file type, or 0 when stat fails. stat follows links, so a
// link would report the mode of its target; the link test checks for that separately.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A load has three outcomes: an error, success without a session, and a session. An error is
// recorded here as a test failure and then returned as nullopt, so a caller expecting nullopt
// still fails when the load broke.
std::optional<AuthSession> load_ok() {
    auto loaded = load_session();
    EXPECT_TRUE(loaded) << loaded.error().render();
    return loaded ? *loaded : std::nullopt;
}

// The loaded session is remembered for the whole process and would leak from one test into the
// next, while the data folder is new for each test. The memory is therefore dropped on both sides
// of a test. A test drops it midway as well to force the next load back to the stored copy.
class SessionStoreBase : public ::testing::Test {
  protected:
    void SetUp() override { vtx::central::drop_cached_session(); }
    void TearDown() override { vtx::central::drop_cached_session(); }
    [[nodiscard]] fs::path file() const { return home_.data() / "auth" / "session.json"; }

    vtx::test::TempHome home_;
};

// No secret service at all: the session lives in the file.
class SessionStore : public SessionStoreBase {
  protected:
    // As a member of the derived class it is built after the temporary home and destroyed before
    // it, so it covers SetUp, the test body and TearDown.
    vtx::test::NoSecretService no_service_;
};

// The second load checks the outcome itself, telling success with nothing from an error. Signing
// out with nothing stored must succeed too.
TEST_F(SessionStore, NothingStoredAnywhereIsNoSession) {
    EXPECT_EQ(load_ok(), std::nullopt);
    auto got = vtx::central::load_session();
    ASSERT_TRUE(got) << got.error().render();
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_TRUE(vtx::central::clear_session());
}

TEST_F(SessionStore, SessionSurvivesReloadThroughTheFileFallback) {
    const AuthSession s = sample("acc-1", "ref-1");
    ASSERT_TRUE(save_session(s));
    // Compared byte for byte: the file holds exactly the serialized session, with no added newline
    // or wrapper. The folder is closed to other users as well as the file.
    EXPECT_EQ(read_text(file()), write_auth_session(s));
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(mode_of(file().parent_path()), 0700u);

    vtx::central::drop_cached_session();
    EXPECT_EQ(load_ok(), s);

    // Once loaded, the memory answers without the disk.
    fs::remove(file());
    EXPECT_EQ(load_ok(), s);

    // The file is already gone at this point, so the sign-out must cope with its absence. It must
    // also replace the remembered session, or the next load would still answer with it.
    ASSERT_TRUE(vtx::central::clear_session());
    EXPECT_EQ(load_ok(), std::nullopt);
}

TEST_F(SessionStore, FileContentDecidesBetweenSessionNothingAndError) {
    struct Case {
        std::string_view name;
        std::string content;
        std::string_view error_prefix;  // empty: the load answers no session
    };
    // The explicit length 8 keeps the zero bytes in the sealed case; built from the literal alone,
    // that string would end after its first byte. Content that is blank or unreadable as text
    // counts as no session, while text that starts as JSON and fails is an error.
    const Case cases[] = {
        {"empty", "", ""},
        {"blank", " \n\t", ""},
        {"sealed by another system", std::string("\x01\x00\x00\x00\xd0\x8c\x9d\xdf", 8), ""},
        {"broken JSON", "{\"access_token\":", "JSON sessao (arquivo) invalido: "},
        {"not a session", "{\"access_token\":\"a\"}", "JSON sessao (arquivo) invalido: missing field"},
    };
    for (const Case& c : cases) {
        // An answer remembered from the previous case could otherwise stand in for reading the
        // file just written.
        vtx::central::drop_cached_session();
        write_text(file(), c.content);
        auto loaded = load_session();
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().render();
            EXPECT_EQ(*loaded, std::nullopt) << c.name;
        } else {
            ASSERT_FALSE(loaded) << c.name;
            // Only the start of the message is fixed, since the parser's own detail follows it.
            // The error kind is checked besides, as callers can branch on it without reading the
            // text.
            EXPECT_TRUE(loaded.error().render().starts_with(c.error_prefix))
                << c.name << ": " << loaded.error().render();
            EXPECT_TRUE(
                vtx::central::is_central_error(loaded.error(), vtx::central::CentralErrorKind::SessionJson));
            // A failed load keeps nothing in memory, so the next load tries again.
            EXPECT_FALSE(load_session()) << c.name;
        }
    }
}

TEST_F(SessionStore, FolderInPlaceOfTheFileIsNoSessionAndSurvivesClear) {
    // The inner folder makes session.json a directory that is not empty, which a plain,
    // non-recursive remove cannot delete. Both the load and the sign-out must still succeed and
    // leave it in place.
    fs::create_directories(file() / "inner");
    EXPECT_EQ(load_ok(), std::nullopt);
    EXPECT_TRUE(vtx::central::clear_session());
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(SessionStore, EarlierInstallationsPlainFileIsReadAndRewrittenPrivate) {
    const AuthSession s = sample("acc-old", "ref-old");
    // Leading blanks and indentation make this text differ from what write_auth_session gives, so
    // the comparison below shows that the load really rewrote the file. The mode starts as 0644
    // and must end as 0600.
    const std::string pretty = "  \n" + vtx::json::to_pretty(vtx::json::to_value(s));
    write_text(
        file(), pretty,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    EXPECT_EQ(load_ok(), s);
    // The store would not take it, so the file now holds the current form, for the user alone.
    EXPECT_EQ(read_text(file()), write_auth_session(s));
    EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(SessionStore, LinkInPlaceOfTheFileIsReplacedByAPrivateFile) {
    const fs::path shared = home_.data() / "shared.json";
    write_text(shared, "{}",
               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::create_directories(file().parent_path());
    // The link's folder has to exist first. Writing through this link would put the tokens into
    // shared.json, which other users can read, so the save has to replace the link itself.
    fs::create_symlink(shared, file());

    const AuthSession s = sample("acc-1", "ref-1");
    ASSERT_TRUE(save_session(s));
    // is_symlink looks at the path itself, whereas mode_of follows links. This check is what makes
    // the mode below that of a real file in the auth folder.
    EXPECT_FALSE(fs::is_symlink(file()));
    EXPECT_EQ(read_text(file()), write_auth_session(s));
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(read_text(shared), "{}");  // what the link named is left as it was
}

TEST_F(SessionStore, PlayerPatchTouchesOnlyTheMemory) {
    const AuthSession s = sample("acc-1", "ref-1");
    // Written behind the store's back, so that the disk holds a session while the memory holds
    // none.
    write_text(file(), write_auth_session(s));
    vtx::central::PlayerInfo richer = s.player;
    richer.cash = 500;

    // Stored on disk but never loaded: nothing to patch, nothing written.
    EXPECT_EQ(vtx::central::update_cached_player(richer), std::nullopt);
    EXPECT_EQ(read_text(file()), write_auth_session(s));

    // This load fills the memory, which the patch needs. Afterwards the new cash value of 500
    // shows in later loads, but the file still has the text from before the patch.
    ASSERT_EQ(load_ok(), s);
    auto patched = vtx::central::update_cached_player(richer);
    ASSERT_TRUE(patched);
    EXPECT_EQ(patched->player.cash, 500);
    EXPECT_EQ(load_ok().value_or(AuthSession{}).player.cash, 500);
    EXPECT_EQ(read_text(file()), write_auth_session(s));
}

TEST_F(SessionStore, SaveIfCurrentSavesOnlyOverTheSessionItBeganFrom) {
    struct Case {
        std::optional<AuthSession> stored;
        bool saves;
    };
    // The guard is the refresh token the renewal began from, here ref-start. A stored ref-start is
    // replaced by acc-2. With ref-login or nothing stored, the renewal is dropped, so a late
    // answer cannot undo a newer sign-in or a sign-out.
    const Case cases[] = {
        {std::nullopt, false},  // signed out meanwhile
        {sample("acc-1", "ref-start"), true},
        {sample("acc-login", "ref-login", "Alex"), false},
    };
    const AuthSession renewed = sample("acc-2", "ref-2");
    for (const Case& c : cases) {
        ASSERT_TRUE(vtx::central::clear_session());
        if (c.stored) {
            ASSERT_TRUE(save_session(*c.stored));
        }
        // Succeeds in all three cases, whether or not it stored anything, so the outcome has to be
        // read back: first from memory, then from the file once the memory is dropped.
        ASSERT_TRUE(vtx::central::save_session_if_current("ref-start", renewed));
        const std::optional<AuthSession> expected = c.saves ? renewed : c.stored;
        EXPECT_EQ(load_ok(), expected);
        vtx::central::drop_cached_session();
        EXPECT_EQ(load_ok(), expected);
    }
}

TEST_F(SessionStore, WorkBegunBeforeASignInOrSignOutStoresNothing) {
    const AuthSession renewed = sample("acc-2", "ref-2");
    auto saved = save_session(sample("acc-1", "ref-1"));
    ASSERT_TRUE(saved);
    auto began = vtx::central::load_stored_session();
    ASSERT_TRUE(began && began->session);
    // A save returns the generation it created, and a load reports the same number along with the
    // session. Work that takes time keeps that number and hands it back when it wants to store its
    // result.
    EXPECT_EQ(began->generation, *saved);

    // A sign-out, and a sign-out followed by a sign-in of the same account: both move it on.
    ASSERT_TRUE(vtx::central::clear_session());
    // Comparing with false asks for a successful call that stored nothing; an error would not be
    // equal to it.
    EXPECT_EQ(vtx::central::save_session_if_generation(began->generation, renewed), false);
    EXPECT_EQ(load_ok(), std::nullopt);
    vtx::central::drop_cached_session();
    EXPECT_EQ(load_ok(), std::nullopt);
    EXPECT_FALSE(fs::exists(file()));

    // The tokens are the same as in the first session, so a comparison of tokens would let the old
    // work through. The generation still tells the two sign-ins apart.
    const AuthSession again = sample("acc-1", "ref-1");
    ASSERT_TRUE(save_session(again));
    EXPECT_EQ(vtx::central::save_session_if_generation(began->generation, renewed), false);
    EXPECT_EQ(load_ok(), again);

    // With a generation read after the latest sign-in the same save goes through, which shows that
    // the refusals above came from the number and not from the session.
    auto current = vtx::central::load_stored_session();
    ASSERT_TRUE(current);
    EXPECT_EQ(vtx::central::save_session_if_generation(current->generation, renewed), true);
    vtx::central::drop_cached_session();
    EXPECT_EQ(load_ok(), renewed);
}

TEST_F(SessionStore, ASignOutRemovesAnInterruptedSaveOfTheSession) {
    ASSERT_TRUE(save_session(sample("acc-1", "ref-1")));
    // What a launcher killed during a save of the fallback file leaves: a temporary, named by its
    // process, that holds the whole session.
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    // The name carries the writer's process id and then a counter: for process 4242 it would be
    // .session.json.4242-3.tmp. The sign-out uses the id to tell an abandoned temporary from one
    // still being written.
    const fs::path left = file().parent_path() / fmt::format(".session.json.{}-3.tmp", dead);
    write_text(left, write_auth_session(sample("acc-1", "ref-1")));
    // One of this running process is not a leftover and stays.
    const fs::path ours = file().parent_path() / fmt::format(".session.json.{}-9.tmp", ::getpid());
    write_text(ours, "{");

    ASSERT_TRUE(vtx::central::clear_session());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(ours));
    EXPECT_FALSE(fs::exists(file()));
}

TEST(CredentialStoreWithoutService, EveryCallFailsAsUnavailable) {
    vtx::test::NoSecretService no_service;
    auto entry = vtx::platform::credential_entry("Vantorix", "auth-session");
    ASSERT_TRUE(entry);
    // An error without a CredentialFailure detail is reported as Other, so the comparison with
    // Unavailable fails cleanly and no null pointer is followed.
    auto kind_of = [](const vtx::Error& e) {
        const auto* failure = e.find<vtx::platform::CredentialFailure>();
        return failure ? failure->kind : vtx::platform::CredentialFailureKind::Other;
    };
    auto read = vtx::platform::read_credential(*entry);
    ASSERT_FALSE(read);
    EXPECT_EQ(kind_of(read.error()), vtx::platform::CredentialFailureKind::Unavailable)
        << read.error().render();
    EXPECT_TRUE(read.error().render().starts_with("Secret Service indisponível")) << read.error().render();
    auto write = vtx::platform::write_credential(*entry, "x");
    ASSERT_FALSE(write);
    EXPECT_EQ(kind_of(write.error()), vtx::platform::CredentialFailureKind::Unavailable);
    auto removed = vtx::platform::delete_credential(*entry);
    ASSERT_FALSE(removed);
    EXPECT_EQ(kind_of(removed.error()), vtx::platform::CredentialFailureKind::Unavailable);
}

// A failed read of the credential store says nothing of what it holds; a sign-out does.
TEST_F(SessionStore, AFailedKeyringReadIsAskedAgainWhileASignOutIsRemembered) {
    // The number of logged read failures shows how often the credential store was really asked,
    // which the load's result alone cannot tell.
    vtx::test::LogCapture log(std::array{vtx::central::kSessionTarget});
    const std::string_view asked = "Keyring leitura falhou";
    EXPECT_EQ(load_ok(), std::nullopt);
    EXPECT_EQ(load_ok(), std::nullopt);
    EXPECT_EQ(log.count(asked), 2u);

    // Nothing was remembered, so the file, read first, answers the next load.
    const AuthSession s = sample("acc-1", "ref-1");
    write_text(file(), write_auth_session(s));
    EXPECT_EQ(load_ok(), s);
    EXPECT_EQ(log.count(asked), 2u);

    // Signing out leaves a remembered answer of no session. The two loads after it find neither
    // file nor session, yet the count stays at 2 because the store is not asked again. Dropping
    // the memory brings the question back, and the count goes to 3.
    ASSERT_TRUE(vtx::central::clear_session());
    EXPECT_EQ(load_ok(), std::nullopt);
    EXPECT_EQ(load_ok(), std::nullopt);
    EXPECT_EQ(log.count(asked), 2u);

    vtx::central::drop_cached_session();  // as at the next start
    EXPECT_EQ(load_ok(), std::nullopt);
    EXPECT_EQ(log.count(asked), 3u);
}

vtx::platform::CredentialFailureKind failure_kind(const vtx::Error& e) {
    const auto* failure = e.find<vtx::platform::CredentialFailure>();
    return failure ? failure->kind : vtx::platform::CredentialFailureKind::Other;
}

TEST_F(SessionStoreBase, ASilentSessionBusFailsEachCallAndTheFileHoldsTheSession) {
    if (vtx::test::keyring_available())
        GTEST_SKIP() << "the keyring run's process is already on its bus";
    using vtx::test::call_within;
    {
        vtx::test::SilentBus bus;
        ASSERT_TRUE(bus.listening());
        // The result has three layers: whether the call ended in time, whether the load succeeded,
        // and whether there was a session. A silent bus must give yes, yes and no.
        auto loaded = call_within([] { return load_session(); });
        ASSERT_TRUE(loaded) << "the load waits on the silent bus";
        ASSERT_TRUE(*loaded) << loaded->error().render();
        EXPECT_EQ(**loaded, std::nullopt);

        const AuthSession s = sample("acc-1", "ref-1");
        // The session is captured by copy, so the call does not depend on this test's local
        // variable should it still be running after the wait is given up.
        auto saved = call_within([s] { return save_session(s).has_value(); });
        ASSERT_TRUE(saved) << "the save waits on the silent bus";
        EXPECT_TRUE(*saved);
        EXPECT_EQ(read_text(file()), write_auth_session(s));
        vtx::central::drop_cached_session();
        auto again = call_within([] { return load_session(); });
        ASSERT_TRUE(again && *again);
        EXPECT_EQ(**again, s);

        auto cleared = call_within([] { return vtx::central::clear_session().has_value(); });
        ASSERT_TRUE(cleared) << "the sign-out waits on the silent bus";
        EXPECT_TRUE(*cleared);
        EXPECT_FALSE(fs::exists(file()));
    }
}

// ---- with gnome-keyring (the keyring run only) -------------------------------------------------

class KeyringSession : public SessionStoreBase {
  protected:
    // The keyring outlives the test's temporary home, so a session left by an earlier test has to
    // be removed by hand. The requirement check comes first, before anything touches the store.
    void SetUp() override {
        VTX_REQUIRE_KEYRING();
        SessionStoreBase::SetUp();
        ASSERT_TRUE(vtx::central::clear_session());
    }
    // GoogleTest calls TearDown even when SetUp skipped the test, hence the second look at the
    // keyring. The memory is dropped last because the sign-out itself leaves a remembered answer.
    void TearDown() override {
        if (vtx::test::keyring_available())
            (void)vtx::central::clear_session();
        SessionStoreBase::TearDown();
    }
    // Reads the entry directly, past the session memory and the file, to show what the keyring
    // itself holds. A failed read also gives nullopt, but it has been recorded as a test failure
    // by then.
    static std::optional<std::string> secret() {
        auto entry = vtx::central::session_keyring_entry();
        EXPECT_TRUE(entry);
        auto read = vtx::platform::read_credential(*entry);
        EXPECT_TRUE(read) << read.error().render();
        return read ? *read : std::nullopt;
    }
};

TEST_F(KeyringSession, SessionSurvivesReloadThroughTheKeyring) {
    const AuthSession s = sample("acc-1", "ref-1");
    ASSERT_TRUE(save_session(s));
    EXPECT_EQ(secret(), write_auth_session(s));
    EXPECT_FALSE(fs::exists(file()));

    vtx::central::drop_cached_session();
    EXPECT_EQ(load_ok(), s);

    ASSERT_TRUE(vtx::central::clear_session());
    EXPECT_EQ(secret(), std::nullopt);
    EXPECT_EQ(load_ok(), std::nullopt);
    EXPECT_TRUE(vtx::central::clear_session());
}

TEST_F(KeyringSession, PlainFileMovesIntoTheKeyring) {
    const AuthSession s = sample("acc-old", "ref-old");
    write_text(file(), vtx::json::to_pretty(vtx::json::to_value(s)));
    vtx::central::drop_cached_session();  // found at start, not after the fixture's sign-out
    EXPECT_EQ(load_ok(), s);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(secret(), write_auth_session(s));
}

TEST_F(KeyringSession, TheFileIsReadFirstAndABadSecretFailsTheLoad) {
    // The keyring holds a good session during the first half, so the error shows that a broken
    // file stops the load and is not passed over in favour of the keyring.
    ASSERT_TRUE(save_session(sample("acc-1", "ref-1")));
    vtx::central::drop_cached_session();
    write_text(file(), "{broken");
    auto from_file = load_session();
    ASSERT_FALSE(from_file);
    EXPECT_TRUE(from_file.error().render().starts_with("JSON sessao (arquivo) invalido: "))
        << from_file.error().render();

    fs::remove(file());
    auto entry = vtx::central::session_keyring_entry();
    // Overwrites the good entry from the start of the test. No drop is needed before the next
    // load, because the failed one left nothing in memory.
    ASSERT_TRUE(vtx::platform::write_credential(*entry, "not json"));
    auto from_keyring = load_session();
    ASSERT_FALSE(from_keyring);
    EXPECT_TRUE(from_keyring.error().render().starts_with("JSON sessao (keyring) invalido: "))
        << from_keyring.error().render();
}

// The process that answers for the Secret Service on the session bus.
pid_t secret_service_pid() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return 0;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Gives back this function's reference to the shared connection. It happens before the reply
    // is examined, so the failure path releases it too.
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return 0;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// Lets a stopped process go on when it goes.
struct Resume {
    pid_t pid;
    // Runs on an early return from a failed ASSERT as well. Without it the keyring would stay
    // stopped for the sign-out in TearDown and for the tests that follow.
    ~Resume() { (void)::kill(pid, SIGCONT); }
};

TEST_F(KeyringSession, AKeyringThatFailedAtStartAnswersTheNextLoad) {
    const AuthSession s = sample("acc-1", "ref-1");
    ASSERT_TRUE(save_session(s));
    ASSERT_FALSE(fs::exists(file()));
    vtx::central::drop_cached_session();  // as at the next start
    const pid_t daemon = secret_service_pid();
    // A pid of 0 makes kill signal the caller's whole process group, so SIGSTOP would freeze the
    // test run itself.
    ASSERT_GT(daemon, 0);
    {
        ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
        Resume resume{daemon};
        auto loaded = vtx::test::call_within([] { return load_session(); });
        ASSERT_TRUE(loaded) << "the load waits on the stopped keyring";
        ASSERT_TRUE(*loaded) << loaded->error().render();
        EXPECT_EQ(**loaded, std::nullopt);
    }
    // Once the keyring is done with the call it held, a load finds the session in it.
    EXPECT_TRUE(vtx::test::eventually([&s] {
        auto loaded = load_session();
        return loaded && *loaded && **loaded == s;
    }));
}

TEST_F(KeyringSession, AStoppedKeyringFailsEachCallAndTheFileHoldsTheSession) {
    using vtx::test::call_within;
    const AuthSession s = sample("acc-1", "ref-1");
    ASSERT_TRUE(save_session(s));  // the service connection is made and the store answers
    const pid_t daemon = secret_service_pid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    // Destroyed at the end of the test body, before TearDown signs out, so the keyring answers
    // again by then.
    Resume resume{daemon};

    auto entry = vtx::central::session_keyring_entry();
    ASSERT_TRUE(entry);
    auto read = call_within([e = *entry] { return vtx::platform::read_credential(e); });
    ASSERT_TRUE(read) << "the read waits on the stopped keyring";
    ASSERT_FALSE(*read);
    EXPECT_EQ(failure_kind(read->error()), vtx::platform::CredentialFailureKind::Unavailable);

    const AuthSession renewed = sample("acc-2", "ref-2");
    auto saved = call_within([renewed] { return save_session(renewed).has_value(); });
    ASSERT_TRUE(saved) << "the save waits on the stopped keyring";
    EXPECT_TRUE(*saved);
    EXPECT_EQ(read_text(file()), write_auth_session(renewed));
    // The stopped keyring still has acc-1 while the file has acc-2. The reload must give acc-2,
    // which works because the file is read before the keyring.
    vtx::central::drop_cached_session();
    auto loaded = call_within([] { return load_session(); });
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, renewed);
}

TEST(KeyringCredentialStore, WritesReadsAndDeletesOneEntry) {
    VTX_REQUIRE_KEYRING();
    auto entry = vtx::platform::credential_entry("Vantorix-test", "round-trip");
    ASSERT_TRUE(entry);
    (void)vtx::platform::delete_credential(*entry);

    // The fallback text stands for a failed call: it differs from nullopt, so a failure cannot
    // pass for an absent entry.
    EXPECT_EQ(vtx::platform::read_credential(*entry).value_or("<failed>"), std::nullopt);
    // Long enough for a session with a large player record, with text beyond ASCII.
    const std::string secret = std::string(20000, 'x') + "ção";
    ASSERT_TRUE(vtx::platform::write_credential(*entry, "first"));
    // Writes over the first value without a delete between them. The secret is 20005 bytes long:
    // 20000 letters and three characters that take five bytes in UTF-8.
    ASSERT_TRUE(vtx::platform::write_credential(*entry, secret));
    EXPECT_EQ(vtx::platform::read_credential(*entry).value_or("<failed>"), secret);

    // Another user of the same service is another entry.
    auto other = vtx::platform::credential_entry("Vantorix-test", "someone-else");
    EXPECT_EQ(vtx::platform::read_credential(*other).value_or("<failed>"), std::nullopt);

    // Each fallback is the opposite of the expected answer, so a failed call cannot pass. The
    // first delete reports true for an entry removed, the second false for nothing there, which is
    // not an error.
    EXPECT_EQ(vtx::platform::delete_credential(*entry).value_or(false), true);
    EXPECT_EQ(vtx::platform::delete_credential(*entry).value_or(true), false);
    EXPECT_EQ(vtx::platform::read_credential(*entry).value_or("<failed>"), std::nullopt);
}

}  // namespace
