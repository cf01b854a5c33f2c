// A file written under a temporary name and moved onto its target only once it is complete: the
// one helper for downloads and unpacked files, with one durability rule (the data reaches the disk,
// fsync, before the rename makes it visible under the target's name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace vtx {

class TempFile {
  public:
    // A new file (mode 0600) under a fresh name in `folder`, made from `base` (".{base}.{pid}-{n}.part"),
    // so that no two writers, not even two processes, ever share one.
    [[nodiscard]] static Result<TempFile> create_in(const std::filesystem::path& folder,
                                                    std::string_view base);
    // A new, empty file (mode 0600) at exactly `path`, replacing whatever file was there.
    [[nodiscard]] static Result<TempFile> create_at(const std::filesystem::path& path);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    // Removes the file unless it was moved onto its target.
    ~TempFile();

    // Writes every byte. A write that takes none fails with "failed to write whole buffer"; other
    // failures with the system's text (os_error_text) and an OsError payload.
    [[nodiscard]] Result<void> write(std::span<const std::byte> bytes);
    // Flushes the data to disk (fsync) and closes the file, so that checks can read it before it is
    // kept. Called again, or after a failure, it does nothing more. Without `flush` the file is only
    // closed: for a writer of many files that flushes them together afterwards.
    [[nodiscard]] Result<void> finish(bool flush = true);
    // finish(), then moves the file onto `target`, replacing it. On failure the file is removed.
    [[nodiscard]] Result<void> commit(const std::filesystem::path& target);
    // Removes the file now (a failed removal is ignored).
    void discard() noexcept;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

  private:
    TempFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    bool finished_ = false;
    bool owned_ = true;  // the file at path_ is still ours to remove
};

}  // namespace vtx
