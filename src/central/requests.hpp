// What the account-family requests share: the stored session a command needs, a send whose
// failures read as the texts the pages show, and the pieces of an unsuccessful answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http.hpp"
#include "base/json.hpp"
#include "central/client.hpp"
#include "central/http.hpp"
#include "central/session.hpp"

namespace vtx::central {

inline constexpr std::string_view kNotSignedInText = "Nao logado.";

// The stored session; without one the error is `not_signed_in`, a failing store gives its own text.
[[nodiscard]] boost::asio::awaitable<TextResult<AuthSession>> load_signed_in(
    std::string_view not_signed_in = kNotSignedInText);

// Sends `request` on `client`. A transfer that fails before a status arrives gives
// "{network_words} ({url}): {cause}"; one that breaks off after it gives "Resposta invalida: {cause}".
[[nodiscard]] boost::asio::awaitable<TextResult<http::Response>> send_for_text(
    std::shared_ptr<http::Client> client,
    http::Request request,
    std::string_view network_words = "Falha de rede");

// "HTTP {status with reason phrase}: {raw body}".
[[nodiscard]] std::string http_failure_text(const http::Response& response);

// The body's member `name` when the body is a JSON object holding it as a text.
[[nodiscard]] std::optional<std::string> json_text_member(std::string_view body, std::string_view name);

// An http or https address with something after the scheme: what may be opened in a browser or
// downloaded as a picture.
[[nodiscard]] bool is_web_url(std::string_view url) noexcept;

// Milliseconds since 1970-01-01 UTC, the cache-busting value of the polls.
[[nodiscard]] std::int64_t unix_millis();

// Puts the referrer's nickname of a registration into its body, trimmed; a blank one stays out.
void put_referrer_nickname(json::Value& body, const std::optional<std::string>& nickname);

// The shared clients, or the text of their failed build.
[[nodiscard]] TextResult<CentralClients> clients_for_text();

}  // namespace vtx::central
