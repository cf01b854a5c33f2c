// Every command the pages may call, in the order of the feature groups, with the keys and types of
// its arguments in reading order.
#include <array>

#include "commands/dispatch.hpp"

namespace vtx::commands {
namespace {

using enum ArgType;
constexpr Kind M = Kind::Main;
constexpr Kind T = Kind::Task;

ArgSpec opt(std::string_view key, ArgType type) {
    return ArgSpec{key, type, true};
}

const std::vector<CommandSpec>& table() {
    static const std::vector<CommandSpec> rows = {
        // Application shell.
        {"check_launcher_update", T, {}},
        {"install_launcher_update", T, {}},
        {"launcher_update_auto_install_allowed", M, {}},
        {"detect_java", T, {}},
        {"get_app_version", T, {}},
        {"open_folder", T, {{"path", Text}}},
        {"open_pack_folder", T, {{"packId", Text}}},
        {"get_settings", T, {}},
        {"save_settings", T, {{"settings", Settings}}},
        {"get_pack_settings", T, {{"packId", Text}}},
        {"save_pack_settings", T, {{"packId", Text}, {"settings", PackSettings}}},
        {"reset_pack_settings", T, {{"packId", Text}}},
        {"get_central_url", M, {}},
        {"get_build_profile", M, {}},
        {"open_url", M, {{"url", Text}}},
        {"close_window", M, {}},
        {"minimize_window", M, {}},
        {"maximize_window", M, {}},
        {"hide_window", M, {}},
        {"toggle_fullscreen", M, {}},
        {"resize_window",
         M,
         {{"width", Number},
          {"height", Number},
          {"center", Bool},
          opt("resizable", Bool),
          opt("maximizable", Bool)}},
        {"toggle_devtools", M, {}},
        // Central service client and accounts.
        {"auth_login", T, {{"email", Text}, {"password", Text}, opt("totpCode", Text)}},
        {"auth_register",
         T,
         {{"username", Text}, {"email", Text}, {"password", Text}, opt("referrerNickname", Text)}},
        {"auth_logout", T, {}},
        {"auth_get_session", T, {}},
        {"auth_refresh_session", T, {}},
        {"auth_refresh_me", T, {}},
        {"auth_forgot_password", T, {{"email", Text}}},
        {"auth_change_password", T, {{"currentPassword", Text}, {"newPassword", Text}}},
        {"auth_2fa_setup", T, {}},
        {"auth_2fa_enable", T, {{"code", Text}}},
        {"auth_2fa_disable", T, {{"password", Text}, {"code", Text}}},
        {"auth_google_loopback_start", M, {}},
        {"auth_google_loopback_cancel", M, {{"nonce", Text}}},
        {"auth_google_login_url", T, {opt("callbackPort", U16), opt("callbackNonce", Text)}},
        {"auth_google_login_poll", T, {{"state", Text}}},
        {"auth_google_register",
         T,
         {{"state", Text}, {"username", Text}, {"password", Text}, opt("referrerNickname", Text)}},
        {"auth_google_url", T, {opt("callbackPort", U16), opt("callbackNonce", Text)}},
        {"auth_google_poll", T, {{"state", Text}}},
        {"auth_google_unlink", T, {}},
        {"list_badges", T, {}},
        {"auth_get_skin_info", T, {}},
        {"auth_get_cape_info", T, {}},
        {"auth_upload_skin", T, {{"bytes", Bytes}, opt("model", Text)}},
        {"auth_upload_cape", T, {{"bytes", Bytes}}},
        {"auth_delete_skin", T, {}},
        {"auth_delete_cape", T, {}},
        {"auth_apply_default_skin", T, {}},
        {"auth_fetch_mojang_skin", T, {}},
        {"auth_get_skin_data_url", T, {}},
        {"auth_get_cape_data_url", T, {}},
        {"auth_get_skin_data_url_by_uuid", T, {{"uuid", Text}, opt("username", Text)}},
        {"auth_list_local_skins", M, {}},
        {"auth_list_local_capes", M, {}},
        {"auth_import_local_skin", M, {{"bytes", Bytes}, {"filename", Text}}},
        {"auth_import_local_cape", M, {{"bytes", Bytes}, {"filename", Text}}},
        {"auth_delete_local_skin", M, {{"filename", Text}}},
        {"auth_delete_local_cape", M, {{"filename", Text}}},
        {"auth_open_skins_folder", M, {}},
        {"auth_open_capes_folder", M, {}},
        {"auth_get_active_textures", M, {}},
        {"auth_save_active_textures",
         M,
         {opt("skinPath", Text), opt("capePath", Text), opt("useLauncherDefaultSkin", Bool)}},
        {"auth_export_active_textures", T, {}},
        // Modpack catalogue and instances.
        {"fetch_manifest", T, {}},
        {"list_instances", T, {}},
        {"get_instance_info", T, {{"packId", Text}}},
        {"get_server_status", T, {{"packId", Text}}},
        {"list_pack_resources", T, {{"packId", Text}, {"kind", Text}, opt("subPath", Text)}},
        {"set_pack_resource_enabled",
         T,
         {{"packId", Text}, {"kind", Text}, {"fileName", Text}, {"enabled", Bool}}},
        {"delete_pack_resource", T, {{"packId", Text}, {"kind", Text}, {"fileName", Text}}},
        {"get_pack_resource_logo", T, {{"packId", Text}, {"kind", Text}, {"fileName", Text}}},
        {"open_pack_resource_folder", T, {{"packId", Text}, {"kind", Text}, opt("subPath", Text)}},
        {"read_pack_config", T, {{"packId", Text}, {"fileName", Text}}},
        {"save_pack_config", T, {{"packId", Text}, {"fileName", Text}, {"content", Text}}},
        {"open_config_editor_window", T, {{"packId", Text}, {"fileName", Text}, opt("repo", Bool)}},
        // Modpack installation and sync.
        {"install_pack", T, {{"packId", Text}}},
        {"reinstall_pack", T, {{"packId", Text}}},
        {"restart_for_pack_update", T, {{"packId", Text}}},
        {"get_pack_updates", M, {}},
        {"check_pack_updates", M, {}},
        {"dismiss_pack_update", M, {{"packId", Text}, {"updateKey", Text}}},
        // Game runtime and launch.
        {"launch_instance", T, {{"packId", Text}, opt("skipSync", Bool)}},
        {"stop_instance", T, {{"packId", Text}}},
        {"delete_instance", T, {{"packId", Text}}},
        {"get_running_instances", T, {}},
        {"open_console", T, {{"packId", Text}}},
        {"console_window_ready", M, {{"packId", Text}}},
        // Social features.
        {"friends_list", T, {}},
        {"friends_search", T, {{"query", Text}}},
        {"friends_add", T, {opt("username", Text), opt("playerId", I64)}},
        {"friends_accept_request", T, {{"requestId", I64}}},
        {"friends_reject_request", T, {{"requestId", I64}}},
        {"friends_cancel_request", T, {{"requestId", I64}}},
        {"friends_remove", T, {{"friendId", I64}}},
        {"friends_set_playing", T, {{"modpackId", Text}, {"modpackName", Text}}},
        {"friends_clear_playing", T, {}},
        {"friends_presence_ping", T, {}},
        {"player_like_status", T, {{"playerId", I64}}},
        {"player_like_toggle", T, {{"playerId", I64}}},
        {"chat_list_conversations", T, {}},
        {"chat_list_messages", T, {{"conversationId", I64}, opt("beforeId", I64), opt("limit", U32)}},
        {"chat_message_readers", T, {{"conversationId", I64}, {"messageId", I64}}},
        {"chat_send_message", T, {{"conversationId", I64}, {"body", Text}, opt("useMegaphone", Bool)}},
        {"chat_mark_read", T, {{"conversationId", I64}, {"messageId", I64}}},
        {"chat_open_dm", T, {{"playerId", I64}}},
        {"chat_create_group", T, {{"name", Text}, {"memberIds", I64List}}},
        {"chat_rename_group", T, {{"conversationId", I64}, {"name", Text}}},
        {"chat_add_members", T, {{"conversationId", I64}, {"memberIds", I64List}}},
        {"chat_remove_member", T, {{"conversationId", I64}, {"targetPlayerId", I64}}},
        {"chat_transfer_ownership", T, {{"conversationId", I64}, {"newOwnerId", I64}}},
        {"chat_delete_group", T, {{"conversationId", I64}}},
        {"chat_get_native_items", T, {}},
        {"referrals_get_me", T, {}},
        {"referrals_get_top", T, {}},
        // Store and progression.
        {"store_catalog", T, {}},
        {"store_packages", T, {}},
        {"store_top_donators", T, {}},
        {"store_recent_donations", T, {}},
        {"store_purchase", T, {{"itemId", Text}, {"requestId", Text}}},
        {"store_checkout", T, {{"packageId", I64}, {"requestId", Text}, opt("cpfCnpj", Text)}},
        {"store_order_status", T, {{"orderId", Text}}},
        {"store_simulate_pay", T, {{"orderId", Text}}},
        {"store_pending_orders", T, {}},
        {"store_history",
         T,
         {opt("status", Text), opt("kind", Text), opt("page", I64), opt("pageSize", I64)}},
        {"store_gifts_list", T, {opt("role", Text)}},
        {"store_gifts_unread_count", T, {}},
        {"store_gift_send", T, {{"itemId", Text}, {"recipientId", I64}, opt("message", Text)}},
        {"store_gift_claim", T, {{"giftId", Text}}},
        {"cosmetics_catalog", T, {}},
        {"cosmetics_equip", T, {{"kind", Text}, opt("itemId", Text)}},
        {"player_cosmetics", T, {{"uuid", Text}}},
        {"player_nick_unlocks", T, {}},
        {"player_purchase_nick_unlock", T, {{"kind", Text}, opt("itemId", Text)}},
        {"player_update_nick_color", T, {{"payload", PlayerNickColorUpdate}}},
        {"battle_pass_current", T, {}},
        {"battle_pass_missions", T, {}},
        {"battle_pass_purchase",
         T,
         {{"seasonId", Text}, {"tierId", Text}, {"expectedRevision", I64}, {"requestId", Text}}},
        {"battle_pass_claim",
         T,
         {{"seasonId", Text},
          {"tierId", Text},
          {"levelId", Text},
          {"expectedRevision", I64},
          {"requestId", Text}}},
        {"battle_pass_claim_all", T, {{"seasonId", Text}, {"expectedRevision", I64}, {"requestId", Text}}},
        {"battle_pass_claim_mission", T, {{"missionId", Text}}},
        {"quests_today", T, {}},
        {"quest_claim", T, {{"questId", Text}}},
        {"rewards_current", T, {}},
        {"rewards_claim", T, {{"campaignId", Text}, {"expectedRevision", I64}, {"requestId", Text}}},
    };
    return rows;
}

// Names grouped by length, so a lookup compares only the few names of the caller's length.
struct ByLength {
    std::array<std::vector<const CommandSpec*>, 64> buckets{};
    ByLength() {
        for (const CommandSpec& row : table())
            buckets[row.name.size()].push_back(&row);
    }
};

}  // namespace

std::span<const CommandSpec> command_table() {
    return table();
}

const CommandSpec* find_command(std::string_view name) noexcept {
    static const ByLength index;
    if (name.size() >= index.buckets.size())
        return nullptr;
    for (const CommandSpec* row : index.buckets[name.size()])
        if (row->name == name)
            return row;
    return nullptr;
}

}  // namespace vtx::commands
