// The account's security from the profile page: two-factor authentication, the password and the
// Google link. Each request carries the stored session's access token as it is: no renewal, no
// retry, and the stored session is never changed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "central/door.hpp"
#include "central/google_signin.hpp"

namespace vtx::central {

// Handed through to the page; never stored or logged.
struct TwoFactorSetupData {
    std::string secret;
    std::string qr_code_uri;
};

// The state of one Google linking attempt.
struct GooglePollResult {
    bool completed = false;
    bool linked = false;
    std::optional<std::string> error;
    friend bool operator==(const GooglePollResult&, const GooglePollResult&) = default;
};

// The failure text of an unsuccessful account answer: `detail` text, else `message` text, else
// "HTTP {status}: {body}".
[[nodiscard]] std::string auth_failure_text(const http::Response& response);

// `method` of the central base address + `path` on the `general` client with the stored access
// token and an optional JSON body; the body text of a 2xx answer.
[[nodiscard]] boost::asio::awaitable<Result<std::string>>
auth_api_request(std::string method, std::string path, std::optional<json::Value> body);

[[nodiscard]] boost::asio::awaitable<Result<TwoFactorSetupData>> two_factor_setup();
[[nodiscard]] boost::asio::awaitable<Result<void>> two_factor_enable(std::string code);
[[nodiscard]] boost::asio::awaitable<Result<void>> two_factor_disable(std::string password,
                                                                          std::string code);
[[nodiscard]] boost::asio::awaitable<Result<void>> change_password(std::string current_password,
                                                                       std::string new_password);
[[nodiscard]] boost::asio::awaitable<Result<GoogleAuthUrlResponse>> google_link_url(
    std::optional<std::uint16_t> port,
    std::optional<std::string> nonce);
[[nodiscard]] boost::asio::awaitable<Result<GooglePollResult>> google_link_poll(std::string state);
[[nodiscard]] boost::asio::awaitable<Result<void>> google_unlink();

}  // namespace vtx::central

template <>
struct vtx::json::Record<vtx::central::TwoFactorSetupData> {
    using T = vtx::central::TwoFactorSetupData;
    static constexpr std::string_view name = "TwoFactorSetupData";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::make_tuple(json::field("secret", &T::secret), json::field("qr_code_uri", &T::qr_code_uri));
};

template <>
struct vtx::json::Record<vtx::central::GooglePollResult> {
    using T = vtx::central::GooglePollResult;
    static constexpr std::string_view name = "GooglePollResult";
    static constexpr bool positional = true;
    static constexpr auto D = json::Presence::Default;
    static constexpr auto fields = std::make_tuple(json::field("completed", &T::completed, D),
                                                   json::field("linked", &T::linked, D),
                                                   json::field("error", &T::error));
};
