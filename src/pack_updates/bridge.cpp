/*
 * Keeps one in-memory record for each started pack and publishes it to the game as state.json.
 * Registering a pack clears the old request, stores a record with a new session and writes the
 * first state. Later changes go through `update_pack_bridge`, which alters memory only, so the
 * game sees them after the next `write_bridge_state`. One mutex guards the records for short
 * accesses, another covers a whole file write; the write lock is taken first and the record lock
 * inside it, an order new code has to keep.
 */
#include "pack_updates/bridge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "config/paths.hpp"
#include "pack_updates/pack_updates.hpp"

namespace vtx::pack_updates {
namespace {

namespace fs = std::filesystem;

constexpr int kProtocol = 1;

// `mutex` guards `by_pack`, and `std::less<>` lets a `string_view` find a pack without building a
// string.
struct Bridges {
    std::mutex mutex;
    std::map<std::string, PackBridge, std::less<>> by_pack;
};

// Allocated once and never freed, so threads still at work while the program exits cannot meet a
// destroyed mutex or map.
Bridges& bridges() {
    static Bridges* b = new Bridges();
    return *b;
}

// Held for the whole of one state.json write, so that two writers never interleave their
// state.tmp.
std::mutex& bridge_state_write_lock() {
    static std::mutex* m = new std::mutex();
    return *m;
}

// A clock set before 1970 yields 0 instead of a negative time.
long long seconds_since_epoch() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

Result<std::string> new_session() {
    auto bytes = random::random_bytes(16);
    if (!bytes)
        return std::unexpected(bytes.error());
    std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    return digest::to_hex(view);
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // `write` may take fewer bytes than asked: of 300 it may store 100, and the loop goes on
        // with the other 200. An interruption by a signal only means trying again.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// state.tmp is always a new regular file: whatever stood under that name (a stale file, a link
// planted there) is removed first and never followed; then it is renamed over state.json.
Result<void> replace_state_file(const fs::path& folder, std::string_view text) {
    if (auto made = atomic_file::create_dirs(folder); !made)
        return made;
    const fs::path temporary = folder / kBridgeStateTemporary;
    const fs::path target = folder / kBridgeStateFile;
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return failf("Remover {}: {}", text::path_text(temporary), os_error_text(errno));
    // `O_EXCL` makes the open fail if the name exists again after the removal, instead of writing
    // into a file made by someone else.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return failf("Criar {}: {}", text::path_text(temporary), os_error_text(errno));
    auto written = write_all(fd.get(), text);
    // Closed by hand because a late write error may surface only here, and it must be known before
    // the rename puts the file in place.
    const int closed = fd.close();
    if (!written || closed != 0) {
        // The cause is read before `unlink`, which may change errno.
        const std::string cause = written ? os_error_text(errno) : written.error().render();
        (void)::unlink(temporary.c_str());
        return failf("Gravar {}: {}", text::path_text(temporary), cause);
    }
    // Both names are in one folder, so the rename is atomic: the game reads either the old text or
    // the complete new one.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        (void)::unlink(temporary.c_str());
        return failf("Renomear {} para {}: {}", text::path_text(temporary), text::path_text(target),
                     os_error_text(code));
    }
    return {};
}

}  // namespace

Result<fs::path> pack_bridge_dir(std::string_view pack_id) {
    auto game_dir = config::instance_minecraft_dir(pack_id);
    if (!game_dir)
        return game_dir;
    return *game_dir / kBridgeFolder;
}

std::string bridge_state_text(const PackBridge& bridge, const BridgeEntryView& entry, long long updated_at) {
    // Members in byte order of their keys; the companion mod may compare texts.
    json::Value state = json::Value::object();
    state["available"] = entry.available;
    state["dismissed"] = entry.dismissed;
    state["error"] = bridge.error ? json::Value(*bridge.error) : json::Value(nullptr);
    // Only the latest request acted on is published; the full set stays in memory.
    state["handled_request"] = bridge.handled_request;
    state["pack_name"] = entry.pack_name;
    state["protocol"] = kProtocol;
    state["restart_requested"] = bridge.restart_requested;
    state["session"] = bridge.session;
    state["update_key"] = entry.update_key;
    state["updated_at"] = updated_at;
    return json::to_compact(state);
}

Result<void> register_pack_bridge(const std::string& pack_id) {
    auto folder = pack_bridge_dir(pack_id);
    if (!folder)
        return std::unexpected(folder.error());
    if (auto made = atomic_file::create_dirs(*folder); !made)
        return made;
    (void)::unlink((*folder / kBridgeRequestFile).c_str());
    // Drawn before the registry is touched: if this fails, an earlier record stays as it was.
    auto session = new_session();
    if (!session)
        return std::unexpected(session.error());
    {
        // The inner block releases this lock before `write_bridge_state` takes the same
        // non-recursive mutex; holding it longer would deadlock.
        std::lock_guard lock(bridges().mutex);
        bridges().by_pack.insert_or_assign(pack_id, PackBridge{.session = std::move(*session)});
    }
    return write_bridge_state(pack_id);
}

Result<void> write_bridge_state(std::string_view pack_id) {
    std::lock_guard write_lock(bridge_state_write_lock());
    // Copied only once the write lock is held. Read any earlier, a writer delayed at that lock
    // could put older state over newer.
    auto bridge = pack_bridge(pack_id);
    if (!bridge)
        return {};
    // Without an update entry the game is told the pack's id as its name, no available update and
    // an empty key.
    BridgeEntryView view{.pack_name = std::string(pack_id)};
    if (auto entry = pack_update_entry(pack_id)) {
        view = {.available = entry->available,
                .dismissed = entry->dismissed,
                .pack_name = std::move(entry->packName),
                .update_key = std::move(entry->updateKey)};
    }
    auto folder = pack_bridge_dir(pack_id);
    if (!folder)
        return std::unexpected(folder.error());
    return replace_state_file(*folder, bridge_state_text(*bridge, view, seconds_since_epoch()));
}

std::optional<PackBridge> pack_bridge(std::string_view pack_id) {
    std::lock_guard lock(bridges().mutex);
    auto it = bridges().by_pack.find(pack_id);
    if (it == bridges().by_pack.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::string, PackBridge>> pack_bridges_snapshot() {
    std::lock_guard lock(bridges().mutex);
    return {bridges().by_pack.begin(), bridges().by_pack.end()};
}

// `change` runs with the record lock held, so it should be short and must not call this registry's
// functions, which would lock the same mutex again.
bool update_pack_bridge(std::string_view pack_id, const std::function<void(PackBridge&)>& change) {
    std::lock_guard lock(bridges().mutex);
    auto it = bridges().by_pack.find(pack_id);
    if (it == bridges().by_pack.end())
        return false;
    change(it->second);
    return true;
}

void clear_pack_bridges() {
    std::lock_guard lock(bridges().mutex);
    bridges().by_pack.clear();
}

}  // namespace vtx::pack_updates
