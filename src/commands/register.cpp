/*
 * Gathers the registration functions of the command groups behind one call. The list runs under a
 * once flag, so repeated or simultaneous calls register the commands a single time, and a caller
 * that arrives during the run waits for it to finish. A new command group must be added to this
 * list to be registered with the rest.
 */
#include <mutex>

#include "commands/account.hpp"
#include "commands/chat.hpp"
#include "commands/console.hpp"
#include "commands/cosmetics.hpp"
#include "commands/dispatch.hpp"
#include "commands/game_runtime.hpp"
#include "commands/installation.hpp"
#include "commands/launch.hpp"
#include "commands/packs_catalogue.hpp"
#include "commands/packs_local.hpp"
#include "commands/progression.hpp"
#include "commands/services.hpp"
#include "commands/settings.hpp"
#include "commands/skins.hpp"
#include "commands/social.hpp"
#include "commands/store.hpp"
#include "commands/system.hpp"
#include "commands/update.hpp"
#include "commands/window.hpp"

namespace vtx::commands {

void register_all_commands() {
    // Static, so all callers share one flag. If a registration throws, the flag stays unset and
    // the next call starts the list again from the top.
    static std::once_flag once;
    std::call_once(once, [] {
        register_window_commands();
        register_system_commands();
        register_settings_commands();
        register_service_commands();
        register_account_commands();
        register_skin_commands();
        register_update_commands();
        register_pack_local_commands();
        register_packs_catalogue_commands();
        register_console_commands();
        register_social_commands();
        register_store_commands();
        register_chat_commands();
        register_game_runtime_commands();
        register_installation_commands();
        register_launch_commands();
        register_progression_commands();
        register_cosmetics_commands();
    });
}

}  // namespace vtx::commands
