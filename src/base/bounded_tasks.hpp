// The one runner of many jobs on the task runtime with at most a fixed number in flight, started in
// the order of their indexes: the pack files, the assets and the libraries all download this way.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace vtx::tasks {

// One job; `index` is its place in the caller's list.
using BoundedJob = std::function<boost::asio::awaitable<Result<void>>(std::size_t index)>;
// Told about a job that failed (an error it answered, or the description of an exception it threw).
using JobFailed = std::function<void(std::size_t index, const Error& error)>;

struct BoundedRun {
    std::size_t limit = 1;  // jobs in flight at most
    // Cancel on the first failure: the flag is set (for the running jobs to see and stop), no job
    // starts after it, and once the running ones have ended the run answers that failure. Without
    // it every job runs and the run succeeds; failures are only told to `on_failure`.
    std::shared_ptr<std::atomic<bool>> cancel;
    JobFailed on_failure;
};

// Runs job(0) .. job(count - 1) as `run` says, each started as soon as a slot is free, and returns
// once every started one has ended. The job and `on_failure` must outlive the call (they do when the
// caller awaits it).
[[nodiscard]] boost::asio::awaitable<Result<void>> run_bounded(std::size_t count,
                                                               BoundedJob job,
                                                               BoundedRun run);

}  // namespace vtx::tasks
