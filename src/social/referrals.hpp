// The player's own referral with its counts, and the referral ranking, over the central service.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vtx::social {

// The answers as the page reads them: the own referral and counts, and the ranking.
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> referrals_get_me();
[[nodiscard]] boost::asio::awaitable<Result<json::Value>> referrals_get_top();
// The readers of the two documents, envelope included ("data" in place of the whole).
[[nodiscard]] Result<json::Value> parse_referral_me(const json::Value& document);
[[nodiscard]] Result<json::Value> parse_referral_top(const json::Value& document);

}  // namespace vtx::social
