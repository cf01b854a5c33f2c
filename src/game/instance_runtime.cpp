#include "game/instance_runtime.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "platform/process_group.hpp"

namespace vtx::game {
namespace {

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

void end_and_reap(pid_t pid) {
    (void)platform::kill_group(pid);
    (void)platform::wait_for_exit(pid);
}

}  // namespace

Result<void> register_running_instance(const std::string& pack_id, pid_t pid, bool quit_after_game_stop) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.entries.begin(); it != r.entries.end();) {
        if (has_ended(it->second)) {
            // It has ended, so this does not block; nobody else reaps a game once its entry is gone.
            (void)platform::wait_for_exit(it->second.pid);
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

void kill_all_instances() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [id, entry] : r.entries)
        end_and_reap(entry.pid);
    r.entries.clear();
}

}  // namespace vtx::game
