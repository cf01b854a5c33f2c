// The store's commands: catalogue, packages, rankings, wallet history, PIX orders, purchases, gifts.
#pragma once

namespace vtx::commands {

void register_store_commands();

}  // namespace vtx::commands
