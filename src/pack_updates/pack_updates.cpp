/*
 * Keeps the process-wide list of pack updates in one map behind one mutex, and the signal that
 * wakes the monitor early. Readers get copies, so nothing outside holds a reference into the map.
 * Functions that change an entry and then report it release the lock first, because the report
 * takes its own snapshot under the same non-recursive mutex. The wake-up pairs an atomic flag,
 * which carries the signal, with a one-slot channel, which merely ends a sleep.
 */
#include "pack_updates/pack_updates.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/runtime.hpp"
#include "base/text.hpp"

namespace vtx::pack_updates {
namespace {

namespace asio = boost::asio;

// The transparent comparator lets find() take a string_view without building a string for the
// lookup.
struct Entries {
    std::mutex mutex;
    std::map<std::string, PackUpdateInfo, std::less<>> by_pack;  // ordered by pack id bytes
};

// Allocated once and never deleted, so a task still running while statics are destroyed can go on
// using the list.
Entries& entries() {
    static Entries* e = new Entries();
    return *e;
}

// An absent value becomes an explicit null, so the member is present in the JSON either way.
json::Value opt(const std::optional<std::string>& v) {
    return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

std::vector<PackUpdateInfo> pack_updates_snapshot() {
    std::vector<PackUpdateInfo> out;
    {
        std::lock_guard lock(entries().mutex);
        out.reserve(entries().by_pack.size());
        for (const auto& [id, entry] : entries().by_pack)
            out.push_back(entry);
    }
    return out;
}

// The result is a copy that can be out of date as soon as the lock is released; to change an
// entry, use the functions that do so under the lock.
std::optional<PackUpdateInfo> pack_update_entry(std::string_view pack_id) {
    std::lock_guard lock(entries().mutex);
    auto it = entries().by_pack.find(pack_id);
    if (it == entries().by_pack.end())
        return std::nullopt;
    return it->second;
}

json::Value serialize_pack_updates(const std::vector<PackUpdateInfo>& list) {
    auto out = json::Value::array();
    for (const auto& e : list) {
        out.push_back({{"packId", e.packId},
                       {"packName", e.packName},
                       {"updateKey", e.updateKey},
                       {"available", e.available},
                       {"dismissed", e.dismissed},
                       {"restarting", e.restarting},
                       {"revision", e.revision},
                       {"binSha1", opt(e.binSha1)},
                       {"indexUrl", e.indexUrl}});
    }
    return out;
}

// Unlike merge_pack_update, this stores the caller's `dismissed` and `restarting` as they are.
void upsert_pack_update(PackUpdateInfo entry) {
    std::lock_guard lock(entries().mutex);
    // The key is copied out first because the entry that holds it is moved from in the next call.
    std::string key = entry.packId;
    entries().by_pack.insert_or_assign(std::move(key), std::move(entry));
}

void clear_pack_updates() {
    std::lock_guard lock(entries().mutex);
    entries().by_pack.clear();
}

bool merge_pack_update(PackUpdateInfo entry) {
    std::lock_guard lock(entries().mutex);
    auto it = entries().by_pack.find(entry.packId);
    if (it == entries().by_pack.end()) {
        entry.dismissed = false;
        entry.restarting = false;
        std::string key = entry.packId;
        entries().by_pack.emplace(std::move(key), std::move(entry));
        return true;
    }
    const PackUpdateInfo& old = it->second;
    // A dismissal lasts only as long as its key: if "A" was dismissed and the new entry has key
    // "B", the flag falls back to false and the update shows again.
    entry.dismissed = old.updateKey == entry.updateKey && old.dismissed;
    entry.restarting = old.restarting;
    // Compared after the two flags are carried over, so flags set by the caller never count as a
    // change.
    if (entry == old)
        return false;
    it->second = std::move(entry);
    return true;
}

bool retain_pack_updates(const std::vector<std::string>& installed) {
    // The set is built before locking to keep the lock short; duplicates in `installed` do no
    // harm, and an empty list drops every entry.
    const std::set<std::string, std::less<>> keep(installed.begin(), installed.end());
    std::lock_guard lock(entries().mutex);
    const std::size_t before = entries().by_pack.size();
    std::erase_if(entries().by_pack, [&](const auto& item) { return !keep.contains(item.first); });
    return entries().by_pack.size() != before;
}

bool set_pack_update_restarting(std::string_view pack_id, bool restarting) {
    std::lock_guard lock(entries().mutex);
    auto it = entries().by_pack.find(pack_id);
    if (it == entries().by_pack.end())
        return false;
    it->second.restarting = restarting;
    return true;
}

void emit_pack_updates_changed(const events::Sink& sink) {
    events::send(sink, "pack_updates_changed", serialize_pack_updates(pack_updates_snapshot()));
}

void dismiss_pack_update_entry(const events::Sink& sink,
                               std::string_view pack_id,
                               std::string_view update_key) {
    {
        // The inner block ends the lock before the report below, which would otherwise deadlock on
        // the same mutex.
        std::lock_guard lock(entries().mutex);
        auto it = entries().by_pack.find(pack_id);
        // An answer given for an older update key leaves the entry alone, so it cannot hide a
        // newer update.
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
            const bool same_revision = record.pack_revision && entry.revision == *record.pack_revision;
            const bool same_index = record.index_url && text::trim_unicode(entry.indexUrl) ==
                                                            text::trim_unicode(*record.index_url);
            // An entry that names no base archive sets no condition here; the revision and the
            // address alone decide.
            const bool same_base = !entry.binSha1 || entry.binSha1 == record.bin_sha1;
            if (same_revision && same_index && same_base)
                entry.available = false;
        }
    }
    emit_pack_updates_changed(sink);
    pack_update_wakeup().signal();
}

// The channel only nudges a sleeper awake: the pending flag is the signal itself, so a nudge lost
// in a race between a wake-up and a time-out loses nothing.
Wakeup::Wakeup() : nudges_(runtime::executor(), 1) {}

// The flag is set before the nudge, so a woken sleeper finds it; the other way round it could look
// too early and sleep again.
void Wakeup::signal() {
    pending_.store(true);
    nudge();
}

// A send that fails because the slot is full is harmless: the nudge already waiting there will end
// the next sleep.
void Wakeup::nudge() {
    (void)nudges_.try_send(boost::system::error_code{});
}

// Reads and clears in one atomic step, so a signal goes to one taker and several signals given
// before it collapse into one.
bool Wakeup::try_take() {
    return pending_.exchange(false);
}

asio::awaitable<void> Wakeup::sleep(std::chrono::milliseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    if (timeout <= std::chrono::milliseconds::zero())
        co_return;
    // Redirected errors keep the operation that loses the race, and is cancelled, from throwing.
    boost::system::error_code ignored_receive;
    boost::system::error_code ignored_timer;
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    auto nudged = nudges_.async_receive(asio::redirect_error(asio::use_awaitable, ignored_receive));
    auto expired = timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored_timer));
    (void)co_await (std::move(nudged) || std::move(expired));
}

asio::awaitable<bool> Wakeup::wait_for(std::chrono::milliseconds timeout) {
    // Fixed once, so wake-ups without a signal do not prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at before the time, so a remembered signal gives true even with a zero timeout.
        if (try_take())
            co_return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            co_return false;
        // The cast above cuts fractions: 12.7 ms left becomes 12, and the extra millisecond makes
        // the sleep reach past the deadline.
        co_await sleep(left + std::chrono::milliseconds(1));
    }
}

Wakeup& pack_update_wakeup() {
    static Wakeup* w = new Wakeup();
    return *w;
}

}  // namespace vtx::pack_updates
