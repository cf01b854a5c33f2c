#include "base/temp_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vtx {
namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> temp_counter{0};

UniqueFd open_new(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

}  // namespace

Result<TempFile> TempFile::create_in(const fs::path& folder, std::string_view base) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path path = folder / fmt::format(".{}.{}-{}.part", base, ::getpid(), temp_counter.fetch_add(1));
        UniqueFd fd = open_new(path);
        if (fd)
            return TempFile(std::move(path), std::move(fd));
        if (errno != EEXIST)
            return fail_os(errno);
    }
    return fail_os(EEXIST);
}

Result<TempFile> TempFile::create_at(const fs::path& path) {
    // Removed first rather than truncated: whatever was there (a link planted by someone) is never
    // written through.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail_os(errno);
    UniqueFd fd = open_new(path);
    if (!fd)
        return fail_os(errno);
    return TempFile(path, std::move(fd));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      size_(other.size_),
      finished_(other.finished_),
      owned_(std::exchange(other.owned_, false)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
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
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void> TempFile::finish(bool flush) {
    if (finished_)
        return {};
    if (!fd_)
        return fail_os(EBADF);
    if (flush && ::fsync(fd_.get()) != 0) {
        const int err = errno;
        fd_.reset();
        return fail_os(err);
    }
    if (fd_.close() != 0)
        return fail_os(errno);
    finished_ = true;
    return {};
}

Result<void> TempFile::commit(const fs::path& target) {
    if (auto done = finish(); !done) {
        discard();
        return done;
    }
    if (!owned_)
        return fail_os(ENOENT);
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        const int err = errno;
        discard();
        return fail_os(err);
    }
    owned_ = false;
    path_ = target;
    return {};
}

void TempFile::discard() noexcept {
    fd_.reset();
    if (owned_ && !path_.empty())
        ::unlink(path_.c_str());
    owned_ = false;
}

}  // namespace vtx
