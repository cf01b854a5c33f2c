#include "sync/file_sync.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/bounded_tasks.hpp"
#include "base/digest.hpp"
#include "base/sha1_lanes.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "base/write_back.hpp"
#include "config/paths.hpp"
#include "sync/pack_download.hpp"
#include "sync/progress.hpp"
#include "sync/task_queue.hpp"

namespace vtx::sync {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kProgressEvery = 100ms;
// Most pack files are read in one or two pieces of this size.
constexpr std::size_t kHashBlock = 256 * 1024;

// ---- the walk and the hashing ------------------------------------------------------------------

// A file opened to be read once from start to end; invalid (errno set) when it cannot be opened.
UniqueFd open_for_hashing(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd)
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

struct LocalFile {
    std::string relative;
    fs::path path;
};

// A folder below the game folder that is still to be listed.
struct Folder {
    fs::path path;
    std::string relative;  // empty for the game folder itself
};

// Lists one folder: its tracked regular files, and its tracked folders for a later listing. Names
// are taken as the file system holds them: on Linux "\" is an ordinary byte of a name, so
// rewriting it would make a different path of it.
void list_tracked(const Folder& folder,
                  std::span<const std::string> tracked,
                  std::vector<LocalFile>& files,
                  std::vector<Folder>& folders) {
    std::error_code ec;
    fs::directory_iterator it(folder.path, ec);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        const fs::path& path = it->path();
        std::string relative = folder.relative.empty()
                                   ? path.filename().native()
                                   : fmt::format("{}/{}", folder.relative, path.filename().native());
        if (!is_tracked_path(relative, tracked))
            continue;
        std::error_code status_ec;
        const fs::file_status status = it->symlink_status(status_ec);
        if (status_ec)
            continue;
        if (fs::is_directory(status)) {
            folders.push_back({path, std::move(relative)});
        } else if (fs::is_regular_file(status)) {
            files.push_back({std::move(relative), path});
        }
        // Links are never followed, and nothing but a regular file is read (a FIFO would hang).
    }
}

void collect_tracked(const fs::path& folder,
                     const std::string& prefix,
                     std::span<const std::string> tracked,
                     std::vector<LocalFile>& out) {
    std::vector<Folder> pending{{folder, prefix}};
    while (!pending.empty()) {
        Folder next = std::move(pending.back());
        pending.pop_back();
        list_tracked(next, tracked, out, pending);
    }
}

std::string relative_prefix(const fs::path& base, const fs::path& folder) {
    const fs::path rel = folder.lexically_relative(base);
    return rel.empty() || rel == "." ? std::string() : rel.native();
}

// The walk and the hashing share the workers: a worker lists a waiting folder first, else hashes a
// waiting file, so hashing starts with the first folder listed and the walk is spread over the
// workers instead of running before them.
struct HashWork {
    explicit HashWork(std::vector<std::string> roots) : tracked(std::move(roots)) {}

    const std::vector<std::string> tracked;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Folder> folders;  // waiting to be listed
    std::vector<LocalFile> files;  // waiting to be hashed
    std::size_t listing = 0;       // folders being listed now: they may bring more work
    LocalFileMap digests;
    std::optional<std::string> failure;
    TaskQueue<std::monostate> done;  // one item per worker that has ended

    // Runs on a blocking thread until nothing waits and no listing can bring more.
    void work() {
        if (digest::sha1_lanes_supported())
            work_in_lanes();
        else
            work_one_at_a_time();
    }

    void work_one_at_a_time() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!wait_for_work(lock))
                return;
            if (!folders.empty()) {
                list_next_folder(lock);
                continue;
            }
            LocalFile file = std::move(files.back());
            files.pop_back();
            lock.unlock();
            std::optional<std::string> digest;
            auto failed = attempt([&] {
                if (auto hashed = sha1_file_hex(file.path))
                    digest = std::move(*hashed);
            });
            lock.lock();
            note(std::move(failed));
            if (digest)
                digests.emplace(std::move(file.relative), std::move(*digest));
        }
    }

    // Sixteen files at once in the vector lanes. A worker takes up to a lane set's worth of files at
    // a time and keeps its digests until it ends, so it takes the lock once per sixteen files, not
    // once per step. A folder waiting to be listed goes first once fewer files wait than there are
    // lanes, so the walk keeps ahead of the hashing.
    void work_in_lanes() {
        digest::Sha1FileLanes lanes;
        std::array<std::optional<LocalFile>, digest::kSha1Lanes> slots;
        std::vector<digest::Sha1FileLanes::Finished> finished;
        std::vector<LocalFile> mine;  // taken from the shared list, not yet in a lane
        LocalFileMap found;
        std::optional<std::string> failed;
        for (;;) {
            if (mine.empty()) {
                std::unique_lock lock(mutex);
                if (lanes.active() == 0 && !wait_for_work(lock))
                    break;
                if (!folders.empty() && files.size() < digest::kSha1Lanes) {
                    list_next_folder(lock);
                    continue;
                }
                const std::size_t take = std::min(files.size(), digest::kSha1Lanes);
                std::move(files.end() - static_cast<std::ptrdiff_t>(take), files.end(), std::back_inserter(mine));
                files.resize(files.size() - take);
            }
            failed = attempt([&] {
                for (std::size_t slot = 0; slot < slots.size() && !mine.empty(); ++slot) {
                    if (slots[slot])
                        continue;
                    // A file that cannot be opened is left out of the digests, as one that
                    // cannot be read.
                    if (UniqueFd fd = open_for_hashing(mine.back().path)) {
                        lanes.add(std::move(fd), slot);
                        slots[slot] = std::move(mine.back());
                    }
                    mine.pop_back();
                }
                if (lanes.active() > 0)
                    lanes.step(finished);
                for (auto& done : finished) {
                    if (done.hex)
                        found.emplace(std::move(slots[done.id]->relative), std::move(*done.hex));
                    slots[done.id].reset();
                }
                finished.clear();
            });
            // Whatever is still in the lanes is given up with the answer's failure.
            if (failed)
                break;
        }
        std::lock_guard lock(mutex);
        note(std::move(failed));
        digests.merge(found);
    }

    // Waits until a folder or a file waits, or nothing does and no listing can bring more: false
    // then, and the others see the same and end too. Called with the lock held.
    bool wait_for_work(std::unique_lock<std::mutex>& lock) {
        changed.wait(lock, [&] { return !folders.empty() || !files.empty() || listing == 0; });
        if (folders.empty() && files.empty()) {
            changed.notify_all();
            return false;
        }
        return true;
    }

    // Lists the last waiting folder with the lock released; called and returns with it held.
    void list_next_folder(std::unique_lock<std::mutex>& lock) {
        Folder folder = std::move(folders.back());
        folders.pop_back();
        ++listing;
        lock.unlock();
        std::vector<LocalFile> found_files;
        std::vector<Folder> found_folders;
        auto failed = attempt([&] { list_tracked(folder, tracked, found_files, found_folders); });
        lock.lock();
        --listing;
        note(std::move(failed));
        std::ranges::move(found_files, std::back_inserter(files));
        std::ranges::move(found_folders, std::back_inserter(folders));
        changed.notify_all();
    }

    // The first failure is the answer; called with the lock held.
    void note(std::optional<std::string> failed) {
        if (failed && !failure)
            failure = std::move(failed);
    }

    // What `step` threw, if anything.
    template <class Step>
    static std::optional<std::string> attempt(Step&& step) {
        try {
            step();
            return std::nullopt;
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

asio::awaitable<void> hash_worker(std::shared_ptr<HashWork> work) {
    try {
        auto job = [work] { work->work(); };
        co_await runtime::blocking(std::move(job));
    } catch (const std::exception& e) {
        std::lock_guard lock(work->mutex);
        work->note(e.what());
    }
    work->done.push(std::monostate{});
}

// ---- downloads -----------------------------------------------------------------------------------

struct ProgressItem {
    std::uint8_t percent = 0;
    std::string message;
};
struct JobDone {
    Result<void> result;
    std::string label;
};
struct RunEnded {};  // every job has ended
using SyncItem = std::variant<ProgressItem, JobDone, RunEnded>;

struct DownloadState {
    std::uint64_t total_bytes = 0;
    std::atomic<std::uint64_t> received{0};
    std::atomic<Clock::rep> next_progress{0};  // when the next chunk may be announced
    TaskQueue<SyncItem> queue;

    [[nodiscard]] std::uint8_t percent(std::uint64_t counted) const {
        if (total_bytes == 0)
            return 90;
        const double p = 8.0 + 82.0 * static_cast<double>(counted) / static_cast<double>(total_bytes);
        return static_cast<std::uint8_t>(std::min(90.0, p));
    }
    [[nodiscard]] std::string chunk_message(std::string_view dest, std::uint64_t counted) const {
        if (total_bytes == 0)
            return fmt::format("Baixando {}", dest);
        const double p = 100.0 * static_cast<double>(counted) / static_cast<double>(total_bytes);
        return fmt::format("Baixando {} ({}%)", dest, static_cast<std::uint64_t>(std::min(100.0, p)));
    }
};

// A destination below the game folder must not pass through a linked folder: a link planted in
// the pack's folders would otherwise carry the download anywhere. Each job looks again, since a
// folder seen earlier in the sync may have been replaced since. Answers whether the destination's
// folder was seen there, below the game folder, as a folder all the way (the download then need not
// make it).
Result<bool> check_no_link_on_the_way(const fs::path& game_dir, std::string_view dest) {
    fs::path at = game_dir;
    for (std::size_t start = 0;;) {
        const std::size_t end = dest.find('/', start);
        if (end == std::string_view::npos)
            return start != 0;
        at /= dest.substr(start, end - start);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(at, ec);
        if (ec || !fs::exists(status))
            return false;
        if (fs::is_symlink(status))
            return failf("destino passa por um link simbólico: {}", at.string());
        if (!fs::is_directory(status))
            return false;  // the download's own making of the folder says what is wrong
        start = end + 1;
    }
}

asio::awaitable<Result<void>> run_download_job(http::Client& client,
                                       std::shared_ptr<DownloadState> state,
                                       fs::path game_dir,
                                       std::string url,
                                       DownloadJob job,
                                       std::shared_ptr<std::atomic<bool>> cancel,
                                       std::shared_ptr<WriteBack> write_back) {
    JobDone done{Result<void>{}, fmt::format("Baixando {}", job.dest)};
    try {
        if (auto ok = check_no_link_on_the_way(game_dir, job.dest); !ok) {
            done.result = std::unexpected(std::move(ok.error()));
        } else {
            DownloadControl control;
            control.folder_ready = *ok;
            control.cancel = cancel;
            control.write_back = std::move(write_back);  // flushed while the others still arrive
            control.progress = [state, dest = job.dest, seen = std::uint64_t{0}](
                                   std::uint64_t received, std::optional<std::uint64_t>) mutable {
                const std::uint64_t counted = state->received += received - seen;
                seen = received;
                const Clock::rep now = Clock::now().time_since_epoch().count();
                Clock::rep due = state->next_progress.load();
                if (now < due ||
                    !state->next_progress.compare_exchange_strong(
                        due, now + std::chrono::duration_cast<Clock::duration>(kProgressEvery).count()))
                    return;
                state->queue.push(ProgressItem{state->percent(counted), state->chunk_message(dest, counted)});
            };
            done.result = co_await download_verified(client, std::move(url), game_dir / job.dest,
                                                     std::move(job.sha1), job.size, std::move(control));
        }
    } catch (const std::exception& e) {
        done.result = fail(fmt::format("download {}: {}", job.dest, e.what()));
    }
    Result<void> result = done.result;
    state->queue.push(std::move(done));
    co_return result;
}

// Each download's own cancel flag (a download also sets its own when a body outgrows its size):
// the first failure sets them all.
struct DownloadCancels {
    std::mutex lock;
    std::vector<std::shared_ptr<std::atomic<bool>>> flags;
    bool cancelled = false;

    std::shared_ptr<std::atomic<bool>> add() {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard guard(lock);
        flag->store(cancelled);
        flags.push_back(flag);
        return flag;
    }
    void cancel_all() {
        std::lock_guard guard(lock);
        cancelled = true;
        for (const auto& flag : flags)
            flag->store(true);
    }
};

// Runs every job through the bounded runner, at most six at once; the first failure cancels the
// rest and is returned once the running ones have stopped.
asio::awaitable<Result<std::uint64_t>> download_all(http::Client& client,
                                                    const events::Sink& sink,
                                                    const fs::path& game_dir,
                                                    const std::string& base_url,
                                                    std::vector<DownloadJob> jobs) {
    auto state = std::make_shared<DownloadState>();
    for (const DownloadJob& job : jobs)
        state->total_bytes += job.size;
    state->next_progress = (Clock::now() + std::chrono::duration_cast<Clock::duration>(kProgressEvery))
                               .time_since_epoch()
                               .count();
    const std::size_t count = jobs.size();
    auto shared_jobs = std::make_shared<std::vector<DownloadJob>>(std::move(jobs));
    auto cancels = std::make_shared<DownloadCancels>();
    // Each file's write-back starts as it is moved into place and its flush runs while the next
    // ones arrive; the caller records the revision only once every file and folder is on disk, so
    // a crash never leaves a recorded revision over files that did not reach it.
    auto write_back = std::make_shared<WriteBack>(game_dir);
    tasks::BoundedJob job = [&client, state, game_dir, base_url, shared_jobs, cancels,
                             write_back](std::size_t index) {
        DownloadJob& one = (*shared_jobs)[index];
        std::string url = pack_file_url(base_url, one.index_path);
        return run_download_job(client, state, game_dir, std::move(url), std::move(one), cancels->add(),
                                write_back);
    };
    tasks::BoundedRun bounds{.limit = kMaxParallelDownloads,
                             .cancel = std::make_shared<std::atomic<bool>>(false)};
    bounds.on_failure = [cancels](std::size_t, const Error&) { cancels->cancel_all(); };
    auto runner = tasks::run_bounded(count, std::move(job), std::move(bounds));
    asio::co_spawn(runtime::executor(), std::move(runner),
                   [state](std::exception_ptr, Result<void>) { state->queue.push(RunEnded{}); });

    // The first failure to arrive is the answer; after it nothing more is announced.
    std::optional<Error> failure;
    std::uint64_t finished = 0;
    for (;;) {
        SyncItem item = co_await state->queue.pop();
        if (std::holds_alternative<RunEnded>(item))
            break;
        if (failure)
            continue;
        if (auto* progress = std::get_if<ProgressItem>(&item)) {
            report_sync_progress(sink, progress->percent, progress->message);
            continue;
        }
        auto& done = std::get<JobDone>(item);
        if (!done.result) {
            failure = std::move(done.result.error());
            continue;
        }
        ++finished;
        report_sync_progress(sink, state->percent(state->received.load()),
                             fmt::format("{} ({}/{})", done.label, finished, count));
    }
    // The flushes already started end before the answer, whatever it is.
    auto settled = write_back->settle();
    Result<void> durable = co_await std::move(settled);
    if (failure)
        co_return fail(std::move(*failure));
    if (!durable)
        co_return fail(std::move(durable.error()));
    co_return finished;
}

}  // namespace

// ---- public operations ---------------------------------------------------------------------------

Result<std::string> sha1_file_hex(const fs::path& path) {
    UniqueFd fd = open_for_hashing(path);
    if (!fd)
        return failf("abrir {}: {}", path.string(), os_error_text(errno));
    digest::Hasher hasher(digest::Algorithm::sha1);
    thread_local std::vector<std::byte> block(kHashBlock);
    for (;;) {
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failf("ler {}: {}", path.string(), os_error_text(errno));
        }
        if (n == 0)
            break;
        hasher.update(std::span<const std::byte>(block.data(), static_cast<std::size_t>(n)));
    }
    return hasher.finish_hex();
}

void hash_tracked_files(const fs::path& base,
                        const fs::path& folder,
                        std::span<const std::string> tracked,
                        LocalFileMap& map) {
    std::vector<LocalFile> files;
    collect_tracked(folder, relative_prefix(base, folder), tracked, files);
    for (LocalFile& file : files) {
        if (auto digest = sha1_file_hex(file.path))
            map.emplace(std::move(file.relative), std::move(*digest));
    }
}

asio::awaitable<Result<LocalFileMap>> hash_local_files(fs::path game_dir, std::vector<std::string> tracked) {
    auto work = std::make_shared<HashWork>(std::move(tracked));
    work->folders.push_back({std::move(game_dir), {}});
    const std::size_t workers = std::min(runtime::usable_cores(), 8u);
    for (std::size_t i = 0; i < workers; ++i)
        asio::co_spawn(runtime::executor(), hash_worker(work), asio::detached);
    for (std::size_t i = 0; i < workers; ++i)
        co_await work->done.pop();
    // Every worker has ended: nothing else touches the work any more.
    if (work->failure)
        co_return fail(std::move(*work->failure));
    co_return std::move(work->digests);
}

std::vector<std::string> list_stale_files(const LocalFileMap& local,
                                          std::span<const std::string> tracked,
                                          const DestinationMap& destinations) {
    std::vector<std::string> stale;
    for (const auto& [path, digest] : local) {
        if (is_tracked_path(path, tracked) && !is_player_owned_path(path) && !is_never_removed_path(path) &&
            !destinations.contains(path))
            stale.push_back(path);
    }
    std::ranges::sort(stale);
    stale.erase(std::unique(stale.begin(), stale.end()), stale.end());
    return stale;
}

Result<void> remove_stale_file(const fs::path& game_dir, std::string_view relative) {
    const fs::path path = game_dir / fs::path(std::string(relative));
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return {};
    if (!fs::remove(path, ec) && ec)
        return failf("remover {}: {}", path.string(), os_error_text(ec));
    const fs::path root = game_dir.lexically_normal();
    for (fs::path folder = path.parent_path().lexically_normal(); folder != root;) {
        // Only folders below the game folder are looked at.
        const fs::path rel = folder.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..")
            break;
        std::error_code list_ec;
        if (!fs::is_empty(folder, list_ec) || list_ec)
            break;
        fs::remove(folder, list_ec);
        fs::path parent = folder.parent_path();
        if (parent == folder)
            break;
        folder = std::move(parent);
    }
    return {};
}

Result<std::map<std::string, std::string>> scan_local_pack_files(const fs::path& game_dir,
                                                                 const PackIndex& index) {
    auto destinations = map_pack_destinations(index);
    if (!destinations)
        return std::unexpected(std::move(destinations.error()));
    std::map<std::string, std::string> found;
    for (const auto& [dest, target] : *destinations) {
        if (!is_player_owned_path(dest) || !check_no_link_on_the_way(game_dir, dest))
            continue;
        const fs::path path = game_dir / dest;
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(path, ec)) || ec)
            continue;
        if (auto digest = sha1_file_hex(path); digest && *digest == target.sha1)
            found.emplace(dest, target.sha1);
    }
    return found;
}

asio::awaitable<Result<void>> record_delta_baseline(std::string pack_id,
                                                    const PackIndex& index,
                                                    packs::Instance& record) {
    if (record.pack_files_migrated)
        co_return Result<void>{};
    auto game_dir = config::instance_minecraft_dir(pack_id);
    if (!game_dir)
        co_return fail(std::move(game_dir.error()));
    Result<std::map<std::string, std::string>> found = fail("");
    try {
        auto scan = [dir = *game_dir, copy = index] { return scan_local_pack_files(dir, copy); };
        found = co_await runtime::blocking(std::move(scan));
    } catch (const std::exception& e) {
        co_return failf("backfill de arquivos do jogador: {}", e.what());
    }
    if (!found)
        co_return fail(std::move(found.error()));
    log::info(kPackSyncLog, "[delta] baseline dos arquivos do jogador: {} intacto(s)", found->size());
    record.pack_files = std::move(*found);
    record.pack_files_migrated = true;
    co_return packs::save_instance(record);
}

asio::awaitable<Result<PackSyncReport>> sync_pack_files(http::Client& client,
                                                        std::string pack_id,
                                                        const PackIndex& index,
                                                        events::Sink sink) {
    auto game_dir_found = config::instance_minecraft_dir(pack_id);
    if (!game_dir_found)
        co_return fail(std::move(game_dir_found.error()));
    const fs::path game_dir = std::move(*game_dir_found);
    auto destinations = map_pack_destinations(index);
    if (!destinations)
        co_return fail(std::move(destinations.error()));
    auto record = packs::load_instance(pack_id);
    if (!record)
        co_return fail(std::move(record.error()));
    const std::map<std::string, std::string>& old_baseline = record->pack_files;
    std::vector<std::string> tracked = tracked_roots(index);

    report_sync_progress(sink, 5, "Comparando arquivos locais...");
    auto local = co_await hash_local_files(game_dir, tracked);
    if (!local)
        co_return fail(std::move(local.error()));

    PackSyncReport report;
    std::vector<DownloadJob> jobs;
    for (const auto& [dest, target] : *destinations) {
        const bool owned = is_player_owned_path(dest);
        const auto l = local->find(dest);
        const bool present = l != local->end();
        if (present && l->second == target.sha1) {
            if (owned)
                report.player_files[dest] = target.sha1;
            continue;
        }
        if (owned && present) {
            const auto b = old_baseline.find(dest);
            if (b == old_baseline.end()) {
                ++report.preserved;
                continue;
            }
            if (b->second != l->second) {
                ++report.preserved;
                report.player_files[dest] = b->second;
                continue;
            }
        }
        if (owned)
            report.player_files[dest] = target.sha1;
        jobs.push_back({target.index_path, dest, target.sha1, target.size});
    }
    const std::vector<std::string> stale = list_stale_files(*local, tracked, *destinations);
    const std::string preserved_part =
        report.preserved > 0 ? fmt::format(", {} arquivo(s) do jogador preservado(s)", report.preserved)
                             : std::string();
    report_sync_progress(sink, 7,
         fmt::format("{} atualização(ões), {} remoção(ões){}", jobs.size(), stale.size(), preserved_part));

    if (!jobs.empty() && text::trim_unicode(index.base_url).empty()) {
        co_return fail(
            "índice do modpack sem base_url — não é possível baixar atualizações. Republique o índice "
            "(update_index.py) com base_url válido.");
    }
    auto downloaded = co_await download_all(client, sink, game_dir, index.base_url, std::move(jobs));
    if (!downloaded)
        co_return fail(std::move(downloaded.error()));
    for (const std::string& path : stale) {
        if (auto removed = remove_stale_file(game_dir, path); !removed)
            co_return fail(std::move(removed.error()));
        log::info(kPackSyncLog, "[delta] removido: {}", text::lossy_utf8(path));
    }
    report.local_files = local->size();
    report.downloaded = *downloaded;
    report.removed = stale.size();
    co_return report;
}

}  // namespace vtx::sync
