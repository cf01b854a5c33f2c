// The store's records as the central service answers them and as the commands hand them to the
// pages: every member written, in this order; absent optional members as null. Unknown members are
// dropped, a repeated member or a fraction where a whole number belongs fails the whole answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vtx::store {

// One shop entry. Only id, name and price have to arrive; the Record specialization for this type
// below lets the rest fall back to an empty string or null, so readers of those members must cope
// with both.
struct StoreItem {
    std::string id;
    std::string name;
    std::string description;
    std::int64_t price = 0;
    std::string icon;      // "img", "data:image...", an address, an emoji, or empty
    std::string category;  // cosmetic, vip, package, item
    // Optional, so a missing text stays apart from an empty one; description, a plain string,
    // shows both as "".
    std::optional<std::string> benefits;
    std::string kit_daily_image;
    std::string kit_activation_image;
    std::optional<std::string> cosmetic_type;
    // Free-form JSON kept as it came. Its shape is not checked here, so code that looks inside
    // must test the type first; it is null when the service sends nothing.
    json::Value cosmetic_data;
};

// The list sits inside an object, so the answer is {"items": [...]} and not a bare array.
struct StoreCatalog {
    std::vector<StoreItem> items;
};

// A bundle of cash on sale. Base, bonus and total are three separate numbers from the service;
// nothing here adds them up or checks that they agree, so a display should take cash_total as
// sent.
struct CashPackage {
    std::int64_t id = 0;
    // A value of 20 means twenty reais, not twenty centavos. A price such as 19.9 does not fit and
    // would fail the read.
    std::int64_t price_brl = 0;  // whole reais
    std::int64_t cash_base = 0;
    std::int64_t cash_bonus = 0;
    std::int64_t cash_total = 0;
    // Falls back to 0 when left out, so a 0 here can also mean that no tier was sent.
    std::int64_t tier = 0;
    std::optional<std::string> tag;
};

struct CashPackagesResponse {
    std::vector<CashPackage> packages;
    // Also 0 when the service leaves it out, so check it before dividing by it.
    std::int64_t cash_per_real = 0;
};

// One line of the donor ranking. The name and uuid are required, while the id and the decorations
// may be null, so an entry without an id still reads.
struct TopDonator {
    std::optional<std::int64_t> id;
    // Taken from the service, not worked out from the position in the list; reordering or
    // filtering the list leaves it unchanged.
    std::int64_t rank = 0;
    std::string username;
    std::string uuid;
    std::int64_t total_cash = 0;
    json::Value frame;
    json::Value banner;
    // The three nick members are independent of each other: any one may be set while the others
    // are null.
    std::optional<std::string> nick_color;
    std::optional<std::string> nick_effect;
    std::optional<std::string> nick_font;
};

struct TopDonatorsResponse {
    std::vector<TopDonator> donators;
};

// One purchase in the recent list. It resembles TopDonator but describes a single product and its
// cash, and it carries a nameplate where the ranking has a banner.
struct RecentDonation {
    std::optional<std::int64_t> id;
    std::string username;
    std::string uuid;
    std::string product;
    std::int64_t cash = 0;
    // Kept as text and not parsed as a date, so an unusual format passes through to the page
    // unchanged.
    std::optional<std::string> purchased_at;
    json::Value frame;
    json::Value nameplate;
    std::optional<std::string> nick_color;
    std::optional<std::string> nick_effect;
    std::optional<std::string> nick_font;
};

struct RecentDonationsResponse {
    std::vector<RecentDonation> donations;
};

// One row of the purchase history. Kind and status are plain strings rather than enums, so a value
// this code has not seen before still reads and reaches the page.
struct HistoryItem {
    std::string id;
    std::string kind;
    std::string status;
    std::string title;
    std::string description;
    std::int64_t amount_cash = 0;
    // Null means the service gave no amount in reais, which is different from an amount of 0;
    // amount_cash, by contrast, must be sent.
    std::optional<std::int64_t> amount_brl;
    std::optional<std::string> created_at;
    std::optional<std::string> paid_at;
};

// `cash` stays null when the service leaves it out: a balance of 0 written in its place would block
// every purchase until the next update.
struct HistoryResponse {
    std::vector<HistoryItem> items;
    std::optional<std::int64_t> cash;
    // The four paging numbers come from the service and are not derived from items. Each falls
    // back to 0 when left out, so a total_pages of 0 may mean an empty history or simply no paging
    // data.
    std::int64_t total = 0;
    std::int64_t page = 0;
    std::int64_t page_size = 0;
    std::int64_t total_pages = 0;
};

// The outcome of a store action. Here ok and cash must both be sent: an answer without cash fails
// the read instead of passing for a balance of 0, which is why cash can be a plain number, unlike
// in HistoryResponse.
struct StoreActionResult {
    bool ok = false;
    std::int64_t cash = 0;
    std::string message;
    std::optional<std::string> detail;
    std::optional<std::string> item_id;
    std::optional<std::string> item_name;
    std::optional<std::string> cosmetic_type;
    json::Value cosmetic_data;
    // This flag and already_owned turn false when the service omits them, so false covers both
    // "no" and "not said".
    bool auto_equipped = false;
    bool already_owned = false;
    json::Value native_items;
    std::optional<std::string> request_id;
};

// A player as named in a gift. All three members are required, so a sender or recipient object
// without its uuid fails to read; a player who is unknown has to be left out or null as a whole.
struct StoreGiftPlayer {
    std::int64_t id = 0;
    std::string username;
    std::string uuid;
};

// One gift. It must be defined after StoreGiftPlayer and before the two result types below, since
// std::optional holds its value in place and needs the complete type.
struct StoreGift {
    std::string id;
    std::string status;
    std::string item_id;
    // A free-form copy of the item, null when not sent. The identifier to rely on is item_id,
    // which is required.
    json::Value item;
    std::int64_t price = 0;
    std::string message;
    std::optional<StoreGiftPlayer> sender;
    std::optional<StoreGiftPlayer> recipient;
    std::optional<std::string> created_at;
    // Stays null when the service gives no claim time; this is independent of status, and the two
    // are not checked against each other.
    std::optional<std::string> claimed_at;
};

// The count is the service's own number, not gifts.size(). An answer with three gifts and no count
// reads as three gifts and a pending_count of 0.
struct StoreGiftsResponse {
    std::vector<StoreGift> gifts;
    std::int64_t pending_count = 0;
};

struct StoreGiftUnreadResponse {
    std::int64_t pending_count = 0;
};

// The outcome of claiming a gift. It shares the item and cosmetic members of StoreActionResult but
// has no cash balance; it brings the pending count instead.
struct StoreGiftClaimResult {
    bool ok = false;
    std::string message;
    std::int64_t pending_count = 0;
    // Null when the answer holds no gift, so test it before use even when ok is true.
    std::optional<StoreGift> gift;
    std::optional<std::string> item_id;
    std::optional<std::string> item_name;
    std::optional<std::string> cosmetic_type;
    json::Value cosmetic_data;
    bool auto_equipped = false;
    bool already_owned = false;
    json::Value native_items;
};

// The outcome of sending a gift. The cash balance is required, as in StoreActionResult, while the
// gift itself may be null.
struct StoreGiftSendResult {
    bool ok = false;
    std::int64_t cash = 0;
    std::string message;
    std::optional<StoreGift> gift;
};

}  // namespace vtx::store

// The table that ties the struct to its JSON form. A member added to the struct but not listed
// here is neither read nor written, and the order of the list is the order of the output.
template <>
struct vtx::json::Record<vtx::store::StoreItem> {
    using T = vtx::store::StoreItem;
    static constexpr std::string_view name = "StoreItem";
    // Marks a member that may be missing and then keeps the initial value from the struct. An
    // explicit null is still refused for typed members; only optional and free-form ones accept
    // it.
    static constexpr auto D = json::Presence::Default;
    // The answer {"id":"a","name":"b","price":5} is enough: the five defaulted strings become
    // empty, benefits, cosmetic_type and cosmetic_data become null, and all eleven members are
    // written back.
    static constexpr auto fields =
        std::make_tuple(json::field("id", &T::id),
                        json::field("name", &T::name),
                        json::field("description", &T::description, D),
                        json::field("price", &T::price),
                        json::field("icon", &T::icon, D),
                        json::field("category", &T::category, D),
                        json::field("benefits", &T::benefits),
                        json::field("kit_daily_image", &T::kit_daily_image, D),
                        json::field("kit_activation_image", &T::kit_activation_image, D),
                        json::field("cosmetic_type", &T::cosmetic_type),
                        json::field("cosmetic_data", &T::cosmetic_data, D));
};
// Since items has no default, {} fails while {"items":[]} is a valid empty shop. A broken answer
// is thus not shown as a shop without goods.
template <>
struct vtx::json::Record<vtx::store::StoreCatalog> {
    using T = vtx::store::StoreCatalog;
    static constexpr std::string_view name = "StoreCatalog";
    static constexpr auto fields = std::make_tuple(json::field("items", &T::items));
};
template <>
struct vtx::json::Record<vtx::store::CashPackage> {
    using T = vtx::store::CashPackage;
    static constexpr std::string_view name = "CashPackage";
    static constexpr auto D = json::Presence::Default;
    // A missing cash_bonus is an error, not a bonus of 0; the service has to send 0 itself. Only
    // tier and tag may be left out.
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("price_brl", &T::price_brl),
                                                   json::field("cash_base", &T::cash_base),
                                                   json::field("cash_bonus", &T::cash_bonus),
                                                   json::field("cash_total", &T::cash_total),
                                                   json::field("tier", &T::tier, D),
                                                   json::field("tag", &T::tag));
};
template <>
struct vtx::json::Record<vtx::store::CashPackagesResponse> {
    using T = vtx::store::CashPackagesResponse;
    static constexpr std::string_view name = "CashPackagesResponse";
    static constexpr auto D = json::Presence::Default;
    // A missing rate is tolerated, a missing package list is not.
    static constexpr auto fields = std::make_tuple(json::field("packages", &T::packages),
                                                   json::field("cash_per_real", &T::cash_per_real, D));
};
template <>
struct vtx::json::Record<vtx::store::TopDonator> {
    using T = vtx::store::TopDonator;
    static constexpr std::string_view name = "TopDonator";
    static constexpr auto D = json::Presence::Default;
    // Optional members such as id need no D, because their absence already reads as null. The
    // free-form frame and banner are not std::optional, so they need it to be allowed to be
    // absent.
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("rank", &T::rank),
                                                   json::field("username", &T::username),
                                                   json::field("uuid", &T::uuid),
                                                   json::field("total_cash", &T::total_cash),
                                                   json::field("frame", &T::frame, D),
                                                   json::field("banner", &T::banner, D),
                                                   json::field("nick_color", &T::nick_color),
                                                   json::field("nick_effect", &T::nick_effect),
                                                   json::field("nick_font", &T::nick_font));
};
// The donators list is required; a ranking with nobody in it must come as an empty array.
template <>
struct vtx::json::Record<vtx::store::TopDonatorsResponse> {
    using T = vtx::store::TopDonatorsResponse;
    static constexpr std::string_view name = "TopDonatorsResponse";
    static constexpr auto fields = std::make_tuple(json::field("donators", &T::donators));
};
template <>
struct vtx::json::Record<vtx::store::RecentDonation> {
    using T = vtx::store::RecentDonation;
    static constexpr std::string_view name = "RecentDonation";
    static constexpr auto D = json::Presence::Default;
    // The product and cash are required, so a single donation without them fails the read of the
    // list that holds it.
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("username", &T::username),
                                                   json::field("uuid", &T::uuid),
                                                   json::field("product", &T::product),
                                                   json::field("cash", &T::cash),
                                                   json::field("purchased_at", &T::purchased_at),
                                                   json::field("frame", &T::frame, D),
                                                   json::field("nameplate", &T::nameplate, D),
                                                   json::field("nick_color", &T::nick_color),
                                                   json::field("nick_effect", &T::nick_effect),
                                                   json::field("nick_font", &T::nick_font));
};
// As with the ranking, an empty list has to be sent as such.
template <>
struct vtx::json::Record<vtx::store::RecentDonationsResponse> {
    using T = vtx::store::RecentDonationsResponse;
    static constexpr std::string_view name = "RecentDonationsResponse";
    static constexpr auto fields = std::make_tuple(json::field("donations", &T::donations));
};
template <>
struct vtx::json::Record<vtx::store::HistoryItem> {
    using T = vtx::store::HistoryItem;
    static constexpr std::string_view name = "HistoryItem";
    static constexpr auto D = json::Presence::Default;
    // Only description falls back to an empty string. The two dates and amount_brl become null
    // instead, which lets the page tell "not paid yet" style gaps from real values.
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("kind", &T::kind),
                                                   json::field("status", &T::status),
                                                   json::field("title", &T::title),
                                                   json::field("description", &T::description, D),
                                                   json::field("amount_cash", &T::amount_cash),
                                                   json::field("amount_brl", &T::amount_brl),
                                                   json::field("created_at", &T::created_at),
                                                   json::field("paid_at", &T::paid_at));
};
template <>
struct vtx::json::Record<vtx::store::HistoryResponse> {
    using T = vtx::store::HistoryResponse;
    static constexpr std::string_view name = "HistoryResponse";
    static constexpr auto D = json::Presence::Default;
    // The answer {"items":[]} reads as an empty history with cash null and the four paging numbers
    // 0. Giving cash a plain default here would undo the distinction explained at the struct.
    static constexpr auto fields = std::make_tuple(json::field("items", &T::items),
                                                   json::field("cash", &T::cash),
                                                   json::field("total", &T::total, D),
                                                   json::field("page", &T::page, D),
                                                   json::field("page_size", &T::page_size, D),
                                                   json::field("total_pages", &T::total_pages, D));
};
template <>
struct vtx::json::Record<vtx::store::StoreActionResult> {
    using T = vtx::store::StoreActionResult;
    static constexpr std::string_view name = "StoreActionResult";
    static constexpr auto D = json::Presence::Default;
    // The answer {"ok":true,"cash":50} suffices: message becomes empty, both flags false and the
    // remaining members null.
    static constexpr auto fields = std::make_tuple(json::field("ok", &T::ok),
                                                   json::field("cash", &T::cash),
                                                   json::field("message", &T::message, D),
                                                   json::field("detail", &T::detail),
                                                   json::field("item_id", &T::item_id),
                                                   json::field("item_name", &T::item_name),
                                                   json::field("cosmetic_type", &T::cosmetic_type),
                                                   json::field("cosmetic_data", &T::cosmetic_data, D),
                                                   json::field("auto_equipped", &T::auto_equipped, D),
                                                   json::field("already_owned", &T::already_owned, D),
                                                   json::field("native_items", &T::native_items, D),
                                                   json::field("request_id", &T::request_id));
};
// No defaults here, so id 0 appears only if the service sends it.
template <>
struct vtx::json::Record<vtx::store::StoreGiftPlayer> {
    using T = vtx::store::StoreGiftPlayer;
    static constexpr std::string_view name = "StoreGiftPlayer";
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("username", &T::username),
                                                   json::field("uuid", &T::uuid));
};
template <>
struct vtx::json::Record<vtx::store::StoreGift> {
    using T = vtx::store::StoreGift;
    static constexpr std::string_view name = "StoreGift";
    static constexpr auto D = json::Presence::Default;
    // Sender and recipient are optional and so may be absent, but once present they are read by
    // the stricter StoreGiftPlayer table.
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("status", &T::status),
                                                   json::field("item_id", &T::item_id),
                                                   json::field("item", &T::item, D),
                                                   json::field("price", &T::price),
                                                   json::field("message", &T::message, D),
                                                   json::field("sender", &T::sender),
                                                   json::field("recipient", &T::recipient),
                                                   json::field("created_at", &T::created_at),
                                                   json::field("claimed_at", &T::claimed_at));
};
// The list is required and the count is not, the reverse emphasis of StoreGiftUnreadResponse.
template <>
struct vtx::json::Record<vtx::store::StoreGiftsResponse> {
    using T = vtx::store::StoreGiftsResponse;
    static constexpr std::string_view name = "StoreGiftsResponse";
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields = std::make_tuple(json::field("gifts", &T::gifts),
                                                   json::field("pending_count", &T::pending_count, D));
};
// The count is the whole content of this answer, so it has no default: a missing one fails rather
// than reading as "no gifts waiting".
template <>
struct vtx::json::Record<vtx::store::StoreGiftUnreadResponse> {
    using T = vtx::store::StoreGiftUnreadResponse;
    static constexpr std::string_view name = "StoreGiftUnreadResponse";
    static constexpr auto fields = std::make_tuple(json::field("pending_count", &T::pending_count));
};
template <>
struct vtx::json::Record<vtx::store::StoreGiftClaimResult> {
    using T = vtx::store::StoreGiftClaimResult;
    static constexpr std::string_view name = "StoreGiftClaimResult";
    static constexpr auto D = json::Presence::Default;
    // Only ok is required. With {"ok":false} the pending_count reads as 0, so a caller cannot take
    // that 0 as proof that no gifts are left.
    static constexpr auto fields = std::make_tuple(json::field("ok", &T::ok),
                                                   json::field("message", &T::message, D),
                                                   json::field("pending_count", &T::pending_count, D),
                                                   json::field("gift", &T::gift),
                                                   json::field("item_id", &T::item_id),
                                                   json::field("item_name", &T::item_name),
                                                   json::field("cosmetic_type", &T::cosmetic_type),
                                                   json::field("cosmetic_data", &T::cosmetic_data, D),
                                                   json::field("auto_equipped", &T::auto_equipped, D),
                                                   json::field("already_owned", &T::already_owned, D),
                                                   json::field("native_items", &T::native_items, D));
};
template <>
struct vtx::json::Record<vtx::store::StoreGiftSendResult> {
    using T = vtx::store::StoreGiftSendResult;
    static constexpr std::string_view name = "StoreGiftSendResult";
    static constexpr auto D = json::Presence::Default;
    // Both ok and cash must be present, so a send whose answer lacks the new balance is reported
    // as unreadable, not as a balance of 0.
    static constexpr auto fields = std::make_tuple(json::field("ok", &T::ok),
                                                   json::field("cash", &T::cash),
                                                   json::field("message", &T::message, D),
                                                   json::field("gift", &T::gift));
};
