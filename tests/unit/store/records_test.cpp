// The store's records read strictly and written back whole: what a central answer becomes for the
// pages, or the reader's refusal.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "store/frame.hpp"
#include "store/orders.hpp"
#include "store/records.hpp"
#include "store/store.hpp"

namespace vtx {
namespace {

// One row of a reading check. The check below reads the body as the record type it is given, then
// either writes the record back and compares the text exactly, or looks for a piece of the
// reader's message. Since each comparison goes through both the reader and the writer, a default,
// a dropped member or a changed member order shows up in the same string.
struct Case {
    // Owned, because some bodies are joined from pieces at the call and would otherwise dangle.
    std::string body;
    // Only a view: it must point at a literal or at a named string that outlives the check.
    std::string_view expected;  // the written record, or a piece of the refusal
    bool reads = true;
};

// T has to be named at the call, since nothing in the arguments reveals it. The function returns
// void because the ASSERT macros leave by a plain return, and that return ends this check alone,
// so the rows after a failed one still run.
template <class T>
void check(const Case& c) {
    auto read = json::read<T>(c.body);
    if (c.reads) {
        // Has to stop here on failure: the next line dereferences the result, which holds no
        // record after a refusal.
        ASSERT_TRUE(read) << c.body << ": " << read.error().render();
        EXPECT_EQ(json::to_compact(json::to_value(*read)), c.expected) << c.body;
    } else {
        ASSERT_FALSE(read) << c.body;
        // A substring is enough, so a row names the telling part of the message and leaves its
        // position and surrounding words open.
        EXPECT_NE(read.error().render().find(c.expected), std::string::npos) << read.error().render();
    }
}

// Shows the line between absent and null. An item without a description is written with an empty
// one, but a description of null is refused, while benefits may be null. The sign of a price is
// not judged, so -5 comes back as -5, whereas 10.5 is refused because the field is a whole number.
TEST(StoreRecords, CatalogueItemsTakeTheirDefaultsAndOneBadItemSpoilsTheList) {
    // Members the record doesn't know, such as "created", vanish on writing, while the object
    // under cosmetic_data comes back with its content. The item holding only a name lacks both id
    // and price, and the message names id.
    const Case cases[] = {
        {R"({"items":[]})", R"({"items":[]})"},
        {R"({"other":1})", "missing field `items`", false},
        {R"({"items":[{"id":"a","name":"A","price":-5,"created":"x"}]})",
         R"({"items":[{"id":"a","name":"A","description":"","price":-5,"icon":"","category":"","benefits":null,)"
         R"("kit_daily_image":"","kit_activation_image":"","cosmetic_type":null,"cosmetic_data":null}]})"},
        {R"({"items":[{"id":"a","name":"A","price":1,"benefits":null,"cosmetic_data":{"kind":"k"}}]})",
         R"({"items":[{"id":"a","name":"A","description":"","price":1,"icon":"","category":"","benefits":null,)"
         R"("kit_daily_image":"","kit_activation_image":"","cosmetic_type":null,"cosmetic_data":{"kind":"k"}}]})"},
        {R"({"items":[{"id":"a","name":"A","price":1,"description":null}]})", "invalid type", false},
        {R"({"items":[{"id":"a","name":"A","price":10.5}]})", "i64", false},
        {R"({"items":[{"name":"A"}]})", "missing field `id`", false},
        {R"({"items":[{"id":"a","name":"A"}]})", "missing field `price`", false},
    };
    for (const Case& c : cases)
        check<store::StoreCatalog>(c);
}

TEST(StoreRecords, PackagesRankingsAndHistory) {
    // The absent tier and cash_per_real are written as 0, and tag stays null.
    check<store::CashPackagesResponse>(
        {R"({"packages":[{"id":9,"price_brl":10,"cash_base":1000,"cash_bonus":0,"cash_total":1000,"tag":null}]})",
         R"({"packages":[{"id":9,"price_brl":10,"cash_base":1000,"cash_bonus":0,"cash_total":1000,"tier":0,)"
         R"("tag":null}],"cash_per_real":0})"});
    // Prices here are whole numbers: 19.9 is refused, not rounded to 19 or 20.
    check<store::CashPackagesResponse>(
        {R"({"packages":[{"id":1,"price_brl":19.9,"cash_base":1,"cash_bonus":0,"cash_total":1}]})", "i64",
         false});
    // Three cash fields are missing and the message names cash_base, the first of them in written
    // order.
    check<store::CashPackagesResponse>(
        {R"({"packages":[{"id":1,"price_brl":1}]})", "missing field `cash_base`", false});
    // A number in quotes is not converted: the rank "1" is refused.
    check<store::TopDonatorsResponse>(
        {R"({"donators":[{"rank":"1","username":"a","uuid":"u","total_cash":1}]})", "invalid type", false});
    check<store::TopDonatorsResponse>(
        {R"({"donators":[{"rank":1,"username":"a","uuid":"u","total_cash":1.5}]})", "i64", false});
    // An id of null and a negative total are both accepted. The frame object is carried through as
    // sent, and the four decorations that are absent are written as null.
    check<store::TopDonatorsResponse>(
        {R"({"donators":[{"id":null,"rank":1,"username":"a","uuid":"u","total_cash":-3,"frame":{"kind":"k"}}]})",
         R"({"donators":[{"id":null,"rank":1,"username":"a","uuid":"u","total_cash":-3,"frame":{"kind":"k"},)"
         R"("banner":null,"nick_color":null,"nick_effect":null,"nick_font":null}]})"});
    // A donation may come without an id, which then is written as null, not left out.
    check<store::RecentDonationsResponse>(
        {R"({"donations":[{"username":"a","uuid":"u","product":"p","cash":5}]})",
         R"({"donations":[{"id":null,"username":"a","uuid":"u","product":"p","cash":5,"purchased_at":null,)"
         R"("frame":null,"nameplate":null,"nick_color":null,"nick_effect":null,"nick_font":null}]})"});
    // Without `cash` the balance stays unknown (null), never 0.
    check<store::HistoryResponse>(
        {R"({"items":[{"id":"h1","kind":"pix","status":"paid","title":"T","amount_cash":1500}]})",
         R"({"items":[{"id":"h1","kind":"pix","status":"paid","title":"T","description":"","amount_cash":1500,)"
         R"("amount_brl":null,"created_at":null,"paid_at":null}],"cash":null,"total":0,"page":0,"page_size":0,)"
         R"("total_pages":0})"});
    // An id must be text, so the number 1 is refused even though it could be printed.
    check<store::HistoryResponse>(
        {R"({"items":[{"id":1,"kind":"pix","status":"paid","title":"T","amount_cash":1}]})", "invalid type",
         false});
}

TEST(StoreRecords, OrdersAndPurchases) {
    // Deliberately left without its closing brace, so that each row can append its own tail:
    // ending it with a brace gives a complete order, and adding a member first tests that member.
    constexpr std::string_view order =
        R"({"ok":true,"order_id":"o1","package_id":1,"status":"pending","price_brl":10,"cash_base":1000,)"
        R"("cash_bonus":0,"cash_total":1000)";
    // The same order with each optional member filled in. It is a named string because the row
    // below keeps only a view of it.
    const std::string whole =
        std::string(order) +
        R"(,"pix_payload":null,"pix_qr_base64":null,"pix_expiration":null,"mock":false,"cash":null,"detail":null,)"
        R"("message":"","resumed":false})";
    // The unknown member is dropped, and the blank after the closing brace is no trailing content.
    check<store::CheckoutResult>({std::string(order) + R"(,"extra":1} )", whole});
    check<store::CheckoutResult>({std::string(order) + R"(,"message":null})", "invalid type", false});
    // An absent mock becomes false, but an explicit null is not taken for false.
    check<store::CheckoutResult>({std::string(order) + R"(,"mock":null})", "invalid type", false});
    // The order already holds ok, so this adds it a second time; the reader refuses it instead of
    // letting the later value win.
    check<store::CheckoutResult>({std::string(order) + R"(,"ok":false})", "duplicate field `ok`", false});
    // A second value after the first spoils the read, even though the first is complete.
    check<store::CheckoutResult>({std::string(order) + "} {}", "trailing", false});
    check<store::CheckoutResult>(
        {R"({"ok":true,"order_id":42,"package_id":1,"status":"p","price_brl":1,"cash_base":1,"cash_bonus":0,"cash_total":1})",
         "invalid type", false});
    check<store::CheckoutResult>(
        {R"({"ok":true,"order_id":"o","package_id":1,"status":"p","price_brl":10.5,"cash_base":1,"cash_bonus":0,"cash_total":1})",
         "i64", false});
    check<store::CheckoutResult>(
        {R"({"ok":true,"order_id":"o","package_id":1})", "missing field `status`", false});
    // A missing orders list reads as an empty one, but ok has no default, as the next row shows.
    check<store::PendingOrdersResponse>({R"({"ok":true})", R"({"ok":true,"orders":[]})"});
    check<store::PendingOrdersResponse>({R"({"orders":[]})", "missing field `ok`", false});
    // Only ok and cash are required here; the two flags fall back to false and the rest to null or
    // empty text.
    check<store::StoreActionResult>(
        {R"({"ok":true,"cash":5})",
         R"({"ok":true,"cash":5,"message":"","detail":null,"item_id":null,"item_name":null,"cosmetic_type":null,)"
         R"("cosmetic_data":null,"auto_equipped":false,"already_owned":false,"native_items":null,"request_id":null})"});
    check<store::StoreActionResult>({R"({"ok":true})", "missing field `cash`", false});
}

TEST(StoreRecords, Gifts) {
    check<store::StoreGiftsResponse>(
        {R"({"gifts":[{"id":"g","status":"pending","item_id":"i","price":-5}]})",
         R"({"gifts":[{"id":"g","status":"pending","item_id":"i","item":null,"price":-5,"message":"","sender":null,)"
         R"("recipient":null,"created_at":null,"claimed_at":null}],"pending_count":0})"});
    // Unlike the pending orders, the gifts list itself is required.
    check<store::StoreGiftsResponse>({R"({"pending_count":1})", "missing field `gifts`", false});
    check<store::StoreGiftsResponse>(
        {R"({"gifts":[{"id":1,"status":"p","item_id":"i","price":1}]})", "invalid type", false});
    check<store::StoreGiftsResponse>(
        {R"({"gifts":[{"id":"g","status":"p","item_id":"i","price":1,"message":null}]})", "invalid type",
         false});
    // A sender may be absent, but once present it must be complete: the missing uuid inside it
    // fails the whole list.
    check<store::StoreGiftsResponse>(
        {R"({"gifts":[{"id":"g","status":"p","item_id":"i","price":1,"sender":{"id":1,"username":"a"}}]})",
         "missing field `uuid`", false});
    check<store::StoreGiftsResponse>(
        {R"({"gifts":[{"id":"g","status":"p","item_id":"i","price":12.5}]})", "i64", false});
    // The count is the whole point of this answer, so it is required, while the gifts list above
    // lets it default to 0.
    check<store::StoreGiftUnreadResponse>({R"({})", "missing field `pending_count`", false});
    check<store::StoreGiftClaimResult>(
        {R"({"ok":true})",
         R"({"ok":true,"message":"","pending_count":0,"gift":null,"item_id":null,"item_name":null,"cosmetic_type":null,)"
         R"("cosmetic_data":null,"auto_equipped":false,"already_owned":false,"native_items":null})"});
    // Sending needs the balance in the answer, whereas the claim above is content with ok alone.
    check<store::StoreGiftSendResult>({R"({"ok":true})", "missing field `cash`", false});
}

TEST(StoreRequests, BodiesAndQueriesAsTheServiceReadsThem) {
    // Only the document number is trimmed, from "  123  " to "123". Keys come out in alphabetical
    // order, not in the order of the initialiser.
    EXPECT_EQ(json::to_compact(store::checkout_body({5, "r-1", std::string("  123  ")})),
              R"({"cpf_cnpj":"123","package_id":5,"request_id":"r-1"})");
    EXPECT_EQ(json::to_compact(store::checkout_body({5, "", std::string("   ")})),
              R"({"package_id":5,"request_id":""})");
    // The request id travels exactly as given, blanks included, and an absent document number
    // leaves its key out.
    EXPECT_EQ(json::to_compact(store::checkout_body({5, " r ", std::nullopt})),
              R"({"package_id":5,"request_id":" r "})");
    // The message is trimmed, but the item id keeps its blanks and the recipient -3 is passed on
    // unjudged.
    EXPECT_EQ(json::to_compact(store::gift_send_body({" i ", -3, std::string(" oi ")})),
              R"({"item_id":" i ","message":"oi","recipient_id":-3})");
    EXPECT_EQ(json::to_compact(store::gift_send_body({"i", 2, std::string("  ")})),
              R"({"item_id":"i","recipient_id":2})");

    EXPECT_EQ(store::history_query({std::string("all"), std::string("all"), 1, 15}),
              "?status=all&kind=all&page=1&page_size=15");
    EXPECT_EQ(store::history_query({std::string("   "), std::nullopt, 0, std::nullopt}), "");
    // Page -1 adds no parameter. The kind is trimmed first and encoded after, so only the inner
    // blank of " a b " survives, as %20.
    EXPECT_EQ(store::history_query({std::nullopt, std::string(" a b "), -1, 3}), "?kind=a%20b&page_size=3");
    EXPECT_EQ(store::gifts_list_query(std::nullopt), "?role=inbox");
    // A blank role counts as no role and falls back to the inbox.
    EXPECT_EQ(store::gifts_list_query(std::string("  ")), "?role=inbox");
    EXPECT_EQ(store::gifts_list_query(std::string(" sent box ")), "?role=sent%20box");
}

TEST(StoreRequests, PathSegmentsNeverLeaveTheirPlace) {
    // A segment of one or two dots would be resolved as a step in the path, so those dots are
    // encoded; three dots, or a dot inside a name, have no such meaning and stay. Other text is
    // encoded by its UTF-8 bytes, which is why "ç" gives the two escapes %C3%A7.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"inbox", "inbox"}, {"a/b?c", "a%2Fb%3Fc"}, {"ç", "%C3%A7"}, {".", "%2E"},
        {"..", "%2E%2E"},   {"...", "..."},         {"a.b", "a.b"},  {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(text::url_path_segment(in), out) << in;
}

}  // namespace
}  // namespace vtx
