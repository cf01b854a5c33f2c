/*
 * Creates a file exclusively, fills it through one descriptor and gives it its final name with a
 * rename. A TempFile starts out owning both the descriptor and the name on disk. Data goes through
 * write, then either commit, which closes the descriptor before the rename, or commit_open, which
 * renames first and hands the descriptor on. Until a rename succeeds, owned_ stays set, and the
 * destructor or a failed move deletes the file through discard. Leftovers of writers that died are
 * found again by parsing the process id out of their names.
 */
#include "base/temp_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vtx {
namespace fs = std::filesystem;

namespace {

// Atomic, so threads that create files at the same moment draw different numbers.
std::atomic<unsigned> temp_counter{0};

constexpr std::string_view kTempSuffix = ".tmp";

bool only_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Signal 0 delivers nothing and only tests for the process. Errors other than ESRCH, such as EPERM
// for another user's process, count as alive, so its file is kept. Zero and negative ids would
// address process groups and are refused first.
bool process_alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

// O_EXCL makes an existing name, even a dangling link, fail with EEXIST. The callers read errno
// right after this to decide whether to try again.
UniqueFd open_new(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

}  // namespace

namespace temp_name {

std::string fresh(std::string_view base) {
    return fmt::format(".{}.{}-{}{}", base, ::getpid(), temp_counter.fetch_add(1), kTempSuffix);
}

std::optional<pid_t> owner(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(kTempSuffix))
        return std::nullopt;
    name.remove_suffix(kTempSuffix.size());
    const auto dot = name.rfind('.');
    // Requires a second dot after the leading one: ".a.12-0.tmp" is cut to ".a.12-0" and gives the
    // stamp "12-0", while ".12-0.tmp" is refused.
    if (dot == 0 || dot == std::string_view::npos)
        return std::nullopt;
    const std::string_view stamp = name.substr(dot + 1);
    const auto dash = stamp.find('-');
    // At most nine digits are accepted for the id, so the conversion below can neither throw nor
    // overflow a 32-bit pid_t.
    if (dash == std::string_view::npos || !only_digits(stamp.substr(0, dash)) ||
        !only_digits(stamp.substr(dash + 1)) || dash > 9)
        return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(stamp.substr(0, dash))));
}

std::size_t remove_stale(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = owner(it->path().filename().string());
        if (!pid || *pid == ::getpid() || process_alive(*pid))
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

}  // namespace temp_name

Result<TempFile> TempFile::create_in(const fs::path& folder, std::string_view base) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path path = folder / temp_name::fresh(base);
        UniqueFd fd = open_new(path);
        if (fd)
            return TempFile(std::move(path), std::move(fd));
        // Only a taken name is worth another try, since the next round draws a new number. A full
        // disk or a missing folder would fail the same way each time.
        if (errno != EEXIST)
            return fail_os(errno);
    }
    return fail_os(EEXIST);
}

Result<TempFile> TempFile::create_at(const fs::path& path) {
    // Made exclusively, and whatever is in the way removed and the file made again rather than
    // truncated: a link planted by someone is never written through. Usually nothing is there, and
    // then the file costs one call.
    for (int attempt = 0; attempt < 100; ++attempt) {
        UniqueFd fd = open_new(path);
        if (fd)
            return TempFile(path, std::move(fd));
        if (errno != EEXIST)
            return fail_os(errno);
        // ENOENT means that somebody else removed the obstacle in the meantime, so the name may be
        // free now.
        if (::unlink(path.c_str()) == 0 || errno == ENOENT)
            continue;
        // A folder in the way is removed when it is empty; otherwise it is what fails.
        const int err = errno;
        // The error reported is the one from unlink, saved before rmdir can overwrite errno.
        if (err != EISDIR || ::rmdir(path.c_str()) != 0)
            return fail_os(err);
    }
    return fail_os(EEXIST);
}

// Clearing the source's owned_ keeps its destructor from unlinking the file that now belongs to
// this object.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      size_(other.size_),
      finished_(other.finished_),
      owned_(std::exchange(other.owned_, false)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is deleted before the new one is taken over. The self check above
        // keeps an object from deleting its own file here.
        discard();
        path_ = std::move(other.path_);
        fd_ = std::move(other.fd_);
        size_ = other.size_;
        finished_ = other.finished_;
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

TempFile::~TempFile() {
    discard();
}

Result<void> TempFile::set_mode(mode_t mode) {
    if (!fd_)
        return fail_os(EBADF);
    if (::fchmod(fd_.get(), mode & 07777) != 0)
        return fail_os(errno);
    return {};
}

Result<void> TempFile::write(std::span<const std::byte> bytes) {
    if (!fd_)
        return fail_os(EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        if (n == 0)
            return fail("failed to write whole buffer");
        // The system may take fewer bytes than offered: of 10 bytes it may take 6, then size_
        // grows by 6 and the loop offers the other 4. After a failure size_ still counts what was
        // written before it.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void> TempFile::finish(bool to_disk) {
    if (finished_)
        return {};
    if (!fd_)
        return fail_os(EBADF);
    if (to_disk && ::fsync(fd_.get()) != 0) {
        // errno is saved first because closing the descriptor may change it.
        const int err = errno;
        fd_.reset();
        return fail_os(err);
    }
    if (fd_.close() != 0)
        return fail_os(errno);
    finished_ = true;
    return {};
}

Result<void> TempFile::commit(const fs::path& target, bool to_disk) {
    if (auto done = finish(to_disk); !done) {
        discard();
        return done;
    }
    // Reached when an earlier commit already moved the file: finish succeeds again, but there is
    // no temporary name left to rename.
    if (!owned_)
        return fail_os(ENOENT);
    return move_onto(target);
}

Result<UniqueFd> TempFile::commit_open(const fs::path& target) {
    if (finished_ || !fd_ || !owned_)
        return fail_os(EBADF);
    if (auto moved = move_onto(target); !moved)
        return std::unexpected(std::move(moved.error()));
    // The descriptor leaves with the return, so a later finish must take its early exit instead of
    // reporting EBADF.
    finished_ = true;
    return std::move(fd_);
}

Result<void> TempFile::move_onto(const fs::path& target) {
    // rename swaps the name in one step, so readers of the target see the old file or the new one.
    // It works only within one file system.
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        const int err = errno;
        discard();
        return fail_os(err);
    }
    // From here on the destructor must leave the file alone, because path_ names the target.
    owned_ = false;
    path_ = target;
    return {};
}

void TempFile::discard() noexcept {
    fd_.reset();
    if (owned_ && !path_.empty())
        ::unlink(path_.c_str());
    // Cleared even when the unlink failed, so a second call does nothing.
    owned_ = false;
}

}  // namespace vtx
