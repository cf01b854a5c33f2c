// Runs many small jobs on the task runtime with at most a fixed number in flight, started in the
// order of their indexes: the shape of the asset and library downloads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace vtx::game {

// One job; `index` is its place in the caller's list.
using BoundedJob = std::function<boost::asio::awaitable<void>(std::size_t index)>;
// Told about a job that ended by an exception instead of returning, with its description.
using JobFault = std::function<void(std::size_t index, const std::string& what)>;

// Runs job(0) .. job(count - 1), at most `limit` at a time, each started as soon as a slot is free,
// and returns once every one has ended. The jobs and `on_fault` must outlive the call (they do when
// the caller awaits it).
[[nodiscard]] boost::asio::awaitable<void> run_bounded(std::size_t count,
                                                       std::size_t limit,
                                                       BoundedJob job,
                                                       JobFault on_fault);

}  // namespace vtx::game
