#include "base/atomic_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/temp_file.hpp"
#include "base/unique_fd.hpp"

namespace vtx::atomic_file {
namespace fs = std::filesystem;
namespace {

fs::path key_of(const fs::path& target) {
    std::error_code ec;
    fs::path abs = fs::absolute(target, ec);
    return (ec ? target : abs).lexically_normal();
}

std::mutex& mutex_of(const fs::path& target) {
    static std::mutex registry_lock;
    // Never destroyed: a writer may still run while static destructors do.
    static auto* registry = new std::map<fs::path, std::unique_ptr<std::mutex>>();
    std::lock_guard guard(registry_lock);
    auto& slot = (*registry)[key_of(target)];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

// Makes the rename itself durable; the new content is already in place when this fails.
void sync_folder(const fs::path& folder) {
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

// The new content goes through a temporary file beside the target (the one naming rule of
// TempFile), flushed to disk before it is renamed over the target.
Result<void> replace(const fs::path& target, std::string_view bytes) {
    const fs::path folder = target.parent_path();
    auto temp = TempFile::create_in(folder, target.filename().string());
    if (!temp)
        return fail(temp.error());
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        if (auto moded = temp->set_mode(existing.st_mode); !moded)
            return moded;
    }
    if (auto written = temp->write(std::as_bytes(std::span(bytes.data(), bytes.size()))); !written)
        return written;
    if (auto kept = temp->commit(target); !kept)
        return kept;
    sync_folder(folder);
    return {};
}

}  // namespace

std::unique_lock<std::mutex> lock_file(const fs::path& target) {
    return std::unique_lock(mutex_of(target));
}

Result<void> write_atomic(const fs::path& target, std::string_view bytes) {
    auto lock = lock_file(target);
    return replace(target, bytes);
}

Result<void> write_atomic(const std::unique_lock<std::mutex>& held,
                          const fs::path& target,
                          std::string_view bytes) {
    if (!held.owns_lock() || held.mutex() != &mutex_of(target)) {
        return failf("write_atomic: the lock held is not the lock of {}", target.string());
    }
    return replace(target, bytes);
}

Result<std::string> read_file(const fs::path& path, std::size_t limit, Links links) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOCTTY: a terminal is no file of ours.
    const int no_follow = links == Links::refuse ? O_NOFOLLOW : 0;
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | no_follow));
    if (in.get() < 0)
        return fail_os(errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        return fail_os(errno);
    if (S_ISDIR(info.st_mode))
        return fail_os(EISDIR);
    if (!S_ISREG(info.st_mode))
        return fail("not a regular file");
    const auto too_large = [limit] { return failf("file larger than the limit of {} bytes", limit); };
    if (static_cast<std::uintmax_t>(info.st_size) > limit)
        return too_large();

    // The size is a hint only: the file may grow or shrink while it is read. One byte past the
    // limit is room enough to see that it grew beyond it.
    const std::size_t most = limit + 1;
    std::string out;
    out.resize(std::min(most, std::max<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 4096)));
    std::size_t filled = 0;
    for (;;) {
        if (filled == out.size()) {
            if (out.size() == most)
                return too_large();
            out.resize(std::min(most, out.size() * 2));
        }
        ssize_t n = ::read(in.get(), out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > limit)
        return too_large();
    out.resize(filled);
    return out;
}

std::size_t remove_stale_temporaries(const fs::path& folder) {
    return temp_name::remove_stale(folder);
}

Result<void> create_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        return fail(os_error_text(ec));
    return {};
}

}  // namespace vtx::atomic_file
