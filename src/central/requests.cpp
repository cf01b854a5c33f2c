/*
 * Turns the typed results of the session store, the client record and the HTTP layer into plain
 * texts, so a caller can show an error without knowing its kind. A request usually takes its
 * session and its clients here, goes out through `send_for_text`, and has an unsuccessful answer
 * read by the helpers on the response body. A non-2xx status is not an error of the send itself:
 * the caller has to check it.
 */
#include "central/requests.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/http_status.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "central/http.hpp"

namespace vtx::central {

namespace asio = boost::asio;

// Two layers are unwrapped: the outer result tells whether loading worked, the inner optional
// whether anybody is signed in.
asio::awaitable<TextResult<AuthSession>> load_signed_in(std::string_view not_signed_in) {
    auto loaded = co_await load_session_async();
    if (!loaded)
        co_return std::unexpected(loaded.error().render());
    if (!*loaded)
        co_return std::unexpected(std::string(not_signed_in));
    co_return std::move(**loaded);
}

asio::awaitable<TextResult<http::Response>> send_for_text(std::shared_ptr<http::Client> client,
                                                          http::Request request,
                                                          std::string_view network_words) {
    // Copied first, because the request is moved into the send and the error text still needs the
    // address.
    const std::string url = request.url;
    // Shared with the callback, so the slot stays valid for as long as either side holds it.
    auto status = std::make_shared<std::optional<int>>();
    request.on_headers = [status](int code, std::optional<std::uint64_t>) { *status = code; };
    auto sent = co_await client->send(std::move(request));
    if (!sent) {
        const http::TransferError* transfer = http::transfer_error(sent.error());
        const std::string cause = sent.error().render();
        // Both conditions count: a body failure with no status recorded is still worded as a
        // network failure.
        if (transfer != nullptr && transfer->kind == http::TransferErrorKind::Body && status->has_value())
            co_return std::unexpected(fmt::format("Resposta invalida: {}", cause));
        co_return std::unexpected(fmt::format("{} ({}): {}", network_words, url, cause));
    }
    co_return std::move(*sent);
}

std::string http_failure_text(const http::Response& response) {
    return fmt::format("HTTP {}: {}", http::status_text(response.status), response.body);
}

// Unparsable text, a non-object, a missing member and a non-text value all give none. {"detail":
// 5} gives none, but {"detail": ""} gives an empty text, which callers treat as found.
std::optional<std::string> json_text_member(std::string_view body, std::string_view name) {
    auto parsed = json::read<json::Value>(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto it = parsed->find(std::string(name));
    if (it == parsed->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool is_web_url(std::string_view url) noexcept {
    for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
        if (text::ascii_istarts_with(url, scheme))
            return url.size() > scheme.size();
    }
    return false;
}

std::int64_t unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TextResult<CentralClients> clients_for_text() {
    auto clients = central_clients();
    if (!clients)
        return std::unexpected(clients.error().render());
    // `central_clients` returns a copy, so moving from it leaves the process-wide record intact.
    return std::move(*clients);
}

void put_referrer_nickname(json::Value& body, const std::optional<std::string>& nickname) {
    if (!nickname)
        return;
    const std::string_view trimmed = text::trim_unicode(*nickname);
    if (!trimmed.empty())
        body["referrer_nickname"] = std::string(trimmed);
}

}  // namespace vtx::central
