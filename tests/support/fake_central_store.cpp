// The fake central service's store: catalogue, cash packages, rankings, wallet history, PIX orders,
// purchases and gifts. Cash lives on the accounts and moves with purchases, gift sends and paid
// orders. Like the real service it refuses what the pages only hide: purchases, checkouts and gift
// sends below the "gold" level (two-factor on and a Google account linked), and the simulated
// payment of an order that is not a test order. A request id's outcome is kept only for accepted
// operations, so a purchase refused for its balance goes through with the same id after a top-up.
#include <algorithm>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "support/fake_central.hpp"

namespace vtx::test {

using Json = FakeCentral::Json;

// The whole state of the store. `FakeCentral` and its handlers share one instance, and assigning a
// fresh one to it is what a reset does; anything added here is therefore reset as well, as long as
// its initialiser or the constructor sets it.
struct FakeCentral::StoreState {
    Json catalog = FakeCentral::default_store_catalog();
    Json packages;
    // Answered beside the packages. The default packages are computed with their own factor, so
    // changing this leaves their cash amounts alone.
    std::int64_t cash_per_real = 100;
    Json donators;
    Json donations;
    // Newest first: `note` adds at the front, and a list set by a test is shown in the order
    // given.
    std::map<std::int64_t, std::vector<Json>> history;  // by account
    struct Order {
        std::int64_t account = 0;
        Json record;  // the CheckoutResult answered
        // Set once the cash has been added, and kept apart from the status, which a test may move
        // back and forth. Both ways of paying an order check it, so the cash is added once.
        bool credited = false;
    };
    std::map<std::string, Order, std::less<>> orders;
    // Needed because the map sorts ids as text, which puts "ord-10" before "ord-2".
    std::vector<std::string> order_ids;  // in creation order
    std::int64_t next_order = 1;
    // Copied into each order at checkout. Switching it later does not turn existing orders into
    // test orders, or back.
    bool mock_orders = false;
    // A purchase keeps its whole answer here, a checkout just its order id, so that a repeated
    // checkout can show the order's present state.
    std::map<std::string, Json, std::less<>> accepted;  // "{account}:{kind}:{request id}" -> answer
    std::map<std::int64_t, std::set<std::string>> owned;
    struct Gift {
        std::int64_t recipient = 0;
        Json record;  // the StoreGift
    };
    std::vector<Gift> gifts;
    std::int64_t next_gift = 1;
    // While set, gift claims answer exactly this and change nothing; without it they are carried
    // out.
    std::optional<Json> claim_answer;

    StoreState() { reset_lists(); }

    // Fills the lists that have no initialiser of their own. The constructor calls it, so a new
    // `StoreState` is complete from the start.
    void reset_lists() {
        packages = Json::array();
        const std::int64_t prices[] = {10, 25, 50, 100};
        const std::int64_t bonus[] = {0, 250, 750, 2000};
        for (std::size_t i = 0; i < 4; ++i) {
            // For the third package: price 50, base 5000, bonus 750, total 5750, and the "popular"
            // tag because `i` is 2.
            const std::int64_t base = prices[i] * 100;
            packages.push_back(Json{{"id", static_cast<std::int64_t>(i + 1)},
                                    {"price_brl", prices[i]},
                                    {"cash_base", base},
                                    {"cash_bonus", bonus[i]},
                                    {"cash_total", base + bonus[i]},
                                    {"tier", static_cast<std::int64_t>(i + 1)},
                                    {"tag", i == 2 ? Json("popular") : Json(nullptr)}});
        }
        // The third row's id is null, so whoever reads this ranking has to cope with a player that
        // has no id.
        donators = Json::array({
            Json{{"id", 7},
                 {"rank", 1},
                 {"username", "Ouro"},
                 {"uuid", "00000000-0000-4000-8000-000000000007"},
                 {"total_cash", 1234567}},
            Json{{"id", 8},
                 {"rank", 2},
                 {"username", "Prata"},
                 {"uuid", "00000000-0000-4000-8000-000000000008"},
                 {"total_cash", 50000}},
            Json{{"id", nullptr},
                 {"rank", 3},
                 {"username", "Bronze"},
                 {"uuid", "00000000-0000-4000-8000-000000000009"},
                 {"total_cash", 1200}},
        });
        donations = Json::array({
            Json{{"id", 7},
                 {"username", "Ouro"},
                 {"uuid", "00000000-0000-4000-8000-000000000007"},
                 {"product", "VIP Ouro"},
                 {"cash", 5000},
                 {"purchased_at", "2024-05-01T12:00:00Z"}},
            Json{{"id", 8},
                 {"username", "Prata"},
                 {"uuid", "00000000-0000-4000-8000-000000000008"},
                 {"product", "Moldura Aurora"},
                 {"cash", 1500},
                 {"purchased_at", "2024-05-01T11:00:00Z"}},
        });
    }

    // The pointer leads into `catalog` and holds until the catalogue is replaced, so it must be
    // used under the same lock as the lookup. nullptr means the id is unknown; the purchase and
    // gift routes refuse that, while `add_store_gift` accepts it.
    const Json* item(std::string_view id) const {
        for (const Json& i : catalog) {
            if (i.value("id", "") == id)
                return &i;
        }
        return nullptr;
    }
    const Json* package(std::int64_t id) const {
        for (const Json& p : packages) {
            // An entry without an id reads as -1, so it is not found under the positive ids of the
            // default packages.
            if (p.value("id", std::int64_t{-1}) == id)
                return &p;
        }
        return nullptr;
    }
    // The catalogue item a request body names, or the 404 that refuses it.
    std::expected<const Json*, TestResponse> named_item(const Json& body) const {
        // `item_id` must be absent or a string, because `value` throws on another type. The
        // handlers check this first.
        const Json* found = item(body.value("item_id", ""));
        if (found == nullptr)
            return std::unexpected(TestResponse::json(Json{{"detail", "Item não encontrado."}}.dump(), 404));
        return found;
    }
    // A new pending gift of `item_id` (described by `item` when known) from one player to another.
    Json new_gift(const std::string& item_id,
                  const Json* item,
                  std::string message,
                  Json sender,
                  Json recipient) {
        return Json{{"id", fmt::format("gift-{}", next_gift++)},
                    {"status", "pending"},
                    {"item_id", item_id},
                    {"item", item != nullptr ? *item : Json{{"id", item_id}, {"name", item_id}}},
                    {"price", item != nullptr ? item->value("price", std::int64_t{0}) : 0},
                    {"message", std::move(message)},
                    {"sender", std::move(sender)},
                    {"recipient", std::move(recipient)},
                    {"created_at", "2024-05-01T12:00:00Z"}};
    }
    std::int64_t pending_gifts(std::int64_t account) const {
        return std::ranges::count_if(gifts, [&](const Gift& g) {
            // Claimed gifts stay in the list, so the status has to be tested as well as the
            // recipient.
            return g.recipient == account && g.record.value("status", "") == "pending";
        });
    }
    void note(std::int64_t account, Json entry) {
        // Adding at the front puts the latest entry on page 1 of the history without sorting.
        history[account].insert(history[account].begin(), std::move(entry));
    }
};

namespace {

constexpr std::string_view kStorePicture =
    "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGO4st4cK2IYWhIAVI1ugR/3g6AAAAAASUVORK5CYII=";

TestResponse answer_json(const Json& value, int status = 200) {
    return TestResponse::json(value.dump(), status);
}

TestResponse refusal(int status, std::string text) {
    return answer_json(Json{{"detail", std::move(text)}}, status);
}

// Two-factor on (a code, or the player record saying so) and a Google account linked.
bool is_gold(const FakeCentral::Account& a) {
    const auto google = a.player.find("google_id");
    // Either sign of two-factor will do, but the Google id must be a non-empty string: an account
    // with a code and a null `google_id` is not gold.
    const bool totp = a.totp_code.has_value() || a.player.value("totp_enabled", false);
    return totp && google != a.player.end() && google->is_string() && !google->get<std::string>().empty();
}

std::optional<Json> json_object(const TestRequest& r) {
    Json body = Json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

bool only_digits(std::string_view s) {
    // True for an empty text as well, so callers test the length or emptiness themselves.
    return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// The id between `prefix` and `suffix` of a path, percent-decoded.
std::optional<std::string> path_id(std::string_view path, std::string_view prefix, std::string_view suffix) {
    // The length test demands at least one character of id, and also stops prefix and suffix from
    // overlapping, which would make the length given to `substr` wrap around. From
    // "/api/store/gifts/gift-1/claim", 17 characters go in front and 6 at the end, leaving
    // "gift-1".
    if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    return text::percent_decode(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

Json gift_player(const FakeCentral::AccountRef& ref) {
    // `ref.account` is dereferenced, so callers must have checked that the account exists.
    return Json{{"id", ref.id}, {"username", ref.account->username}, {"uuid", ref.uuid}};
}

std::string utc_now() {
    // A fixed time, so history entries and claimed gifts look the same on each run.
    return "2024-05-01T12:00:00Z";
}

}  // namespace

Json FakeCentral::default_store_catalog() {
    // The entries differ in shape on purpose of use: just the cosmetics carry `cosmetic_type` and
    // `cosmetic_data`, one item has no icon, and the last has markup characters in its name and
    // description, which a page must escape to show them as written.
    return Json::array({
        Json{{"id", "vip_ouro"},
             {"name", "VIP Ouro"},
             {"description", "O VIP mais completo da rede."},
             {"price", 5000},
             {"icon", "img"},
             {"category", "vip"},
             {"benefits",
              "Vantagens:\n- Tag dourada no chat\n- Voar no lobby\nKit diário:\n- 16 diamantes\nKit "
              "ativação:\n- "
              "Espada encantada"},
             {"kit_daily_image", "img"},
             {"kit_activation_image", ""}},
        Json{{"id", "frame_aurora"},
             {"name", "Moldura Aurora"},
             {"description", "Uma moldura que brilha."},
             {"price", 1500},
             {"icon", "✨"},
             {"category", "cosmetic"},
             {"cosmetic_type", "frame"},
             {"cosmetic_data", Json{{"kind", "gradient"}, {"colors", Json::array({"#7df", "#d7f"})}}}},
        Json{{"id", "banner_noite"},
             {"name", "Banner Noite"},
             {"description", "Céu estrelado."},
             {"price", 800},
             {"category", "cosmetic"},
             {"cosmetic_type", "banner"},
             {"cosmetic_data", Json{{"sky", Json::array({"#001", "#113"})}}}},
        Json{{"id", "kit_pedra"},
             {"name", "Kit Pedra <b>"},
             {"description", "64 blocos de pedra & mais."},
             {"price", 300},
             {"icon", "🪨"},
             {"category", "item"}},
    });
}

void FakeCentral::install_store_routes() {
    store_ = std::make_shared<StoreState>();
    // The handlers keep this copy of the pointer. That is why `reset_store` assigns through the
    // pointer: a new object in `store_` would leave the routes working on the old state.
    auto store = store_;

    serve("GET", "/api/store/catalog", [this, store](const TestRequest&) {
        Json items;
        // The reads without sign-in take the lock themselves, and just for the copy; the answer is
        // built from the copy afterwards.
        with_lock([&] { items = store->catalog; });
        return answer_json(Json{{"items", std::move(items)}});
    });
    serve("GET", "/api/store/packages", [this, store](const TestRequest&) {
        Json answer;
        with_lock([&] {
            answer = Json{{"packages", store->packages}, {"cash_per_real", store->cash_per_real}};
        });
        return answer_json(answer);
    });
    serve("GET", "/api/store/top-donators", [this, store](const TestRequest&) {
        Json answer;
        with_lock([&] { answer = Json{{"donators", store->donators}}; });
        return answer_json(answer);
    });
    serve("GET", "/api/store/recent-donations", [this, store](const TestRequest&) {
        Json answer;
        with_lock([&] { answer = Json{{"donations", store->donations}}; });
        return answer_json(answer);
    });
    serve_prefix("GET", "/textures/store/", [](const TestRequest& r) {
        // The file name is not looked up: any path here that ends in ".png" gets the same picture.
        if (!r.path.ends_with(".png"))
            return refusal(404, "Imagem nao encontrada.");
        TestResponse picture = TestResponse::text(base64::decode(kStorePicture).value_or(""));
        // Replaces the headers that `text` gave the answer, so the picture is not sent as text.
        picture.headers = {{"Content-Type", "image/png"}};
        return picture;
    });

    serve("POST", "/api/store/purchase", signed_in([this, store](const TestRequest& r, AccountRef me) {
              auto body = json_object(r);
              // Indexing a missing key adds a null, which fails the type test, so absent and
              // mistyped members both give 422. The later `get` calls rely on this check.
              if (!body || !(*body)["item_id"].is_string() || !(*body)["request_id"].is_string())
                  return refusal(422, "item_id e request_id são obrigatórios.");
              // The account and the kind are part of the key, as in "7:purchase:abc". The same id
              // from another player, or for a checkout, is a different operation.
              const std::string key =
                  fmt::format("{}:purchase:{}", me.id, (*body)["request_id"].get<std::string>());
              // Comes before the level and balance checks, so a repeat gets its first answer even
              // if the account could no longer buy. The `cash` in it is the balance at that time.
              if (auto known = store->accepted.find(key); known != store->accepted.end())
                  return answer_json(known->second);
              if (!is_gold(*me.account))
                  return refusal(403, "Ative a verificação em duas etapas e vincule o Google para comprar.");
              const std::string item_id = (*body)["item_id"].get<std::string>();
              auto named = store->named_item(*body);
              if (!named)
                  return named.error();
              const Json* item = *named;
              const std::int64_t price = item->value("price", std::int64_t{0});
              // Answered with status 200 and `ok` false, unlike the refusals above, so clients
              // must look at `ok`. A balance equal to the price is enough.
              if (price > me.account->cash)
                  return answer_json(
                      Json{{"ok", false}, {"cash", me.account->cash}, {"detail", "Saldo insuficiente"}});
              // The first change, made after the last refusal. With 6000 and a price of 5000 the
              // account keeps 1000, and the answer shows that.
              me.account->cash -= price;
              store->owned[me.id].insert(item_id);
              Json answer = {{"ok", true},
                             {"cash", me.account->cash},
                             {"message", fmt::format("Compra concluída: {}.", item->value("name", ""))},
                             {"item_id", item_id},
                             {"item_name", item->value("name", "")},
                             {"cosmetic_type", item->value("cosmetic_type", Json(nullptr))},
                             {"cosmetic_data", item->value("cosmetic_data", Json(nullptr))},
                             {"request_id", (*body)["request_id"]}};
              // A cosmetic of the cosmetics catalogue is owned there too, and may be equipped.
              if (Json cosmetic = own_cosmetic(me.id, item_id, true); cosmetic.is_object())
                  answer.update(cosmetic);
              // Stored after the cosmetic's members have been merged in, so a repeat carries them
              // too.
              store->accepted[key] = answer;
              // The number is the size of `accepted`, which already includes this purchase and
              // also counts checkouts and other accounts. After a single checkout, the first
              // purchase is "p-2". The amount is negative because cash leaves the account.
              store->note(me.id, Json{{"id", fmt::format("p-{}", store->accepted.size())},
                                      {"kind", "purchase"},
                                      {"status", "completed"},
                                      {"title", item->value("name", "")},
                                      {"amount_cash", -price},
                                      {"created_at", utc_now()}});
              return answer_json(answer);
          }));

    serve("POST", "/api/store/checkout", signed_in([store](const TestRequest& r, AccountRef me) {
              auto body = json_object(r);
              if (!body || !(*body)["package_id"].is_number_integer() || !(*body)["request_id"].is_string())
                  return refusal(422, "package_id e request_id são obrigatórios.");
              const std::string key =
                  fmt::format("{}:checkout:{}", me.id, (*body)["request_id"].get<std::string>());
              if (auto known = store->accepted.find(key); known != store->accepted.end()) {
                  // Read through the order id, so a repeat shows what has happened to the order
                  // since, such as "paid". `resumed` is set on the copy and not stored. `at` finds
                  // the order because checkout writes both entries together.
                  Json again = store->orders.at(known->second.get<std::string>()).record;
                  again["resumed"] = true;
                  return answer_json(again);
              }
              if (!is_gold(*me.account))
                  return refusal(
                      403, "Ative a verificação em duas etapas e vincule o Google para adicionar fundos.");
              const Json* package = store->package((*body)["package_id"].get<std::int64_t>());
              if (package == nullptr)
                  return refusal(404, "Pacote não encontrado.");
              const bool saved = me.account->player.value("cpf_cnpj_saved", false);
              // A document that is sent is checked even if the player has one saved. It must be 11
              // or 14 plain digits, without dots or dashes; a value that is not a string reads as
              // "" and fails on its length. When none is sent, a saved one is required.
              if (body->contains("cpf_cnpj")) {
                  const std::string doc =
                      (*body)["cpf_cnpj"].is_string() ? (*body)["cpf_cnpj"].get<std::string>() : "";
                  if (!only_digits(doc) || (doc.size() != 11 && doc.size() != 14))
                      return refusal(422, "CPF/CNPJ inválido.");
              } else if (!saved) {
                  return refusal(422, "Informe o CPF ou CNPJ do pagador.");
              }
              // Numbered after the checks, so refused checkouts use up no order number.
              const std::string id = fmt::format("ord-{}", store->next_order++);
              // The package's members are read with `[]` on a const value, which requires that
              // they exist: a package set by a test needs `id`, `price_brl`, `cash_base`,
              // `cash_bonus` and `cash_total`. No cash is added here; `cash` is the balance before
              // payment.
              Json record = {
                  {"ok", true},
                  {"order_id", id},
                  {"package_id", (*package)["id"]},
                  {"status", "pending"},
                  {"price_brl", (*package)["price_brl"]},
                  {"cash_base", (*package)["cash_base"]},
                  {"cash_bonus", (*package)["cash_bonus"]},
                  {"cash_total", (*package)["cash_total"]},
                  {"pix_payload",
                   fmt::format("00020126580014BR.GOV.BCB.PIX0136vantorix-{}5204000053039865802BR", id)},
                  {"pix_qr_base64", nullptr},
                  {"pix_expiration", "2024-05-01T12:30:00Z"},
                  {"mock", store->mock_orders},
                  {"cash", me.account->cash},
                  {"message", "Pedido PIX criado."}};
              store->orders[id] = StoreState::Order{me.id, record, false};
              // The order, its place in the sequence and its request id are written together,
              // because the pending list and a repeated checkout look orders up with `at`, which
              // throws for a missing one.
              store->order_ids.push_back(id);
              store->accepted[key] = id;
              return answer_json(record);
          }));

    serve("GET", "/api/store/orders/pending", signed_in([store](const TestRequest&, AccountRef me) {
              Json orders = Json::array();
              // Follows the creation order. This path also begins with the prefix of the status
              // route below, where "pending" would be taken for an order id.
              for (const std::string& id : store->order_ids) {
                  const auto& order = store->orders.at(id);
                  if (order.account == me.id && order.record["status"] == "pending")
                      orders.push_back(order.record);
              }
              return answer_json(Json{{"ok", true}, {"orders", std::move(orders)}});
          }));
    // Order status and the simulated payment of a test order.
    serve_prefix("GET", "/api/store/orders/", signed_in([store](const TestRequest& r, AccountRef me) {
                     auto id = path_id(r.path, "/api/store/orders/", "");
                     auto order = id ? store->orders.find(*id) : store->orders.end();
                     // Another player's order gets the same answer as an unknown one, so its
                     // existence is not revealed.
                     if (order == store->orders.end() || order->second.account != me.id)
                         return refusal(404, "Pedido não encontrado.");
                     Json answer = order->second.record;
                     // The stored `cash` dates from the checkout; the copy gets today's balance.
                     answer["cash"] = me.account->cash;
                     return answer_json(answer);
                 }));
    serve_prefix("POST", "/api/store/orders/", signed_in([store](const TestRequest& r, AccountRef me) {
                     auto id = path_id(r.path, "/api/store/orders/", "/simulate-pay");
                     auto order = id ? store->orders.find(*id) : store->orders.end();
                     if (order == store->orders.end() || order->second.account != me.id)
                         return refusal(404, "Pedido não encontrado.");
                     // Judged by what was recorded at checkout, not by the present `mock_orders`
                     // setting.
                     if (!order->second.record.value("mock", false))
                         return refusal(403, "Pagamento simulado só vale para pedidos de teste.");
                     StoreState::Order& o = order->second;
                     // Makes a repeated payment harmless: an order of 1000 adds 1000 the first
                     // time, and the second call answers "paid" with the balance unchanged.
                     if (!o.credited) {
                         o.credited = true;
                         me.account->cash += o.record["cash_total"].get<std::int64_t>();
                     }
                     // Outside the test above, so an order that was credited and then given
                     // another status becomes paid again without new cash.
                     o.record["status"] = "paid";
                     Json answer = o.record;
                     answer["cash"] = me.account->cash;
                     answer["message"] = "Pagamento simulado.";
                     return answer_json(answer);
                 }));

    serve("GET", "/api/store/history", signed_in([store](const TestRequest& r, AccountRef me) {
              const std::string status = text::query_param(r.query, "status").value_or("all");
              const std::string kind = text::query_param(r.query, "kind").value_or("all");
              const auto number = [&](std::string_view name, std::int64_t fallback) {
                  auto v = text::query_param(r.query, name);
                  // Text that is missing, empty or not made of digits, such as "-2", gives the
                  // fallback.
                  return v && !v->empty() && only_digits(*v) ? std::stoll(*v) : fallback;
              };
              // At least 1, since the page count below divides by it.
              const std::int64_t page_size = std::max<std::int64_t>(1, number("page_size", 15));
              auto matches = [&](const Json& e) {
                  // The filter names are groups: "approved" takes paid and completed entries,
                  // "denied" expired and failed ones. A status other than the three tested here
                  // filters nothing.
                  const std::string s = e.value("status", "");
                  if (status == "approved" && s != "paid" && s != "completed")
                      return false;
                  if (status == "pending" && s != "pending")
                      return false;
                  if (status == "denied" && s != "expired" && s != "failed")
                      return false;
                  return kind == "all" || e.value("kind", "") == kind;
              };
              std::vector<Json> found;
              for (const Json& e : store->history[me.id]) {
                  if (matches(e))
                      found.push_back(e);
              }
              const auto total = static_cast<std::int64_t>(found.size());
              // Rounds up: 31 entries at 15 a page give (31 + 14) / 15 = 3 pages. An empty history
              // still has one page, which keeps the range for `clamp` valid.
              const std::int64_t pages = std::max<std::int64_t>(1, (total + page_size - 1) / page_size);
              // A page out of range is moved to the nearest one instead of being refused: of three
              // pages, 9 gives 3 and 0 gives 1.
              const std::int64_t page = std::clamp<std::int64_t>(number("page", 1), 1, pages);
              Json items = Json::array();
              // Page 3 of 31 entries starts at index 30 and stops at 31, the smaller of 31 and 45,
              // so it has one entry.
              for (std::int64_t i = (page - 1) * page_size; i < std::min(total, page * page_size); ++i)
                  items.push_back(found[static_cast<std::size_t>(i)]);
              return answer_json(Json{{"items", std::move(items)},
                                      {"cash", me.account->cash},
                                      {"total", total},
                                      {"page", page},
                                      {"page_size", page_size},
                                      {"total_pages", pages}});
          }));

    serve("GET", "/api/store/gifts", signed_in([store](const TestRequest&, AccountRef me) {
              Json gifts = Json::array();
              // Claimed gifts are listed too, in the order they were added; just `pending_count`
              // leaves them out.
              for (const auto& g : store->gifts) {
                  if (g.recipient == me.id)
                      gifts.push_back(g.record);
              }
              return answer_json(
                  Json{{"gifts", std::move(gifts)}, {"pending_count", store->pending_gifts(me.id)}});
          }));
    serve("GET", "/api/store/gifts/unread-count", signed_in([store](const TestRequest&, AccountRef me) {
              return answer_json(Json{{"pending_count", store->pending_gifts(me.id)}});
          }));
    serve(
        "POST", "/api/store/gift", signed_in([this, store](const TestRequest& r, AccountRef me) {
            auto body = json_object(r);
            if (!body || !(*body)["item_id"].is_string() || !(*body)["recipient_id"].is_number_integer())
                return refusal(422, "item_id e recipient_id são obrigatórios.");
            if (!is_gold(*me.account))
                return refusal(403, "Ative a verificação em duas etapas e vincule o Google para presentear.");
            const AccountRef to = account_ref((*body)["recipient_id"].get<std::int64_t>());
            // The null test protects the later uses of `to.account`. A gift to oneself is refused
            // as if the recipient did not exist.
            if (to.account == nullptr || to.id == me.id)
                return refusal(404, "Destinatário não encontrado.");
            auto named = store->named_item(*body);
            if (!named)
                return named.error();
            const Json* item = *named;
            const std::int64_t price = item->value("price", std::int64_t{0});
            if (price > me.account->cash)
                return answer_json(Json{{"ok", false},
                                        {"cash", me.account->cash},
                                        {"message", "Saldo insuficiente para enviar o presente."}});
            // The sender pays when sending. The recipient gets the item later, by claiming it.
            me.account->cash -= price;
            const std::string item_id = (*body)["item_id"].get<std::string>();
            Json gift =
                store->new_gift(item_id, item, body->value("message", ""), gift_player(me), gift_player(to));
            // The gift is copied here, not moved, because the answer below shows it as well.
            store->gifts.push_back(StoreState::Gift{to.id, gift});
            return answer_json(
                Json{{"ok", true},
                     {"cash", me.account->cash},
                     {"message", fmt::format("Presente enviado para {}!", to.account->username)},
                     {"gift", gift}});
        }));
    serve_prefix(
        "POST", "/api/store/gifts/", signed_in([store](const TestRequest& r, AccountRef me) {
            // A fixed answer comes first, before the path is read, so it is given for an unknown
            // gift id too.
            if (store->claim_answer)
                return answer_json(*store->claim_answer);
            auto id = path_id(r.path, "/api/store/gifts/", "/claim");
            auto gift = std::ranges::find_if(store->gifts, [&](const StoreState::Gift& g) {
                // `id` is tested first because it is empty for a path that does not fit. Another
                // player's gift is not matched and gets 404.
                return id && g.recipient == me.id && g.record.value("id", "") == *id;
            });
            if (gift == store->gifts.end())
                return refusal(404, "Presente não encontrado.");
            // A second claim is answered with status 200 and `ok` false, and does not hand out the
            // item again.
            if (gift->record["status"] != "pending")
                return answer_json(Json{{"ok", false}, {"message", "Este presente já foi coletado."}});
            gift->record["status"] = "claimed";
            gift->record["claimed_at"] = utc_now();
            // Taken after `claimed_at` was added, since a new key may move the record's other
            // members. The status has changed by now too, so the pending count below no longer
            // includes this gift.
            const Json& item = gift->record["item"];
            store->owned[me.id].insert(gift->record["item_id"].get<std::string>());
            return answer_json(
                Json{{"ok", true},
                     {"message", fmt::format("Presente coletado: {}!", item.value("name", ""))},
                     {"pending_count", store->pending_gifts(me.id)},
                     {"gift", gift->record},
                     {"item_id", gift->record["item_id"]},
                     {"item_name", item.value("name", "")},
                     {"cosmetic_type", item.value("cosmetic_type", Json(nullptr))},
                     {"cosmetic_data", item.value("cosmetic_data", Json(nullptr))}});
        }));
}

void FakeCentral::reset_store() {
    // Request ids, orders and gifts are forgotten, and numbering starts again at "ord-1" and
    // "gift-1". Balances are not restored, since they belong to the accounts.
    with_lock([&] { *store_ = StoreState(); });
}

void FakeCentral::set_store_catalog(Json items) {
    // The items are taken as they are, without checks. Gifts already made keep their own copy of
    // the item.
    with_lock([&] { store_->catalog = std::move(items); });
}

void FakeCentral::set_store_packages(Json packages, std::int64_t cash_per_real) {
    // Both values change under one lock, so a read of the packages can't pair new packages with an
    // old rate.
    with_lock([&] {
        store_->packages = std::move(packages);
        store_->cash_per_real = cash_per_real;
    });
}

void FakeCentral::set_store_rankings(Json donators, Json donations) {
    with_lock([&] {
        store_->donators = std::move(donators);
        store_->donations = std::move(donations);
    });
}

void FakeCentral::set_store_history(std::string_view email, Json entries) {
    with_lock([&] {
        const AccountRef a = account_ref(email);
        // An e-mail without an account is ignored. For a known one, the list replaces the whole
        // history, including entries noted by earlier purchases.
        if (a.account != nullptr)
            store_->history[a.id] = entries.get<std::vector<Json>>();
    });
}

void FakeCentral::set_mock_orders(bool mock) {
    // Takes effect for orders created from now on.
    with_lock([&] { store_->mock_orders = mock; });
}

void FakeCentral::set_order_status(std::string_view order_id, std::string status) {
    with_lock([&] {
        auto it = store_->orders.find(order_id);
        // An unknown order is ignored without a sign to the caller.
        if (it == store_->orders.end())
            return;
        StoreState::Order& o = it->second;
        // Any text is accepted as a status. Moving an order away from "paid" takes no cash back.
        o.record["status"] = status;
        // Shares `credited` with the simulated payment, so going from paid to expired and back to
        // paid adds the cash once.
        if (status == "paid" && !o.credited) {
            o.credited = true;
            // The order's owner is looked up by id, since no signed-in account is at hand here.
            if (Account* a = account_ref(o.account).account)
                a->cash += o.record["cash_total"].get<std::int64_t>();
        }
    });
}

std::vector<std::string> FakeCentral::store_order_ids() const {
    std::vector<std::string> ids;
    // Copied under the lock, so the caller can go through the ids while requests add more.
    with_lock([&] { ids = store_->order_ids; });
    return ids;
}

void FakeCentral::add_store_gift(std::string_view recipient_email,
                                 std::string_view sender_email,
                                 std::string item_id,
                                 std::string message) {
    with_lock([&] {
        const AccountRef to = account_ref(recipient_email);
        const AccountRef from = account_ref(sender_email);
        const Json* item = store_->item(item_id);
        // If either player is unknown nothing is added and no gift number is used. Unlike the
        // route, this neither charges the sender nor checks the sender's level.
        if (to.account == nullptr || from.account == nullptr)
            return;
        Json gift = store_->new_gift(item_id, item, std::move(message), gift_player(from), gift_player(to));
        store_->gifts.push_back(StoreState::Gift{to.id, std::move(gift)});
    });
}

void FakeCentral::set_gift_claim_answer(std::optional<Json> answer) {
    // nullopt brings back the ordinary handling of claims.
    with_lock([&] { store_->claim_answer = std::move(answer); });
}

std::int64_t FakeCentral::cash_of(std::string_view email) const {
    std::int64_t cash = 0;
    with_lock([&] {
        const AccountRef a = account_ref(email);
        // An unknown e-mail reads as 0, the same as an account without cash.
        cash = a.account != nullptr ? a.account->cash : 0;
    });
    return cash;
}

// {"catalog": [...], "packages": [...], "cash_per_real": n, "donators": [...], "donations": [...],
//  "history": {"email": [...]}, "mock_orders": bool, "order_status": {"ord-1": "paid"},
//  "gifts": [{"to", "from", "item_id", "message"}], "claim_answer": {...} or null,
//  "cash": {"email": n}}
std::optional<std::string> FakeCentral::apply_store_scenario(const Json& s) {
    if (!s.is_object())
        return "`store` is an object";
    static const std::set<std::string, std::less<>> known = {
        "catalog",     "packages",     "cash_per_real", "donators",     "donations", "history",
        "mock_orders", "order_status", "gifts",         "claim_answer", "cash"};
    // Checked before anything is applied, so a misspelt key leaves the store unchanged. Values of
    // the wrong type are met later, where the JSON conversions throw and the keys handled before
    // them stay applied.
    for (const auto& [key, value] : s.items()) {
        if (!known.contains(key))
            return fmt::format("unknown store scenario key `{}`", key);
    }
    if (s.contains("catalog"))
        set_store_catalog(s.at("catalog"));
    if (s.contains("packages") || s.contains("cash_per_real")) {
        Json packages;
        std::int64_t rate = 0;
        // The setter replaces both values, so the present ones are read first and serve as
        // fallbacks: a scenario with just `cash_per_real` keeps its packages. The lock is released
        // before the setter, which takes it itself.
        with_lock([&] {
            packages = store_->packages;
            rate = store_->cash_per_real;
        });
        set_store_packages(s.value("packages", packages), s.value("cash_per_real", rate));
    }
    if (s.contains("donators") || s.contains("donations")) {
        Json donators;
        Json donations;
        // The same approach as for the packages: the ranking that is not named keeps its rows.
        with_lock([&] {
            donators = store_->donators;
            donations = store_->donations;
        });
        set_store_rankings(s.value("donators", donators), s.value("donations", donations));
    }
    if (s.contains("history")) {
        for (const auto& [email, entries] : s.at("history").items())
            set_store_history(email, entries);
    }
    if (s.contains("mock_orders"))
        set_mock_orders(s.at("mock_orders").get<bool>());
    if (s.contains("order_status")) {
        // The orders must already exist, since a scenario can't create them. A status of "paid"
        // also adds the order's cash.
        for (const auto& [id, status] : s.at("order_status").items())
            set_order_status(id, status.get<std::string>());
    }
    if (s.contains("gifts")) {
        // `to`, `from` and `item_id` are required, as `at` throws without them; `message` may be
        // missing. The catalogue was applied above, so a gift can name an item from the same
        // scenario and get its full description.
        for (const Json& g : s.at("gifts"))
            add_store_gift(g.at("to").get<std::string>(), g.at("from").get<std::string>(),
                           g.at("item_id").get<std::string>(), g.value("message", ""));
    }
    // Three cases: without the key the present setting stays, null clears it, and any other value
    // becomes the fixed answer.
    if (s.contains("claim_answer"))
        set_gift_claim_answer(s.at("claim_answer").is_null() ? std::nullopt
                                                             : std::optional(s.at("claim_answer")));
    if (s.contains("cash")) {
        // Sets the balance instead of adding to it, and comes last on purpose of order: if the
        // same scenario pays an order of 1000 and gives its owner 300 here, the account ends at
        // 300. An unknown e-mail is skipped.
        for (const auto& [email, amount] : s.at("cash").items()) {
            with_lock([&] {
                if (Account* a = account_ref(email).account)
                    a->cash = amount.get<std::int64_t>();
            });
        }
    }
    return std::nullopt;
}

}  // namespace vtx::test
