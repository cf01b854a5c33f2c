/*
 * Compares the installed packs with their published indexes in the background and records which
 * have an update. `monitor_pack_updates` starts each pass as a task, waits for its end or a
 * wake-up, then pauses for the long or the quick period. A pass lists the packs, loads the
 * catalogue and examines one pack after another, merging each result at once, so a pass cut short
 * keeps what it had already found. Cancellation is cooperative: a shared flag is tested between
 * steps, and a cancelled pass ends as a success.
 */
#include "pack_updates/monitor.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/tried_permit.hpp"
#include "config/settings.hpp"
#include "game/instance_runtime.hpp"
#include "pack_updates/bridge.hpp"
#include "pack_updates/pack_updates.hpp"
#include "packs/catalogue.hpp"
#include "packs/instance.hpp"
#include "packs/manifest_fetch.hpp"
#include "sync/pack_index.hpp"

namespace vtx::pack_updates {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Every network wait of a pass. Not scaled in tests: it bounds a real transfer, not a period.
constexpr std::chrono::milliseconds kNetworkLimit = 5s;
constexpr std::chrono::milliseconds kPeriod = 30s;
// The pause between the passes that follow a wake-up.
constexpr std::chrono::milliseconds kQuickPeriod = 2s;
constexpr unsigned kQuickRechecks = 3;
constexpr std::string_view kCatalogueTimeout = "Tempo esgotado ao consultar catálogo de atualizações";

// The pass permit: one pass at a time, only ever tried.
std::optional<TriedPermit> try_pass_permit() {
    // One flag for the whole process, so it also holds between the monitor and a direct caller of
    // `run_update_pass`.
    static std::atomic<bool> taken{false};
    return TriedPermit::try_take(taken);
}

// A null flag means that the work cannot be cancelled.
bool cancelled(const std::shared_ptr<std::atomic<bool>>& cancel) {
    return cancel && cancel->load();
}

// The index links of one pass: each distinct link (compared trimmed) is fetched once.
using IndexCache = std::map<std::string, sync::PackIndex, std::less<>>;

// Names one published state, so a new revision or a new `bin` gives a new key. Link "L", revision
// 7 and no `bin` give "L|7|".
std::string update_key(std::string_view link, const sync::PackIndex& index) {
    return fmt::format("{}|{}|{}", link, index.revision, index.bin ? index.bin->sha1 : std::string());
}

// Whether the record on disk lacks what the index publishes.
bool update_available(const packs::Instance& record, std::string_view link, const sync::PackIndex& index) {
    // A value missing from the record counts as different, so a pack that never stored its link is
    // reported as having an update.
    const bool same_link =
        record.index_url && text::trim_unicode(*record.index_url) == text::trim_unicode(link);
    const bool same_revision = record.pack_revision && *record.pack_revision == index.revision;
    // An index without `bin` says nothing about the base, so the record's hash is not compared.
    const bool same_base = !index.bin || (record.bin_sha1 && *record.bin_sha1 == index.bin->sha1);
    // One difference is enough: the same link and hash, but revision 7 on disk against a published
    // 8, gives true.
    return !(same_link && same_revision && same_base);
}

// One installed pack against its published index; skipped packs keep their entry as it is.
asio::awaitable<void> examine_instance(const AppHandle& app,
                                       const packs::Instance& instance,
                                       const std::vector<packs::VTXPackDefinition>& offered,
                                       IndexCache& cache,
                                       const std::shared_ptr<std::atomic<bool>>& cancel) {
    if (instance.mc_version.empty())
        co_return;
    const std::optional<packs::VTXPackDefinition> listed =
        packs::find_manifest_pack(offered, instance.id, instance.name);
    // The catalogue's link goes before the pack's own, so a pack follows when the catalogue moves
    // its index. The stored link serves packs that are not listed or are listed without one.
    const std::optional<std::string>& configured =
        listed && listed->index_url ? listed->index_url : instance.index_url;
    if (!configured)
        co_return;
    const std::string link = *configured;
    // The trimmed form is for the fetch and the cache; the entry and its key keep the link as
    // configured.
    const std::string fetched_link(text::trim_unicode(link));
    if (fetched_link.empty())
        co_return;

    // Packs that share a link cost one transfer. A failed fetch is not kept, so the next pack with
    // that link tries again.
    auto cached = cache.find(fetched_link);
    if (cached == cache.end()) {
        auto index = co_await sync::fetch_pack_index(*app.http, fetched_link, kNetworkLimit, cancel);
        // Tested before the error, so that a transfer aborted by the cancellation is not logged as
        // a failure.
        if (cancelled(cancel))
            co_return;
        if (!index) {
            log::debug(kPackUpdatesLog, "Verificação de atualização {}: {}", instance.id,
                       index.error().render());
            co_return;
        }
        cached = cache.emplace(fetched_link, std::move(*index)).first;
    }
    const sync::PackIndex& index = cached->second;

    // Read again from disk because the list was made before the network waits, and the pack may
    // have been updated or removed since.
    auto reload = [id = instance.id] { return packs::load_instance(id); };
    auto record = co_await runtime::blocking(std::move(reload));
    if (cancelled(cancel) || !record)
        co_return;

    PackUpdateInfo entry{.packId = instance.id,
                         .packName = instance.name,
                         .updateKey = update_key(link, index),
                         .available = update_available(*record, link, index),
                         .revision = index.revision,
                         .binSha1 = index.bin ? std::optional<std::string>(index.bin->sha1) : std::nullopt,
                         .indexUrl = link};
    // Only when the merge answers true do the pages get an event and the game a new state.json.
    if (!merge_pack_update(std::move(entry)))
        co_return;
    emit_pack_updates_changed(app.sink());
    auto write = [id = instance.id] { return write_bridge_state(id); };
    // The entry stands and the pages have been told by now, so a failed bridge write is only
    // logged.
    if (auto written = co_await runtime::blocking(std::move(write)); !written)
        log::debug(kPackUpdatesLog, "Bridge do modpack {}: {}", instance.id, written.error().render());
}

// A pass run as a task of its own, so that the monitor can leave it behind on a wake-up.
struct PassRun {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> finished{false};
};

asio::awaitable<void> run_pass_task(AppHandle app, std::shared_ptr<PassRun> run) {
    try {
        auto passed = co_await run_update_pass(app, run->cancel);
        if (!passed && !cancelled(run->cancel))
            log::debug(kPackUpdatesLog, "Monitor de atualização: {}", passed.error().render());
    } catch (const std::exception& e) {
        log::debug(kPackUpdatesLog, "Monitor de atualização: {}", e.what());
    }
    // Also reached after a caught exception, since the monitor waits for this flag without a
    // limit. It is stored before the nudge so that the monitor, once awake, finds the pass ended
    // and does not sleep again.
    run->finished.store(true);
    pack_update_wakeup().nudge();
}

}  // namespace

asio::awaitable<Result<void>> run_update_pass(AppHandle app, std::shared_ptr<std::atomic<bool>> cancel) {
    // While another pass runs, the caller gets a success with nothing examined, not an error.
    auto permit = try_pass_permit();
    if (!permit)
        co_return Result<void>{};

    auto list = [] { return packs::list_installed_instances(); };
    auto instances = co_await runtime::blocking(std::move(list));
    if (!instances)
        co_return fail(std::move(instances.error()));
    if (cancelled(cancel))
        co_return Result<void>{};
    auto running_list = [] { return game::list_running_instances(); };
    const std::vector<std::string> running = co_await runtime::blocking(std::move(running_list));
    // Running packs come first, so their result does not wait for the transfers of the others;
    // both groups keep their order. With A, B and C installed and C running, the order is C, A, B.
    std::ranges::stable_partition(*instances, [&](const packs::Instance& instance) {
        return std::ranges::find(running, instance.id) != running.end();
    });

    // Without packs no catalogue is fetched; the empty list drops the entries of packs that have
    // been removed.
    if (instances->empty()) {
        if (cancelled(cancel))
            co_return Result<void>{};
        if (retain_pack_updates({}))
            emit_pack_updates_changed(app.sink());
        co_return Result<void>{};
    }

    auto load = [] { return config::Settings::load(); };
    auto settings = co_await runtime::blocking(std::move(load));
    if (!settings)
        co_return fail(std::move(settings.error()));
    auto text = co_await packs::fetch_manifest_text(*app.http, packs::resolve_manifest_url(*settings),
                                                    kNetworkLimit, cancel);
    if (cancelled(cancel))
        co_return Result<void>{};
    if (!text) {
        // A timeout gets a text of its own; other failures keep theirs.
        const http::TransferError* transfer = http::transfer_error(text.error());
        if (transfer != nullptr && transfer->kind == http::TransferErrorKind::Timeout)
            co_return fail(std::string(kCatalogueTimeout));
        co_return fail(std::move(text.error()));
    }
    auto manifest = packs::parse_manifest(*text);
    if (!manifest)
        co_return fail(std::move(manifest.error()));
    const std::vector<packs::VTXPackDefinition> offered = packs::manifest_pack_list(*manifest);

    IndexCache cache;
    for (const packs::Instance& instance : *instances) {
        // One pack at a time: `cache` is passed by reference and has no lock.
        co_await examine_instance(app, instance, offered, cache, cancel);
        if (cancelled(cancel))
            co_return Result<void>{};
    }

    // Reached only when the loop has run to its end. Skipped packs are listed too, so they keep
    // their entries, and only those of packs outside the list go.
    std::vector<std::string> installed;
    installed.reserve(instances->size());
    for (const packs::Instance& instance : *instances)
        installed.push_back(instance.id);
    if (retain_pack_updates(installed))
        emit_pack_updates_changed(app.sink());
    co_return Result<void>{};
}

asio::awaitable<void> monitor_pack_updates(AppHandle app, std::shared_ptr<std::atomic<bool>> stop) {
    Wakeup& wake = pack_update_wakeup();
    unsigned quick_rechecks = 0;
    while (!cancelled(stop)) {
        // A fresh object for each pass, shared with its task: the cancel flag of an abandoned pass
        // must not reach the next one.
        auto run = std::make_shared<PassRun>();
        runtime::spawn(run_pass_task(app, run));
        bool woke = false;
        // The pass and the wake-up side by side: whichever comes first. A pass that has ended wins
        // over a wake-up that came meanwhile, which then ends the wait below at once.
        while (!run->finished.load()) {
            // On a stop the loop does not leave at once; it cancels the pass and waits until that
            // has ended.
            if (cancelled(stop))
                run->cancel->store(true);
            else if (wake.try_take()) {
                woke = true;
                break;
            }
            co_await wake.sleep(kPeriod);
        }
        if (woke) {
            // The abandoned pass stops at its next step (its transfer aborted) and gives the permit
            // back; the next pass needs it.
            run->cancel->store(true);
            while (!run->finished.load())
                co_await wake.sleep(kQuickPeriod);
            // `continue` skips the pause below, so the next pass starts immediately.
            quick_rechecks = kQuickRechecks;
            continue;
        }
        // After a wake-up the counter is 3, so three quick pauses follow, counting down 3, 2, 1,
        // before the 30-second period applies again. A wake-up during a pause sets it back to 3.
        const auto period = runtime::scaled(quick_rechecks == 0 ? kPeriod : kQuickPeriod);
        if (co_await wake.wait_for(period))
            quick_rechecks = kQuickRechecks;
        else if (quick_rechecks > 0)
            --quick_rechecks;
    }
}

}  // namespace vtx::pack_updates
