// Whole-file reads and atomic replacement of files that readers may open at any time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vtx::atomic_file {

// The process-wide lock of one file (by its absolute, lexically normal path), created on first
// use. Hold it around a read-modify-write so that no other writer of this process interleaves.
[[nodiscard]] std::unique_lock<std::mutex> lock_file(const std::filesystem::path& target);

// Replaces `target` with `bytes`: a new file beside it (mode 0600, or the existing target's
// permissions), flushed to disk and renamed over the target. Readers see the old or the new
// content, never a part. On failure the temporary file is removed and the target is untouched.
// Takes the target's lock itself; the error text is the operating system's message.
[[nodiscard]] Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The same, for a caller that already holds the target's lock from lock_file.
[[nodiscard]] Result<void> write_atomic(const std::unique_lock<std::mutex>& held,
                                        const std::filesystem::path& target,
                                        std::string_view bytes);

// The bound of read_file unless the caller names another: far above any file a program keeps for
// its own settings, far below what would hurt to hold in memory.
inline constexpr std::size_t kDefaultReadLimit = 16 * 1024 * 1024;

// The whole content of a regular file as bytes, at most `limit` of them. The file is opened without
// blocking and anything but a regular file is refused, so a FIFO or a device in its place (or a
// link to one) is an error at once instead of a hang or an endless read. The error text is the
// operating system's message, "not a regular file", or "file larger than the limit of {} bytes".
// With Links::refuse a link in the file's place is refused too (the system's text), never followed:
// for files that someone else may plant.
enum class Links { follow, refuse };
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path,
                                            std::size_t limit = kDefaultReadLimit,
                                            Links links = Links::follow);

// Removes the temporary files (named by TempFile's one rule, temp_name) that write_atomic, a
// download or an unpacked file leaves in `folder` when its process is killed mid-write (those of a
// process still running are left alone). Answers how many were removed; a folder that cannot be
// listed removes nothing.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

// Creates the folder and its missing parents; an existing folder is success.
[[nodiscard]] Result<void> create_dirs(const std::filesystem::path& path);

}  // namespace vtx::atomic_file
