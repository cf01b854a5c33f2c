// Every command the pages may call, in the order of the feature groups, with the keys and readers
// of its arguments in reading order.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "config/settings.hpp"
#include "store/cosmetics.hpp"

namespace vtx::commands {
namespace {

// For commands whose body is registered with on_main and returns its answer directly, such as
// open_url and close_window. Keep the kind in a row and the registration call in step when a
// command changes sides.
constexpr Kind M = Kind::Main;
// For commands registered with on_task, whose body is a coroutine and may await slow work, such as
// store_catalog or detect_java.
constexpr Kind T = Kind::Task;

// The types the rows' readers give, by the names the rows use.
using Text = std::string;
using Bool = bool;
using I64 = std::int64_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using Number = double;
using I64List = std::vector<std::int64_t>;
using Bytes = std::vector<std::uint8_t>;
using Settings = config::Settings;
using PackSettings = config::PackSettings;

// A row holds the name, the kind and the argument readers. Handlers name no keys, so position ties
// a key to a parameter: store_gift_send lists itemId, recipientId and message, and its handler
// takes item_id, recipient_id and message after the Invocation. Where a row uses opt, the handler
// takes a std::optional, as with message. Two arguments of one type, such as itemId and requestId
// of store_purchase, can be swapped without any type changing, so compare both places when editing
// a row.
const std::vector<CommandSpec>& table() {
    // Built on the first call and shared by all later ones, so code that asks for the table during
    // start-up does not depend on the order in which source files are initialised. The rows must
    // stay const and the vector must not grow afterwards: the length index keeps pointers to its
    // elements, and command_table hands out a view of the same storage.
    static const std::vector<CommandSpec> rows = {
        // Application shell.
        {"check_launcher_update", T, {}},
        {"install_launcher_update", T, {}},
        {"launcher_update_auto_install_allowed", M, {}},
        {"detect_java", T, {}},
        {"get_app_version", T, {}},
        {"open_folder", T, {arg<Text>("path")}},
        {"open_pack_folder", T, {arg<Text>("packId")}},
        {"get_settings", T, {}},
        {"save_settings", T, {arg<Settings>("settings")}},
        {"get_pack_settings", T, {arg<Text>("packId")}},
        {"save_pack_settings", T, {arg<Text>("packId"), arg<PackSettings>("settings")}},
        {"reset_pack_settings", T, {arg<Text>("packId")}},
        {"get_central_url", M, {}},
        {"get_build_profile", M, {}},
        {"open_url", M, {arg<Text>("url")}},
        {"close_window", M, {}},
        {"minimize_window", M, {}},
        {"maximize_window", M, {}},
        {"hide_window", M, {}},
        {"toggle_fullscreen", M, {}},
        {"resize_window",
         M,
         {arg<Number>("width"), arg<Number>("height"), arg<Bool>("center"), opt<Bool>("resizable"),
          opt<Bool>("maximizable")}},
        {"toggle_devtools", M, {}},
        // Central service client and accounts.
        {"auth_login", T, {arg<Text>("email"), arg<Text>("password"), opt<Text>("totpCode")}},
        {"auth_register",
         T,
         {arg<Text>("username"), arg<Text>("email"), arg<Text>("password"), opt<Text>("referrerNickname")}},
        {"auth_logout", T, {}},
        {"auth_get_session", T, {}},
        {"auth_refresh_session", T, {}},
        {"auth_refresh_me", T, {}},
        {"auth_forgot_password", T, {arg<Text>("email")}},
        {"auth_change_password", T, {arg<Text>("currentPassword"), arg<Text>("newPassword")}},
        {"auth_2fa_setup", T, {}},
        {"auth_2fa_enable", T, {arg<Text>("code")}},
        {"auth_2fa_disable", T, {arg<Text>("password"), arg<Text>("code")}},
        {"auth_google_loopback_start", M, {}},
        {"auth_google_loopback_cancel", M, {arg<Text>("nonce")}},
        {"auth_google_login_url", T, {opt<U16>("callbackPort"), opt<Text>("callbackNonce")}},
        {"auth_google_login_poll", T, {arg<Text>("state")}},
        {"auth_google_register",
         T,
         {arg<Text>("state"), arg<Text>("username"), arg<Text>("password"), opt<Text>("referrerNickname")}},
        {"auth_google_url", T, {opt<U16>("callbackPort"), opt<Text>("callbackNonce")}},
        {"auth_google_poll", T, {arg<Text>("state")}},
        {"auth_google_unlink", T, {}},
        {"list_badges", T, {}},
        {"auth_get_skin_info", T, {}},
        {"auth_get_cape_info", T, {}},
        {"auth_upload_skin", T, {arg<Bytes>("bytes"), opt<Text>("model")}},
        {"auth_upload_cape", T, {arg<Bytes>("bytes")}},
        {"auth_delete_skin", T, {}},
        {"auth_delete_cape", T, {}},
        {"auth_apply_default_skin", T, {}},
        {"auth_fetch_mojang_skin", T, {}},
        {"auth_get_skin_data_url", T, {}},
        {"auth_get_cape_data_url", T, {}},
        {"auth_get_skin_data_url_by_uuid", T, {arg<Text>("uuid"), opt<Text>("username")}},
        {"auth_list_local_skins", M, {}},
        {"auth_list_local_capes", M, {}},
        {"auth_import_local_skin", M, {arg<Bytes>("bytes"), arg<Text>("filename")}},
        {"auth_import_local_cape", M, {arg<Bytes>("bytes"), arg<Text>("filename")}},
        {"auth_delete_local_skin", M, {arg<Text>("filename")}},
        {"auth_delete_local_cape", M, {arg<Text>("filename")}},
        {"auth_open_skins_folder", M, {}},
        {"auth_open_capes_folder", M, {}},
        {"auth_get_active_textures", M, {}},
        {"auth_save_active_textures",
         M,
         {opt<Text>("skinPath"), opt<Text>("capePath"), opt<Bool>("useLauncherDefaultSkin")}},
        {"auth_export_active_textures", T, {}},
        // Modpack catalogue and instances.
        {"fetch_manifest", T, {}},
        {"list_instances", T, {}},
        {"get_instance_info", T, {arg<Text>("packId")}},
        {"get_server_status", T, {arg<Text>("packId")}},
        {"list_pack_resources", T, {arg<Text>("packId"), arg<Text>("kind"), opt<Text>("subPath")}},
        {"set_pack_resource_enabled",
         T,
         {arg<Text>("packId"), arg<Text>("kind"), arg<Text>("fileName"), arg<Bool>("enabled")}},
        {"delete_pack_resource", T, {arg<Text>("packId"), arg<Text>("kind"), arg<Text>("fileName")}},
        {"get_pack_resource_logo", T, {arg<Text>("packId"), arg<Text>("kind"), arg<Text>("fileName")}},
        {"open_pack_resource_folder", T, {arg<Text>("packId"), arg<Text>("kind"), opt<Text>("subPath")}},
        {"read_pack_config", T, {arg<Text>("packId"), arg<Text>("fileName")}},
        {"save_pack_config", T, {arg<Text>("packId"), arg<Text>("fileName"), arg<Text>("content")}},
        {"open_config_editor_window", T, {arg<Text>("packId"), arg<Text>("fileName"), opt<Bool>("repo")}},
        // Modpack installation and sync.
        {"install_pack", T, {arg<Text>("packId")}},
        {"reinstall_pack", T, {arg<Text>("packId")}},
        {"restart_for_pack_update", T, {arg<Text>("packId")}},
        {"get_pack_updates", M, {}},
        {"check_pack_updates", M, {}},
        {"dismiss_pack_update", M, {arg<Text>("packId"), arg<Text>("updateKey")}},
        // Game runtime and launch.
        {"launch_instance", T, {arg<Text>("packId"), opt<Bool>("skipSync")}},
        {"stop_instance", T, {arg<Text>("packId")}},
        {"delete_instance", T, {arg<Text>("packId")}},
        {"get_running_instances", T, {}},
        {"open_console", T, {arg<Text>("packId")}},
        {"console_window_ready", M, {arg<Text>("packId")}},
        // Social features.
        {"friends_list", T, {}},
        {"friends_search", T, {arg<Text>("query")}},
        {"friends_add", T, {opt<Text>("username"), opt<I64>("playerId")}},
        {"friends_accept_request", T, {arg<I64>("requestId")}},
        {"friends_reject_request", T, {arg<I64>("requestId")}},
        {"friends_cancel_request", T, {arg<I64>("requestId")}},
        {"friends_remove", T, {arg<I64>("friendId")}},
        {"friends_set_playing", T, {arg<Text>("modpackId"), arg<Text>("modpackName")}},
        {"friends_clear_playing", T, {}},
        {"friends_presence_ping", T, {}},
        {"player_like_status", T, {arg<I64>("playerId")}},
        {"player_like_toggle", T, {arg<I64>("playerId")}},
        {"chat_list_conversations", T, {}},
        {"chat_list_messages", T, {arg<I64>("conversationId"), opt<I64>("beforeId"), opt<U32>("limit")}},
        {"chat_message_readers", T, {arg<I64>("conversationId"), arg<I64>("messageId")}},
        {"chat_send_message", T, {arg<I64>("conversationId"), arg<Text>("body"), opt<Bool>("useMegaphone")}},
        {"chat_mark_read", T, {arg<I64>("conversationId"), arg<I64>("messageId")}},
        {"chat_open_dm", T, {arg<I64>("playerId")}},
        {"chat_create_group", T, {arg<Text>("name"), arg<I64List>("memberIds")}},
        {"chat_rename_group", T, {arg<I64>("conversationId"), arg<Text>("name")}},
        {"chat_add_members", T, {arg<I64>("conversationId"), arg<I64List>("memberIds")}},
        {"chat_remove_member", T, {arg<I64>("conversationId"), arg<I64>("targetPlayerId")}},
        {"chat_transfer_ownership", T, {arg<I64>("conversationId"), arg<I64>("newOwnerId")}},
        {"chat_delete_group", T, {arg<I64>("conversationId")}},
        {"chat_get_native_items", T, {}},
        {"referrals_get_me", T, {}},
        {"referrals_get_top", T, {}},
        // Store and progression.
        {"store_catalog", T, {}},
        {"store_packages", T, {}},
        {"store_top_donators", T, {}},
        {"store_recent_donations", T, {}},
        {"store_purchase", T, {arg<Text>("itemId"), arg<Text>("requestId")}},
        {"store_checkout", T, {arg<I64>("packageId"), arg<Text>("requestId"), opt<Text>("cpfCnpj")}},
        {"store_order_status", T, {arg<Text>("orderId")}},
        {"store_simulate_pay", T, {arg<Text>("orderId")}},
        {"store_pending_orders", T, {}},
        {"store_history",
         T,
         {opt<Text>("status"), opt<Text>("kind"), opt<I64>("page"), opt<I64>("pageSize")}},
        {"store_gifts_list", T, {opt<Text>("role")}},
        {"store_gifts_unread_count", T, {}},
        {"store_gift_send", T, {arg<Text>("itemId"), arg<I64>("recipientId"), opt<Text>("message")}},
        {"store_gift_claim", T, {arg<Text>("giftId")}},
        {"cosmetics_catalog", T, {}},
        {"cosmetics_equip", T, {arg<Text>("kind"), opt<Text>("itemId")}},
        {"player_cosmetics", T, {arg<Text>("uuid")}},
        {"player_nick_unlocks", T, {}},
        {"player_purchase_nick_unlock", T, {arg<Text>("kind"), opt<Text>("itemId")}},
        {"player_update_nick_color", T, {arg<store::NickStyleUpdate>("payload")}},
        {"battle_pass_current", T, {}},
        {"battle_pass_missions", T, {}},
        {"battle_pass_purchase",
         T,
         {arg<Text>("seasonId"), arg<Text>("tierId"), arg<I64>("expectedRevision"), arg<Text>("requestId")}},
        {"battle_pass_claim",
         T,
         {arg<Text>("seasonId"), arg<Text>("tierId"), arg<Text>("levelId"), arg<I64>("expectedRevision"),
          arg<Text>("requestId")}},
        {"battle_pass_claim_all",
         T,
         {arg<Text>("seasonId"), arg<I64>("expectedRevision"), arg<Text>("requestId")}},
        {"battle_pass_claim_mission", T, {arg<Text>("missionId")}},
        {"quests_today", T, {}},
        {"quest_claim", T, {arg<Text>("questId")}},
        {"rewards_current", T, {}},
        {"rewards_claim", T, {arg<Text>("campaignId"), arg<I64>("expectedRevision"), arg<Text>("requestId")}},
    };
    // Goes out by reference on purpose. With a copy, the pointers in the index and the span from
    // command_table would refer to a vector that is already gone.
    return rows;
}

// Names grouped by length, so a lookup compares only the few names of the caller's length.
struct ByLength {
    // Bucket n holds the rows whose name is exactly n characters long, so 64 buckets cover lengths
    // 0 to 63. The longest name now is launcher_update_auto_install_allowed with 36. A name of 64
    // or more needs a larger array first, because the constructor does not check the length.
    std::array<std::vector<const CommandSpec*>, 64> buckets{};
    ByLength() {
        // The loop variable has to be a reference, since its address is stored; the address of a
        // copy would dangle after each round. Rows enter their bucket in table order, so
        // detect_java stands before open_folder in bucket 11.
        for (const CommandSpec& row : table())
            buckets[row.name.size()].push_back(&row);
    }
};

}  // namespace

// The span owns nothing and copies no row. It views the static table, so a caller may keep it
// while the program runs.
std::span<const CommandSpec> command_table() {
    return table();
}

// Gives the row with exactly this name, upper and lower case being distinct, or null. For
// "open_folder" the length is 11, so only bucket 11 is searched: detect_java is compared first and
// differs, open_folder comes next and its row is returned. The pointer leads into the static table
// and must not be deleted.
const CommandSpec* find_command(std::string_view name) noexcept {
    // Made on the first lookup; the language guarantees a single construction even when several
    // threads arrive together, and later calls only read it. As the function is noexcept, an
    // exception while the index is being built, such as a failed allocation, ends the program.
    static const ByLength index;
    // The caller's name can have any length, so this test must come before the array is indexed. A
    // name of 63 characters passes and finds an empty bucket; one of 64 stops here.
    if (name.size() >= index.buckets.size())
        return nullptr;
    // If two rows had the same name, the earlier one in the table would be returned and the later
    // one never reached through this lookup.
    for (const CommandSpec* row : index.buckets[name.size()])
        if (row->name == name)
            return row;
    // Reached by a name that fits a bucket but equals no row, and by the empty name, whose bucket
    // 0 has no entries.
    return nullptr;
}

}  // namespace vtx::commands
