// Whole-file reads and atomic replacement of files that readers may open at any time.
#pragma once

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

// The whole content of a file as bytes; the error text is the operating system's message.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

// Creates the folder and its missing parents; an existing folder is success.
[[nodiscard]] Result<void> create_dirs(const std::filesystem::path& path);

}  // namespace vtx::atomic_file
