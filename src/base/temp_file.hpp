// A file written under a temporary name and moved onto its target only once it is complete: the
// one helper for downloads and unpacked files, with one durability rule (the data reaches the disk,
// fsync, before the rename makes it visible under the target's name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace vtx {

// The one naming rule of the temporary files this program makes beside their targets:
// ".{base}.{pid}-{n}.tmp", with one counter for the whole process. The process id makes the name
// unique across processes and lets the start-up clean-up tell a dead writer's leftover from a file
// that a running one is still writing.
namespace temp_name {

// A fresh name made from `base` (a target's file name); no two calls of one process share one.
[[nodiscard]] std::string fresh(std::string_view base);

// The process id in a name made by `fresh`, or nothing when the name does not follow the rule.
[[nodiscard]] std::optional<pid_t> owner(std::string_view name);

// Removes the regular files in `folder` whose names follow the rule and whose process is gone
// (those of this process and of any process still running stay). Answers how many were removed; a
// folder that cannot be listed removes nothing.
std::size_t remove_stale(const std::filesystem::path& folder);

}  // namespace temp_name

class TempFile {
  public:
    // A new file (mode 0600) under a fresh name in `folder`, made from `base` (temp_name::fresh),
    // so that no two writers, not even two processes, ever share one.
    [[nodiscard]] static Result<TempFile> create_in(const std::filesystem::path& folder,
                                                    std::string_view base);
    // A new, empty file (mode 0600) at exactly `path`, replacing whatever file or empty folder was
    // there.
    [[nodiscard]] static Result<TempFile> create_at(const std::filesystem::path& path);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Removes the file unless it was moved onto its target.
    ~TempFile();

    // Sets the file's permission bits (the low twelve of `mode`).
    [[nodiscard]] Result<void> set_mode(mode_t mode);
    // Writes every byte. A write that takes none fails with "failed to write whole buffer"; other
    // failures with the system's text (os_error_text) and an OsError payload.
    [[nodiscard]] Result<void> write(std::span<const std::byte> bytes);
    // Flushes the data to disk (fsync) and closes the file, so that checks can read it before it is
    // kept. Called again, or after a failure, it does nothing more. Without `to_disk` the file is only
    // closed: for a caller that makes its files durable in one step of its own.
    [[nodiscard]] Result<void> finish(bool to_disk = true);
    // finish(), then moves the file onto `target`, replacing it. On failure the file is removed.
    [[nodiscard]] Result<void> commit(const std::filesystem::path& target, bool to_disk = true);
    // Moves the still open file onto `target` unflushed and hands over its descriptor, for a caller
    // that makes it durable later (base/write_back.hpp). On failure the file is removed.
    [[nodiscard]] Result<UniqueFd> commit_open(const std::filesystem::path& target);
    // Removes the file now (a failed removal is ignored).
    void discard() noexcept;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

  private:
    TempFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    // Renames the file onto `target`; on failure it is removed.
    Result<void> move_onto(const std::filesystem::path& target);

    std::filesystem::path path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    bool finished_ = false;
    bool owned_ = true;  // the file at path_ is still ours to remove
};

}  // namespace vtx
