// The launcher's self-update: asks the central service whether a newer build is offered for this
// build's version and channel, and installs an offered build (streamed download verified with
// SHA-256, progress events to the pages, the installer started, the program ended).
//
// Query values are encoded with text::url_encode, which the account commands share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/events.hpp"
#include "base/http.hpp"
#include "base/json.hpp"

namespace vtx::launcher_update {

// The running version and the channel this build asks for (its build profile).
inline constexpr std::string_view kCurrentVersion = VTX_VERSION;
inline constexpr std::string_view kChannel = "client";

inline constexpr std::string_view kProgressEvent = "launcher_update_progress";
inline constexpr std::string_view kInstallerArguments[] = {"/P", "/R", "/UPDATE"};

// The central service's description of an offered build.
struct UpdateCheckPayload {
    std::string version;
    std::string notes;
    std::string sha256;
    std::uint64_t size = 0;
    std::string pub_date;
    std::string channel;
    std::string download_url;
    friend bool operator==(const UpdateCheckPayload&, const UpdateCheckPayload&) = default;
};

// The answer of `check_launcher_update`: the offered build's values, or null without an offer.
struct LauncherUpdateCheck {
    bool available = false;
    std::string current_version;
    std::string channel;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    std::optional<std::string> pub_date;
    std::optional<std::string> download_url;
};

// What the update check found: the running version, the channel that was sent and the offer, if any.
struct UpdateCheck {
    std::string current_version;
    std::string channel;
    std::optional<UpdateCheckPayload> offer;
};

// GET "{base}/api/update/check?current_version=..&channel=.." without a token. 204 is "no update";
// another 2xx must hold an UpdateCheckPayload. Fails with the Portuguese text the pages show.
[[nodiscard]] boost::asio::awaitable<Result<UpdateCheck>> fetch_launcher_update(http::Client& client);

[[nodiscard]] LauncherUpdateCheck to_launcher_update_check(const UpdateCheck& check);

[[nodiscard]] boost::asio::awaitable<Result<LauncherUpdateCheck>> check_launcher_update(http::Client& client);

// One "launcher_update_progress" step (an events::Progress). Stages: "download", then "install".
void report_launcher_update_progress(const events::Sink& sink,
                                     std::string_view stage,
                                     std::uint8_t percent,
                                     std::string_view message);

// "vantorix-update-{channel}-{version}.exe" with every character that a file name may not hold
// (path separators, control characters and the ones Windows reserves) replaced by "_".
[[nodiscard]] std::string installer_file_name(std::string_view channel, std::string_view version);

// Where an installer may come from: https, or plain http to this machine (local test servers).
[[nodiscard]] bool is_acceptable_download_url(std::string_view url);

// Makes the downloaded installer executable and starts it detached with "/P /R /UPDATE"; the
// launcher does not wait for it.
[[nodiscard]] Result<void> start_installer(const std::filesystem::path& installer);

// Downloads the offered installer into a private folder, verifies it and starts it, reporting
// progress to `sink`; on success the caller ends the program (the installer replaces it). Only one
// installation runs at a time; a second call meanwhile is refused.
[[nodiscard]] boost::asio::awaitable<Result<void>> install_launcher_update(events::Sink sink,
                                                                           http::Client& check_client,
                                                                           http::Client& download_client);

}  // namespace vtx::launcher_update

template <>
struct vtx::json::Record<vtx::launcher_update::UpdateCheckPayload> {
    using T = vtx::launcher_update::UpdateCheckPayload;
    static constexpr std::string_view name = "UpdateCheckPayload";
    static constexpr auto fields =
        std::make_tuple(json::field("version", &T::version),
                        json::field("notes", &T::notes, json::Presence::Default),
                        json::field("sha256", &T::sha256),
                        json::field("size", &T::size, json::Presence::Default),
                        json::field("pub_date", &T::pub_date, json::Presence::Default),
                        json::field("channel", &T::channel),
                        json::field("download_url", &T::download_url));
};

template <>
struct vtx::json::Record<vtx::launcher_update::LauncherUpdateCheck> {
    using T = vtx::launcher_update::LauncherUpdateCheck;
    static constexpr std::string_view name = "LauncherUpdateCheck";
    static constexpr auto fields = std::make_tuple(json::field("available", &T::available),
                                                   json::field("current_version", &T::current_version),
                                                   json::field("channel", &T::channel),
                                                   json::field("version", &T::version),
                                                   json::field("notes", &T::notes),
                                                   json::field("sha256", &T::sha256),
                                                   json::field("size", &T::size),
                                                   json::field("pub_date", &T::pub_date),
                                                   json::field("download_url", &T::download_url));
};
