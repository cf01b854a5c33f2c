// A lock that other processes see: an exclusive advisory lock on a file, held through an open
// descriptor of it. It is given back when its holder lets it go, and by the system when the holder's
// process ends however it ends (a crash, SIGKILL), so a dead holder never leaves it taken.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace vtx::platform {

class FileLock {
  public:
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() = default;

  private:
    friend Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // closing it gives the lock back
};

// The lock of `path` (the file is created when missing, and never removed), or nothing while another
// open of the file holds it, in this process or another. Never waits. Started programs do not
// inherit it. Fails with "Abrir {path}: {cause}" when the file cannot be opened, and with
// "Travar {path}: {cause}" when the system cannot lock it.
[[nodiscard]] Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

}  // namespace vtx::platform
