#include "central/session.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <chrono>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/temp_file.hpp"
#include "central/error.hpp"
#include "config/paths.hpp"

namespace vtx::central {
namespace {

namespace fs = std::filesystem;

// The in-memory copy, behind a mutex held only while the copy itself is touched. `none_stored`
// remembers that a load found no session anywhere, so that a signed-out launcher does not ask the
// credential store (and wait on the session bus) at every load. Only the store's own answer that it
// holds nothing counts: a read that failed says nothing of what is stored.
struct Memory {
    std::mutex mutex;
    std::optional<AuthSession> session;
    bool none_stored = false;
};

Memory& memory() {
    static Memory* m = new Memory();  // never destroyed: tasks may still load at process end
    return *m;
}

// What the memory answers for a load: a session, a remembered "nobody", or nothing known (none).
std::optional<std::optional<AuthSession>> memory_get() {
    std::lock_guard lock(memory().mutex);
    if (memory().session)
        return memory().session;
    if (memory().none_stored)
        return std::optional<AuthSession>();
    return std::nullopt;
}

void memory_set(const AuthSession& session) {
    std::lock_guard lock(memory().mutex);
    memory().session = session;
    memory().none_stored = false;
}

void memory_set_none() {
    std::lock_guard lock(memory().mutex);
    memory().session.reset();
    memory().none_stored = true;
}

// Moved on, under store_mutex, by every sign-in and sign-out; read without it.
std::atomic<std::uint64_t>& generation() {
    static std::atomic<std::uint64_t> g{1};
    return g;
}

// Serialises everything that reads or writes the credential store and the file: loads that miss
// the memory, saves, the compare-and-save of save_session_if_current, and clears. Without it a
// background renewal could compare against the old session, let a login save, and then overwrite
// that login.
std::mutex& store_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A session file of an earlier installation, and the fallback file this system writes, both hold
// the JSON text itself.
bool is_plain_json(std::string_view bytes) {
    for (char c : bytes) {
        if (!is_blank(c))
            return c == '{';
    }
    return false;
}

// The fallback file is protected by its mode alone (0600 in a 0700 folder): its content is the
// session's text. Content in any other form was sealed by another system's data protection and
// cannot be opened here.
Result<std::string> unseal(std::string_view /*bytes*/) {
    return fail("o conteúdo não é uma sessão em texto (protegido por outro sistema?)");
}

void remove_file_quietly(const fs::path& path) {
    (void)::unlink(path.c_str());  // a folder or nothing at that path: nothing to do
}

Result<void> save_locked(const AuthSession& session) {
    const std::string text = write_auth_session(session);
    memory_set(session);
    auto path = session_file_path();
    if (!path)
        return std::unexpected(std::move(path.error()));

    Result<void> stored = fail("");
    auto entry = session_keyring_entry();
    if (entry) {
        stored = platform::write_credential(*entry, text);
    } else {
        stored = std::unexpected(std::move(entry.error()));
    }
    if (stored) {
        remove_file_quietly(*path);
    } else {
        log::warn(kSessionTarget, "Keyring nao gravou sessao ({}); usando session.json em {}",
                  stored.error().render(), path->string());
        // An earlier installation's file may be readable by others; the replacement keeps the
        // target's mode, so narrow it first. A link is not followed for its mode: it goes, and
        // the new file is 0600 like one written where nothing was.
        struct stat st {};
        if (::lstat(path->c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode))
                (void)::chmod(path->c_str(), S_IRUSR | S_IWUSR);
            else if (S_ISLNK(st.st_mode))
                remove_file_quietly(*path);
        }
        if (auto written = atomic_file::write_atomic(*path, text); !written)
            return fail(session_write_error(std::move(written.error())));
    }
    log::info(kSessionTarget, "Sessao salva para jogador {} ({})", session.player.username,
              session.player.uuid);
    return {};
}

Result<std::optional<AuthSession>> load_locked() {
    if (auto cached = memory_get())
        return *cached;
    auto path = session_file_path();
    if (!path)
        return std::unexpected(std::move(path.error()));

    std::error_code ec;
    if (fs::is_regular_file(*path, ec)) {
        auto bytes = atomic_file::read_file(*path);
        if (!bytes) {
            log::warn(kSessionTarget, "Leitura session.json falhou: {}", bytes.error().render());
        } else if (!bytes->empty()) {
            const bool plain = is_plain_json(*bytes);
            auto text = plain ? Result<std::string>(std::move(*bytes)) : unseal(*bytes);
            if (!text) {
                log::warn(kSessionTarget, "Leitura session.json falhou: {}", text.error().render());
            } else {
                auto session = read_auth_session(*text);
                if (!session)
                    return fail(session_json_error("arquivo", std::move(session.error())));
                memory_set(*session);
                // Moves the session into the credential store when it takes it now; otherwise
                // the file is written again in the current form. Either way the load succeeded.
                if (plain)
                    (void)save_locked(*session);
                return std::optional<AuthSession>(std::move(*session));
            }
        }
    }

    auto entry = session_keyring_entry();
    if (!entry)
        return std::unexpected(std::move(entry.error()));
    auto secret = platform::read_credential(*entry);
    if (!secret) {
        // Not remembered: a store that was slow at start-up answers a later load.
        log::warn(kSessionTarget, "Keyring leitura falhou ({})", secret.error().render());
        return std::optional<AuthSession>();
    }
    if (!*secret || (*secret)->empty()) {
        memory_set_none();
        return std::optional<AuthSession>();
    }
    auto session = read_auth_session(**secret);
    if (!session)
        return fail(session_json_error("keyring", std::move(session.error())));
    memory_set(*session);
    return std::optional<AuthSession>(std::move(*session));
}

}  // namespace

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool api_tokens_fresh(const AuthSession& session) {
    // now < expires_at - 60, written so that no value of expires_at overflows.
    return session.expires_at && unix_now() + 60 < *session.expires_at;
}

Result<AuthSession> read_auth_session(std::string_view text) {
    return json::read<AuthSession>(text);
}

std::string write_auth_session(const AuthSession& session) {
    return json::to_compact(json::to_value(session));
}

Result<std::optional<AuthSession>> load_session() {
    if (auto cached = memory_get())
        return *cached;
    std::lock_guard lock(store_mutex());
    return load_locked();
}

Result<StoredSession> load_stored_session() {
    std::lock_guard lock(store_mutex());
    auto loaded = load_locked();
    if (!loaded)
        return std::unexpected(std::move(loaded.error()));
    return StoredSession{std::move(*loaded), generation().load()};
}

std::uint64_t session_generation() {
    return generation().load();
}

Result<std::uint64_t> save_session(const AuthSession& session) {
    std::lock_guard lock(store_mutex());
    const std::uint64_t started = generation().fetch_add(1) + 1;
    if (auto saved = save_locked(session); !saved)
        return std::unexpected(std::move(saved.error()));
    return started;
}

Result<bool> save_session_if_generation(std::uint64_t expected, const AuthSession& session) {
    std::lock_guard lock(store_mutex());
    if (generation().load() != expected) {
        log::warn(kSessionTarget, "save_session ignorado: login ou logout durante operacao async");
        return false;
    }
    if (auto saved = save_locked(session); !saved)
        return std::unexpected(std::move(saved.error()));
    return true;
}

Result<void> save_session_if_current(std::string_view expected_refresh_token, const AuthSession& session) {
    std::lock_guard lock(store_mutex());
    auto current = load_locked();
    if (!current)
        return std::unexpected(std::move(current.error()));
    if (!*current) {
        log::warn(kSessionTarget, "save_session ignorado: logout durante operacao async");
        return {};
    }
    if ((*current)->refresh_token != expected_refresh_token) {
        log::warn(kSessionTarget,
                  "save_session ignorado: sessao substituida durante operacao async (ex.: login)");
        return {};
    }
    return save_locked(session);
}

std::optional<AuthSession> update_cached_player(const PlayerInfo& player) {
    std::lock_guard lock(memory().mutex);
    if (!memory().session)
        return std::nullopt;
    memory().session->player = player;
    return memory().session;
}

Result<void> clear_session() {
    std::lock_guard lock(store_mutex());
    generation().fetch_add(1);
    drop_cached_session();
    auto entry = session_keyring_entry();
    if (!entry)
        return std::unexpected(std::move(entry.error()));
    if (auto deleted = platform::delete_credential(*entry); !deleted)
        log::warn(kSessionTarget, "Keyring limpeza: {}", deleted.error().render());
    auto path = session_file_path();
    if (!path)
        return std::unexpected(std::move(path.error()));
    remove_file_quietly(*path);
    // A save of the fallback file that was cut off holds a whole session under a temporary name.
    (void)temp_name::remove_stale(path->parent_path());
    memory_set_none();
    return {};
}

void drop_cached_session() {
    std::lock_guard lock(memory().mutex);
    memory().session.reset();
    memory().none_stored = false;
}

Result<fs::path> session_file_path() {
    const fs::path dir = config::data_root() / "auth";
    if (auto made = atomic_file::create_dirs(dir); !made)
        return fail(auth_dir_error(std::move(made.error())));
    // The fallback file's protection is that no other user can reach it.
    (void)::chmod(dir.c_str(), S_IRWXU);
    return dir / "session.json";
}

Result<platform::CredentialEntry> session_keyring_entry() {
    auto entry = platform::credential_entry(kKeyringService, kKeyringUser);
    if (!entry)
        return fail(keyring_error(entry.error().render()));
    return entry;
}

}  // namespace vtx::central
