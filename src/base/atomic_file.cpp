#include "base/atomic_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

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

// Temporary files are named ".{target}.{pid}-{counter}.tmp" beside their target.
std::string temporary_name(const std::string& target_name, unsigned counter) {
    return fmt::format(".{}.{}-{}.tmp", target_name, ::getpid(), counter);
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in a temporary file's name, or nothing when the name is not one of ours.
std::optional<pid_t> temporary_owner(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(".tmp"))
        return std::nullopt;
    name.remove_suffix(4);
    const auto dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos)
        return std::nullopt;
    const std::string_view stamp = name.substr(dot + 1);
    const auto dash = stamp.find('-');
    if (dash == std::string_view::npos || !all_digits(stamp.substr(0, dash)) ||
        !all_digits(stamp.substr(dash + 1)) || dash > 9)
        return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(stamp.substr(0, dash))));
}

bool process_exists(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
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
        temp = folder / temporary_name(base, counter.fetch_add(1));
        out = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.get() >= 0 || errno != EEXIST)
            break;
    }
    if (out.get() < 0)
        return fail_os(errno);

    auto give_up = [&](int error_number) {
        out.reset();
        ::unlink(temp.c_str());
        return fail_os(error_number);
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

Result<std::string> read_file(const fs::path& path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOCTTY: a terminal is no file of ours.
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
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
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = temporary_owner(it->path().filename().string());
        if (!pid || *pid == ::getpid() || process_exists(*pid))
            continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec))
            continue;
        std::error_code remove_ec;
        if (fs::remove(it->path(), remove_ec))
            ++removed;
    }
    return removed;
}

Result<void> create_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        return fail(os_error_text(ec));
    return {};
}

}  // namespace vtx::atomic_file
