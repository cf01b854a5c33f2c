#include "base/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/unique_fd.hpp"

namespace vtx::atomic_file {
namespace fs = std::filesystem;
namespace {

std::string os_message(int error_number) {
    return std::generic_category().message(error_number);
}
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

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Makes the rename itself durable; the new content is already in place when this fails.
void sync_folder(const fs::path& folder) {
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

Result<void> replace(const fs::path& target, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    const fs::path folder = target.parent_path();
    const std::string base = target.filename().string();

    UniqueFd out;
    fs::path temp;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder / fmt::format(".{}.{}-{}.tmp", base, ::getpid(), counter.fetch_add(1));
        out = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() >= 0 || errno != EEXIST)
            break;
    }
    if (out.get() < 0)
        return fail(os_message(errno));

    auto give_up = [&](int error_number) {
        out.reset();
        ::unlink(temp.c_str());
        return fail(os_message(error_number));
    };

    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        if (::fchmod(out.get(), existing.st_mode & 07777) != 0)
            return give_up(errno);
    }
    if (!write_all(out.get(), bytes))
        return give_up(errno);
    if (::fsync(out.get()) != 0)
        return give_up(errno);
    if (out.close() != 0)
        return give_up(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return give_up(errno);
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

Result<std::string> read_file(const fs::path& path) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return fail(os_message(errno));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        return fail(os_message(errno));
    if (S_ISDIR(info.st_mode))
        return fail(os_message(EISDIR));

    std::string out;
    // The size is a hint only: the file may grow or shrink while it is read.
    std::size_t capacity = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 64 * 1024;
    out.resize(std::max<std::size_t>(capacity, 4096));
    std::size_t filled = 0;
    for (;;) {
        if (filled == out.size())
            out.resize(out.size() * 2);
        ssize_t n = ::read(in.get(), out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_message(errno));
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    return out;
}

Result<void> create_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        return fail(ec.message());
    return {};
}

}  // namespace vtx::atomic_file
