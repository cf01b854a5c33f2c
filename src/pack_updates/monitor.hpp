// The pack-update monitor: for every installed pack, whether its published index has moved past what
// the instance record says is installed. It only compares and reports (the update list, and the
// pack's state.json for a running game); installation and the launch do the sync.
#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "pack_updates/app_handle.hpp"

namespace vtx::pack_updates {

// The monitor task, for the life of the process: a pass at once, then one every 30 s; after a
// wake-up one at once and three more 2 s apart. A wake-up during a pass abandons it. Without `stop`
// it never ends (it ends with the runtime); with it, it ends at the first wait after `stop` is set.
boost::asio::awaitable<void> monitor_pack_updates(AppHandle app,
                                                  std::shared_ptr<std::atomic<bool>> stop = nullptr);

// One pass. Ends quietly when another pass holds the pass permit, or once `cancel` is set (nothing
// more of it is applied then). Fails, having changed nothing, when the instances, the settings or
// the catalogue cannot be had.
[[nodiscard]] boost::asio::awaitable<Result<void>> run_update_pass(
    AppHandle app,
    std::shared_ptr<std::atomic<bool>> cancel = nullptr);

}  // namespace vtx::pack_updates
