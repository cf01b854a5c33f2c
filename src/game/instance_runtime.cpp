#include "game/instance_runtime.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/runtime.hpp"
#include "platform/process_group.hpp"

namespace vtx::game {
namespace {

using namespace std::chrono_literals;

// The polls of the stop: the game alone first, then its whole group.
constexpr std::uint32_t kTriesAfterKill = 30;
constexpr std::uint32_t kTriesAfterGroupKill = 50;
// How long shut-down and a refused registration wait for a group they killed. SIGKILL ends a
// process at once; the bound only keeps one stuck in the kernel from holding the registry for good.
constexpr std::chrono::milliseconds kKilledGroupWait = 5s;

struct Registry {
    std::mutex mutex;
    std::map<std::string, RunningInstance, std::less<>> entries;
};

Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// A failed check (the child is not ours to ask about) counts as running.
bool has_ended(const RunningInstance& entry) {
    auto exit = platform::peek_exit(entry.pid);
    return exit && exit->has_value();
}

// Ends what the game started, wherever it went (a helper that left its group included). Run while
// its leader is unreaped, before the group is killed: the game holds its whole tree while it runs.
void end_descendants(pid_t pid) {
    (void)platform::end_descendants(pid, kKilledGroupWait);
}

// Reaps a killed game once it has ended. A leader that outlives the wait (stuck in the kernel) is
// left to the job, which the exit closes.
void reap_when_ended(pid_t pid) {
    if (platform::wait_until_ended(pid, kKilledGroupWait))
        (void)platform::wait_for_exit(pid);
}

// Ends the tree of a game that is no longer registered and reaps its leader once it has ended.
void end_and_reap(pid_t pid) {
    end_descendants(pid);
    (void)platform::kill_group(pid);
    reap_when_ended(pid);
}

// Reaps a game that has ended; nobody else reaps it once its entry is gone.
void reap(pid_t pid) {
    (void)platform::wait_for_exit(pid);
}

Result<bool> kill_locked(pid_t pid) {
    auto state = platform::peek_exit(pid);
    if (state && state->has_value()) {
        // The leader is not reaped yet, so the group id is still this game's own.
        end_descendants(pid);
        (void)platform::kill_group(pid);
        reap(pid);
        return true;
    }
    // What the game started goes first, while the game (frozen meanwhile) still holds all of it.
    end_descendants(pid);
    if (::kill(pid, SIGKILL) != 0)
        return failf("Falha ao encerrar processo: {}", os_error_text(errno));
    if (wait_for_exit(pid, kTriesAfterKill)) {
        // What the game started (a helper, a server) goes with it.
        (void)platform::kill_group(pid);
        reap(pid);
        return true;
    }
    (void)platform::kill_group(pid);
    if (wait_for_exit(pid, kTriesAfterGroupKill)) {
        reap(pid);
        return true;
    }
    return failf("Falha ao encerrar processo: {}",
                 fmt::format("o processo {} não encerrou após kill + taskkill", pid));
}

}  // namespace

Result<void> register_running_instance(const std::string& pack_id, pid_t pid, bool quit_after_game_stop) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.entries.begin(); it != r.entries.end();) {
        if (has_ended(it->second)) {
            // It has ended, so this does not block (what it left is killed first).
            end_descendants(it->second.pid);
            reap(it->second.pid);
            it = r.entries.erase(it);
        } else {
            ++it;
        }
    }
    if (r.entries.contains(pack_id)) {
        end_and_reap(pid);
        return fail("Este modpack ja esta em execucao.");
    }
    r.entries.emplace(pack_id, RunningInstance{pid, quit_after_game_stop});
    return {};
}

std::optional<RunningInstance> unregister_running_instance(std::string_view pack_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(pack_id);
    if (it == r.entries.end())
        return std::nullopt;
    RunningInstance entry = it->second;
    r.entries.erase(it);
    return entry;
}

bool is_instance_running(std::string_view pack_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(pack_id);
    return it != r.entries.end() && !has_ended(it->second);
}

std::vector<std::string> list_running_instances() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> ids;
    for (const auto& [id, entry] : r.entries) {
        if (!has_ended(entry))
            ids.push_back(id);
    }
    return ids;
}

bool is_instance_registered(std::string_view pack_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.entries.find(pack_id) != r.entries.end();
}

std::optional<pid_t> registered_instance_pid(std::string_view pack_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(pack_id);
    if (it == r.entries.end())
        return std::nullopt;
    return it->second.pid;
}

std::optional<std::pair<pid_t, bool>> take_instance_quit_flag(std::string_view pack_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(pack_id);
    if (it == r.entries.end())
        return std::nullopt;
    return std::pair{it->second.pid, std::exchange(it->second.quit_after_game_stop, false)};
}

void restore_instance_quit_flag(std::string_view pack_id, pid_t pid, bool quit_after_game_stop) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(pack_id);
    if (it != r.entries.end() && it->second.pid == pid)
        it->second.quit_after_game_stop = quit_after_game_stop;
}

bool wait_for_exit(pid_t pid, std::uint32_t tries) {
    for (std::uint32_t i = 0; i < tries; ++i) {
        auto state = platform::peek_exit(pid);
        if (!state)
            return false;
        if (state->has_value())
            return true;
        std::this_thread::sleep_for(runtime::scaled(100ms));
    }
    return false;
}

Result<bool> kill_instance(std::string_view pack_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(pack_id);
    if (it == r.entries.end())
        return false;
    const pid_t pid = it->second.pid;
    r.entries.erase(it);
    return kill_locked(pid);
}

void kill_all_instances() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Every tree is ended while its game still holds it; then every group gets its signal before the
    // first wait, so the waits overlap.
    for (const auto& [id, entry] : r.entries)
        end_descendants(entry.pid);
    for (const auto& [id, entry] : r.entries)
        (void)platform::kill_group(entry.pid);
    for (const auto& [id, entry] : r.entries)
        reap_when_ended(entry.pid);
    r.entries.clear();
}

GameExitCheck check_game_exit(std::string_view pack_id, pid_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(pack_id);
    if (it == r.entries.end() || it->second.pid != pid)
        return {};
    auto state = platform::peek_exit(pid);
    if (!state)
        return {.state = GameExitCheck::State::unknown, .error = state.error().render()};
    if (!state->has_value())
        return {.state = GameExitCheck::State::running};
    return {.state = GameExitCheck::State::ended,
            .exit_code = (*state)->exit_code,
            .quit_after_game_stop = it->second.quit_after_game_stop};
}

void end_game_leftovers(std::string_view pack_id, pid_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(pack_id);
    if (it != r.entries.end() && it->second.pid == pid)
        end_descendants(pid);
}

void finish_game_exit(std::string_view pack_id, pid_t pid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(pack_id);
    if (it == r.entries.end() || it->second.pid != pid)
        return;
    r.entries.erase(it);
    reap(pid);
}

}  // namespace vtx::game
