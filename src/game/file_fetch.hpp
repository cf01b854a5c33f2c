// The one way game files (libraries, asset objects) reach the disk: streamed into a temporary file
// beside the target, checked, then renamed over it, with failures worded as the game-file texts.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"

namespace vtx::game {

// The text of a digest that differs: (address, expected, obtained).
using DigestMismatchText = std::function<
    std::string(std::string_view address, std::string_view expected, std::string_view obtained)>;

// GET `address` onto `path`. Texts: "GET {address}: {cause}", "GET {address} status {status}",
// "body {address}: {cause}", "write {path}: {cause}", and the digest text. With no expected SHA-1
// the address, and any address a redirect leads to, must be https or loopback. Without `flush` the
// file is not flushed to disk on its own (the caller flushes a whole batch).
[[nodiscard]] boost::asio::awaitable<Result<void>> fetch_game_file(http::Client& client,
                                                                   std::string address,
                                                                   std::optional<std::string> expected_sha1,
                                                                   std::filesystem::path path,
                                                                   DigestMismatchText mismatch_text,
                                                                   bool flush = true);

}  // namespace vtx::game
