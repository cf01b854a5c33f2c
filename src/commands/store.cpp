/*
 * Registers the store commands, which are thin adapters between a page's arguments and the store
 * functions. A handler takes its arguments by value, moves them into one store call, awaits it and
 * lets record_or_rejected turn the result into the answer. No state is kept here between calls.
 * Each name registered also has a row in the command table, whose argument order matches the
 * handler's parameters.
 */
#include "commands/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "commands/central_answer.hpp"
#include "commands/dispatch.hpp"
#include "store/store.hpp"

namespace vtx::commands {

namespace asio = boost::asio;

namespace {

void register_store_reads() {
    // This handler captures nothing, like the others here. A coroutine keeps its by-value
    // parameters in its own frame, but captures stay in the lambda object, which may not outlive a
    // suspension.
    on_task("store_catalog", [](Invocation&) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await store::catalog());
    });
    on_task("store_packages", [](Invocation&) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await store::packages());
    });
    on_task("store_top_donators", [](Invocation&) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await store::top_donators());
    });
    on_task("store_recent_donations", [](Invocation&) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await store::recent_donations());
    });
    on_task("store_history",
            [](Invocation&, std::optional<std::string> status, std::optional<std::string> kind,
               std::optional<std::int64_t> page,
               std::optional<std::int64_t> page_size) -> asio::awaitable<Answer> {
                // Filled by position: status and kind share a type, and so do page and page_size,
                // so a swapped pair would still compile. An argument that was left out stays an
                // empty optional; no default page is chosen here.
                store::HistoryQuery query{std::move(status), std::move(kind), page, page_size};
                co_return record_or_rejected(co_await store::history(std::move(query)));
            });
}

void register_order_commands() {
    on_task("store_checkout",
            [](Invocation&, std::int64_t package_id, std::string request_id,
               std::optional<std::string> cpf_cnpj) -> asio::awaitable<Answer> {
                // The request id comes from the page and is passed on unchanged, as in
                // store_purchase; none is generated here. The tax field may be empty, and that too
                // is left to the checkout call.
                store::CheckoutArgs args{package_id, std::move(request_id), std::move(cpf_cnpj)};
                co_return record_or_rejected(co_await store::checkout(std::move(args)));
            });
    on_task("store_order_status", [](Invocation&, std::string order_id) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await store::order_status(std::move(order_id)));
    });
    on_task("store_simulate_pay", [](Invocation&, std::string order_id) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await store::simulate_pay(std::move(order_id)));
    });
    on_task("store_pending_orders", [](Invocation&) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await store::pending_orders());
    });
    on_task(
        "store_purchase",
        [](Invocation&, std::string item_id, std::string request_id) -> asio::awaitable<Answer> {
            co_return record_or_rejected(co_await store::purchase(std::move(item_id), std::move(request_id)));
        });
}

void register_gift_commands() {
    on_task("store_gifts_list", [](Invocation&, std::optional<std::string> role) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await store::gifts_list(std::move(role)));
    });
    on_task("store_gifts_unread_count", [](Invocation&) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await store::gifts_unread_count());
    });
    on_task("store_gift_send",
            [](Invocation&, std::string item_id, std::int64_t recipient_id,
               std::optional<std::string> message) -> asio::awaitable<Answer> {
                // The order of the braces is that of the fields, with the recipient's number
                // between the two texts. A gift without a message keeps an empty optional, which
                // differs from an empty string.
                store::GiftSendArgs args{std::move(item_id), recipient_id, std::move(message)};
                co_return record_or_rejected(co_await store::gift_send(std::move(args)));
            });
    on_task("store_gift_claim", [](Invocation&, std::string gift_id) -> asio::awaitable<Answer> {
        co_return record_or_rejected(co_await store::gift_claim(std::move(gift_id)));
    });
}

}  // namespace

void register_store_commands() {
    register_store_reads();
    register_order_commands();
    register_gift_commands();
}

}  // namespace vtx::commands
