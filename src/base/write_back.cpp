/*
 * Files handed to add queue up in a shared State, whose mutex guards the queue, the running count,
 * the first failure, the folders and the waiter. Jobs on the blocking pool flush and close the
 * files, and each job that ends starts the next. settle suspends until nothing is queued or
 * running, then answers the first failure or flushes the collected folders. Each job holds a
 * shared_ptr to the State, so it can finish after the WriteBack is gone.
 */
#include "base/write_back.hpp"

#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/runtime.hpp"

namespace vtx {

namespace fs = std::filesystem;
namespace asio = boost::asio;

struct WriteBack::State : std::enable_shared_from_this<WriteBack::State> {
    struct Pending {
        UniqueFd fd;
        fs::path path;
    };

    fs::path root;
    std::mutex mutex;
    std::deque<Pending> queue;
    std::size_t running = 0;
    // The first error wins and is never cleared, so a later settle answers it again.
    std::optional<Error> failure;
    // A set, so many files in one folder cost a single fsync of it.
    std::set<fs::path> folders;
    // There is room for one waiter, so only one settle may wait at a time.
    std::move_only_function<void()> waiter;  // settle's, resumed once nothing is queued or running

    [[nodiscard]] bool idle() const { return running == 0 && queue.empty(); }

    // Starts queued flushes up to the bound; called with the lock held.
    void start_flushes() {
        // With six files added before any flush ends, four start and two wait; each one that ends
        // lets in another.
        while (running < kParallelFlushes && !queue.empty()) {
            // Counted under the lock before the job is posted, so idle() never misses a file that
            // has left the queue but not yet begun.
            ++running;
            auto job = [self = shared_from_this(), pending = std::move(queue.front())]() mutable {
                self->flush(std::move(pending));
            };
            queue.pop_front();
            runtime::post_blocking(runtime::blocking_pool().get_executor(), std::move(job));
        }
    }

    void flush(Pending pending) {
        int err = 0;
        while (::fdatasync(pending.fd.get()) != 0) {
            if (errno != EINTR) {
                err = errno;
                break;
            }
        }
        // close runs only after a good flush; otherwise the first error is kept and the descriptor
        // closes with `pending`.
        if (err == 0 && pending.fd.close() != 0)
            err = errno;
        std::move_only_function<void()> resume;
        {
            std::lock_guard lock(mutex);
            if (err != 0 && !failure)
                failure = Error(fmt::format("flush {}: {}", pending.path.string(), os_error_text(err)));
            // The slot is freed first, so start_flushes can refill it before idle() is asked. A
            // failed flush does not stop the queued ones.
            --running;
            start_flushes();
            // Taken out under the lock, so it resumes once, and called after the lock is released.
            if (idle())
                resume = std::exchange(waiter, nullptr);
        }
        if (resume)
            resume();
    }
};

WriteBack::WriteBack(fs::path root) : state_(std::make_shared<State>()) {
    state_->root = std::move(root).lexically_normal();
}

WriteBack::~WriteBack() = default;

void WriteBack::add(UniqueFd fd, fs::path path) {
    // The disk starts on the file now; the flush that waits for it comes later.
    ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    std::vector<fs::path> folders;
    // For root "/r" and path "/r/a/b/f" this collects "/r/a/b", "/r/a" and "/r". A folder outside
    // the root ends the walk at once, so none is collected for it.
    for (fs::path folder = path.parent_path().lexically_normal();;) {
        const fs::path rel = folder.lexically_relative(state_->root);
        if (rel.empty() || *rel.begin() == "..")
            break;
        folders.push_back(folder);
        if (rel == ".")
            break;
        folder = folder.parent_path();
    }
    std::lock_guard lock(state_->mutex);
    state_->folders.insert(folders.begin(), folders.end());
    state_->queue.push_back({std::move(fd), std::move(path)});
    state_->start_flushes();
}

asio::awaitable<Result<void>> WriteBack::settle() {
    auto initiate = [state = state_](auto handler) {
        // The guard keeps the handler's executor from running out of work while the coroutine is
        // suspended.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        std::move_only_function<void()> resume = [handler = std::move(handler), work = std::move(work)]() mutable {
            auto executor = work.get_executor();
            // Posted, so the coroutine continues on its own executor and not on the pool thread
            // that ended the last flush.
            asio::post(executor, std::move(handler));
        };
        // The idle test and the storing of the waiter share one lock: if the last flush could end
        // between them, nobody would resume the coroutine.
        std::unique_lock lock(state->mutex);
        if (!state->idle()) {
            state->waiter = std::move(resume);
            return;
        }
        lock.unlock();
        resume();
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable);

    std::set<fs::path> folders;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->failure)
            co_return fail(*state_->failure);
        // The swap leaves the set empty, so a later settle flushes only folders added since.
        folders.swap(state_->folders);
    }
    if (folders.empty())
        co_return Result<void>{};
    // fdatasync covers a file's contents, not its name in the folder, so the folders need their
    // own fsync. The first one that fails ends the loop.
    auto flush_folders = [folders = std::move(folders)]() -> Result<void> {
        for (const fs::path& folder : folders) {
            UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!fd || ::fsync(fd.get()) != 0)
                return failf("flush {}: {}", folder.string(), os_error_text(errno));
        }
        return {};
    };
    try {
        co_return co_await runtime::blocking(std::move(flush_folders));
    } catch (const std::exception& e) {
        co_return failf("flush {}: {}", state_->root.string(), e.what());
    }
}

}  // namespace vtx
