#include "platform/file_lock.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

namespace vtx::platform {

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return failf("Abrir {}: {}", path.string(), os_error_text(errno));
    // The lock belongs to this open of the file: a second open, here or in another process, is
    // refused until this descriptor is closed.
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return std::optional<FileLock>(FileLock(std::move(fd)));
        if (errno == EWOULDBLOCK)
            return std::optional<FileLock>();
        if (errno != EINTR)
            return failf("Travar {}: {}", path.string(), os_error_text(errno));
    }
}

}  // namespace vtx::platform
