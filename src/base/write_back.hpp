// Many files made durable as one set without a flush of the whole file system: each file's
// write-back starts the moment it is handed over, its flush (fdatasync) runs on the blocking pool
// while the writer goes on with the next ones, and `settle` waits for the flushes still running and
// then flushes the folders that name the files (their renames and the folders made for them).
// Exactly these files and folders reach the disk; nothing else is waited for.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace vtx {

class WriteBack {
  public:
    // Files below `root` (each folder from a file's own up to `root` is flushed by settle).
    explicit WriteBack(std::filesystem::path root);
    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;
    ~WriteBack();

    // Takes a file whose bytes are all written, open as `fd`, now under its final name `path`.
    // Thread-safe; never blocks on the disk.
    void add(UniqueFd fd, std::filesystem::path path);

    // Waits until every file added so far and its folders are on disk. The first failure:
    // "flush {path}: {cause}". Call it after the last add.
    [[nodiscard]] boost::asio::awaitable<Result<void>> settle();

    // At most this many flushes run on the blocking pool at once: the disk sees several at a time
    // (their journal commits are shared) and the pool keeps threads for other work.
    static constexpr std::size_t kParallelFlushes = 4;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace vtx
