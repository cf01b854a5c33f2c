// The fixed description of the application that the shell needs before it opens a window: the
// identity, the main window, the pages' content security policy, what the link facilities may
// open, which windows may call the shell's built-in commands, the icon and the embedded files.
// Built once at start-up and read-only afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/embedded_files.hpp"
#include "platform/gtk_host.hpp"
#include "platform/shell.hpp"

namespace vtx::front {

inline constexpr std::string_view kProductName = "Vantorix";
inline constexpr std::string_view kAppVersion = VTX_VERSION;
inline constexpr std::string_view kAppIdentifier = "com.vantorix.app";

// The scheme the shell serves the embedded files on, and the one it serves local files on.
inline constexpr std::string_view kAssetScheme = "vtx-asset";

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // after "-", empty when none
    std::string build;        // after "+", empty when none
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with no leading zeros in the numbers.
[[nodiscard]] Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<std::string> authors;
    std::string description;
    std::string library_name;
};

// The web view settings of the main window that WindowConfig does not carry.
struct WebViewSettings {
    bool shadow = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool drag_drop = true;      // the shell handles files dropped on the web view
    bool zoom_hotkeys = false;  // browser zoom by keys and wheel
    bool browser_extensions = false;
    bool incognito = false;  // local storage persists between runs
    bool javascript = true;
    bool autofill = true;
    bool media_needs_gesture = false;  // media may play without a user gesture
};

struct AppContext {
    PackageInfo package;
    SemanticVersion version;
    std::string frontend_dir;
    platform::WindowConfig main_window;
    WebViewSettings main_webview;
    std::string content_security_policy;
    bool shell_open = true;  // the link-opening facility opens what link_allowed() accepts
    platform::WindowIcon icon;
    std::vector<std::string> package_icons;
    const platform::FileTable* files = nullptr;
};

// Fails only when the version text is not a semantic version.
[[nodiscard]] Result<AppContext> build_app_context(const platform::FileTable& files);
[[nodiscard]] Result<AppContext> build_app_context();

// The pages' policy when `central_url` is the central address in force: its connect-src lets the
// pages reach that address and its real-time channel besides the fixed hosts.
[[nodiscard]] std::string content_security_policy_for(std::string_view central_url);

// The policy sent with every HTML answer of the own scheme: the one of the central address in
// force when it is first asked for (at start-up), kept for the life of the process.
[[nodiscard]] const std::string& content_security_policy();

// The link-opening facility's address pattern: "mailto:", "tel:", "http://" or "https://", a
// word character and at least one more character (case as written).
[[nodiscard]] bool link_allowed(std::string_view url) noexcept;

// One grant of a built-in command: the windows whose pages may call it. Only the application's own
// pages are ever granted.
struct BuiltinGrant {
    std::string command;  // "plugin:{service}|{command}"
    std::span<const std::string_view> windows;
};

[[nodiscard]] std::span<const BuiltinGrant> builtin_grants();

// Whether `pattern` (where "*" matches any run of characters) matches the whole `label`.
[[nodiscard]] bool label_matches(std::string_view pattern, std::string_view label) noexcept;

// Whether a page of the window `window_label` may call the built-in `command`. A name without a
// grant is refused for every window. The program's own commands are not decided here.
[[nodiscard]] bool plugin_command_allowed(std::string_view window_label, std::string_view command);

// The opener facility is granted but allows no address: every request is refused with this text.
[[nodiscard]] std::string opener_refusal(std::string_view url, std::string_view with_program = {});

// The window icon's pixels, drawn by the program.
[[nodiscard]] platform::WindowIcon draw_window_icon();

}  // namespace vtx::front
