#include "pack_updates/pack_updates.hpp"

#include <algorithm>
#include <map>

namespace vtx::pack_updates {
namespace {

struct Entries {
    std::mutex mutex;
    std::map<std::string, PackUpdateInfo, std::less<>> by_pack;  // ordered by pack id bytes
};

Entries& entries() {
    static Entries* e = new Entries();
    return *e;
}

nlohmann::ordered_json opt(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::vector<PackUpdateInfo> pack_updates_snapshot() {
    std::lock_guard lock(entries().mutex);
    std::vector<PackUpdateInfo> out;
    out.reserve(entries().by_pack.size());
    for (const auto& [id, entry] : entries().by_pack)
        out.push_back(entry);
    return out;
}

nlohmann::ordered_json serialize_pack_updates(const std::vector<PackUpdateInfo>& list) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& e : list) {
        out.push_back({{"packId", e.packId},
                       {"packName", e.packName},
                       {"updateKey", e.updateKey},
                       {"available", e.available},
                       {"dismissed", e.dismissed},
                       {"restarting", e.restarting},
                       {"revision", opt(e.revision)},
                       {"binSha1", opt(e.binSha1)},
                       {"indexUrl", opt(e.indexUrl)}});
    }
    return out;
}

void upsert_pack_update(PackUpdateInfo entry) {
    std::lock_guard lock(entries().mutex);
    std::string key = entry.packId;
    entries().by_pack.insert_or_assign(std::move(key), std::move(entry));
}

void clear_pack_updates() {
    std::lock_guard lock(entries().mutex);
    entries().by_pack.clear();
}

void emit_pack_updates_changed(const events::Sink& sink) {
    events::send(sink, "pack_updates_changed", serialize_pack_updates(pack_updates_snapshot()));
}

void dismiss_pack_update_entry(const events::Sink& sink,
                               std::string_view pack_id,
                               std::string_view update_key) {
    {
        std::lock_guard lock(entries().mutex);
        auto it = entries().by_pack.find(pack_id);
        if (it != entries().by_pack.end() && it->second.updateKey == update_key)
            it->second.dismissed = true;
    }
    emit_pack_updates_changed(sink);
}

void clear_installed_pack_update(const events::Sink& sink, const packs::Instance& record) {
    {
        std::lock_guard lock(entries().mutex);
        auto it = entries().by_pack.find(record.id);
        if (it != entries().by_pack.end()) {
            PackUpdateInfo& entry = it->second;
            const bool same_revision = record.pack_revision && entry.revision == record.pack_revision;
            const bool same_index = record.index_url && entry.indexUrl == record.index_url;
            const bool same_base = !entry.binSha1 || entry.binSha1 == record.bin_sha1;
            if (same_revision && same_index && same_base)
                entry.available = false;
        }
    }
    emit_pack_updates_changed(sink);
    pack_update_wakeup().signal();
}

void Wakeup::signal() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    cv_.notify_all();
}

bool Wakeup::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    bool woke = cv_.wait_for(lock, timeout, [&] { return pending_; });
    pending_ = false;
    return woke;
}

bool Wakeup::try_take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, false);
}

Wakeup& pack_update_wakeup() {
    static Wakeup* w = new Wakeup();
    return *w;
}

}  // namespace vtx::pack_updates
