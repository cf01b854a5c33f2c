// The authentication agent: a Java agent jar, kept in the data folder and checked against the SHA-256
// its publisher announces, that points the game's sign-in at the central service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"

namespace vtx::game {

// A jar smaller than this is taken for a broken download, wherever a jar is judged.
inline constexpr std::uint64_t kMinAgentJarBytes = 50'000;

struct AuthlibChecksums {
    std::optional<std::string> sha256;  // hexadecimal, either letter case
};

// The publisher's announcement of its current release. Without `checksums` the jar has no digest
// to be checked against; `checksums` given as null makes the answer unreadable.
struct AuthlibMeta {
    std::string download_url;
    AuthlibChecksums checksums;
};

// The publisher's whole answer: one object (or the array of its two members), nothing but blanks
// after it. Errors read "{cause} at line {} column {}".
[[nodiscard]] Result<AuthlibMeta> parse_authlib_meta(std::string_view body);

// data_root()/bin/authlib-injector.jar.
[[nodiscard]] std::filesystem::path authlib_jar_path();

// The agent's argument: the central base address, without trailing "/", and "/authlib-injector".
[[nodiscard]] std::string authlib_api_url();

// Whether the jar can be used: readable, at least kMinAgentJarBytes long, and, when `expected` is a
// non-empty text, of that SHA-256 (letter case ignored).
[[nodiscard]] bool authlib_jar_is_valid(const std::filesystem::path& jar,
                                        const std::optional<std::string>& expected);

// Asks the publisher for its current release and answers the path of a jar that matches it, fetching
// it when the local one is missing, short or stale. Without an answer from the publisher a local
// jar of the minimum size is used. The download is over https, checked for size and the published
// SHA-256 and written through a temporary name, so a failed one leaves the old jar in place.
[[nodiscard]] boost::asio::awaitable<Result<std::filesystem::path>> ensure_authlib_injector(
    http::Client& client);

}  // namespace vtx::game

template <>
struct vtx::json::Record<vtx::game::AuthlibChecksums> {
    using T = vtx::game::AuthlibChecksums;
    static constexpr std::string_view name = "AuthlibChecksums";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::make_tuple(json::field("sha256", &T::sha256, json::Presence::Default));
};

template <>
struct vtx::json::Record<vtx::game::AuthlibMeta> {
    using T = vtx::game::AuthlibMeta;
    static constexpr std::string_view name = "AuthlibMeta";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::make_tuple(json::field("download_url", &T::download_url),
                        json::field("checksums", &T::checksums, json::Presence::Default));
};
