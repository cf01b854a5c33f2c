/*
 * Assembles the fixed application description and answers the permission questions that go with
 * it. build_app_context parses the version first, then fills in identity, window, policy and icon,
 * and keeps a pointer to the caller's file table. The policy is text joined from lists of sources,
 * with the central address in force added to connect-src; content_security_policy builds it once
 * and later callers share that string. Command checks run from plugin_command_allowed through a
 * shared grant table to label_matches, while link_allowed judges an address by its text alone.
 */
#include "front/app_context.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "base/text.hpp"
#include "config/central_url.hpp"
#include "front/embedded_files.hpp"

namespace vtx::front {
namespace {

// Central service addresses for development: port 8200 on this machine. Listed whichever address
// is in force.
constexpr std::string_view kDevCentralSources[] = {"http://127.0.0.1:8200", "http://localhost:8200"};

// Hosts the pages reach besides the central service.
constexpr std::string_view kConnectHosts[] = {
    "https://discord.com",
    "https://cdn.discordapp.com",
    "https://api.github.com",
    "https://piston-meta.mojang.com",
    "https://launchermeta.mojang.com",
    "https://libraries.minecraft.net",
    "https://resources.download.minecraft.net",
    "https://meta.fabricmc.net",
    "https://api.papermc.io",
    "https://github.com",
    "https://raw.githubusercontent.com",
    "https://objects.githubusercontent.com",
    "https://api.vantorix.com.br",
};

// "scheme://authority" of an address, without path, query or fragment.
std::string origin_of(std::string_view url) {
    // Text without "://" comes back unchanged.
    std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(url);
    // The search starts past the three bytes of "://", so those slashes do not end the authority.
    // When nothing follows the authority, end is npos and substr takes the whole text.
    std::size_t end = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, end));
}

// The ASCII ranges are spelled out so the answer does not depend on the locale. Spaces and
// semicolons fail, which matters because they separate sources and directives in a policy.
bool is_host_byte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The http(s) origin of the central address in force and its ws(s) form, as policy sources; none
// when the address is not an http(s) address a source can name (a host of letters, digits, "-"
// and ".", an optional numeric port). Whatever else the address holds never reaches the policy.
std::vector<std::string> central_sources(std::string_view url) {
    // The scheme is compared without regard to case; the result spells it afresh in lower case.
    const bool secure = text::ascii_istarts_with(url, "https://");
    if (!secure && !text::ascii_istarts_with(url, "http://"))
        return {};
    // 8 and 7 are the lengths of the two prefixes just tested.
    std::string_view rest = url.substr(secure ? 8 : 7);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    std::string_view host = authority.substr(0, authority.find(':'));
    // User information fails here on its "@", and a bracketed IPv6 address on its "[". With
    // "user:word@host" the host part is "user", which passes, and the port test below refuses the
    // rest.
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_byte))
        return {};
    // The host is shorter than the authority only when a colon was found, so the extra 1 skips
    // that colon. A colon with nothing after it is refused.
    if (host.size() < authority.size()) {
        std::string_view port = authority.substr(host.size() + 1);
        if (port.empty() ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
    }
    // Lower case lets build_policy recognise a repeat by plain text comparison: "LOCALHOST:8200"
    // yields the same source as the development entry.
    const std::string lowered = text::ascii_lower(authority);
    return {fmt::format("{}://{}", secure ? "https" : "http", lowered),
            fmt::format("{}://{}", secure ? "wss" : "ws", lowered)};
}

// Each directive becomes its name followed by space-separated sources, in the order they are
// pushed here. The names are views of string literals, while the sources are owned strings.
std::string build_policy(std::string_view central_in_force) {
    const std::string own = fmt::format("{}:", platform::kOwnScheme);
    const std::string asset = fmt::format("{}:", kAssetScheme);
    // This is the production origin whatever address is in force; the one in force joins
    // connect-src further down.
    const std::string central = origin_of(config::central_urls().production);

    std::vector<std::pair<std::string_view, std::vector<std::string>>> directives;
    // In a content security policy, default-src governs the fetches for which no more specific
    // directive is given.
    directives.push_back({"default-src", {"'self'", own, asset}});
    directives.push_back({"script-src", {"'self'", "'unsafe-inline'"}});
    // The web fonts are embedded with the pages, so their style sheets and font files come from
    // 'self' and no font service host is listed.
    directives.push_back({"style-src", {"'self'", "'unsafe-inline'"}});
    directives.push_back({"font-src", {"'self'", "data:"}});

    std::vector<std::string> img{"'self'", "data:", "blob:", "https:", central};
    img.insert(img.end(), std::begin(kDevCentralSources), std::end(kDevCentralSources));
    // The copy must be taken before img is moved into the directives. Taking it before the two
    // schemes are appended also keeps them from being listed twice in media-src.
    std::vector<std::string> media = img;
    img.push_back(own);
    img.push_back(asset);
    media.push_back(asset);
    media.push_back(own);
    directives.push_back({"img-src", std::move(img)});
    directives.push_back({"media-src", std::move(media)});

    std::vector<std::string> connect{"'self'", own};
    connect.insert(connect.end(), std::begin(kConnectHosts), std::end(kConnectHosts));
    connect.push_back(central);
    connect.insert(connect.end(), std::begin(kDevCentralSources), std::end(kDevCentralSources));
    // The central service the requests go to, a staging one or a local one on any port included,
    // and its real-time channel: a WebSocket, whose ws(s) form web views do not all let an http(s)
    // source cover. A source listed already is not repeated.
    for (std::string& source : central_sources(central_in_force)) {
        // With the central service at localhost port 8200, the http source is already among the
        // development ones, so only the ws form is added. An address that central_sources refuses
        // yields an empty list, and connect-src keeps its fixed sources.
        if (std::find(connect.begin(), connect.end(), source) == connect.end())
            connect.push_back(std::move(source));
    }
    directives.push_back({"connect-src", std::move(connect)});

    std::string out;
    for (const auto& [name, sources] : directives) {
        // The separator goes in front of each directive but the first, so the text has no trailing
        // "; ".
        if (!out.empty())
            out += "; ";
        out += name;
        for (const std::string& s : sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

// These are patterns for label_matches: "console-*" covers every label starting with "console-",
// and the other three match only themselves. The grants hold a span over this array, so it needs
// static storage.
constexpr std::string_view kAllWindows[] = {"config-editor-window", "console-*", "main",
                                            "news-body-editor-window"};

// The shell's default sets of its nine built-in services, then the window control and link
// commands the pages are granted besides. Six commands appear twice: they hold two grants each.
constexpr std::string_view kGrantedCommands[] = {
    // app
    "plugin:app|version",
    "plugin:app|name",
    "plugin:app|shell_version",
    "plugin:app|identifier",
    "plugin:app|bundle_type",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    // event
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    // image
    "plugin:image|new",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|new",
    "plugin:menu|append",
    "plugin:menu|prepend",
    "plugin:menu|insert",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|items",
    "plugin:menu|get",
    "plugin:menu|popup",
    "plugin:menu|create_default",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|text",
    "plugin:menu|set_text",
    "plugin:menu|is_enabled",
    "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|is_checked",
    "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // path
    "plugin:path|resolve_directory",
    "plugin:path|resolve",
    "plugin:path|normalize",
    "plugin:path|join",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|basename",
    "plugin:path|is_absolute",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|new",
    "plugin:tray|get_by_id",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_menu",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_title",
    "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_show_menu_on_left_click",
    // webview
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // window (queries, and the double press on a drag region)
    "plugin:window|get_all_windows",
    "plugin:window|scale_factor",
    "plugin:window|inner_position",
    "plugin:window|outer_position",
    "plugin:window|inner_size",
    "plugin:window|outer_size",
    "plugin:window|is_fullscreen",
    "plugin:window|is_minimized",
    "plugin:window|is_maximized",
    "plugin:window|is_focused",
    "plugin:window|is_decorated",
    "plugin:window|is_resizable",
    "plugin:window|is_maximizable",
    "plugin:window|is_minimizable",
    "plugin:window|is_closable",
    "plugin:window|is_visible",
    "plugin:window|is_enabled",
    "plugin:window|title",
    "plugin:window|current_monitor",
    "plugin:window|primary_monitor",
    "plugin:window|monitor_from_point",
    "plugin:window|available_monitors",
    "plugin:window|cursor_position",
    "plugin:window|theme",
    "plugin:window|is_always_on_top",
    "plugin:window|activity_name",
    "plugin:window|scene_identifier",
    "plugin:window|internal_toggle_maximize",
    // window control for the pages
    "plugin:window|close",
    "plugin:window|hide",
    "plugin:window|show",
    "plugin:window|maximize",
    "plugin:window|minimize",
    "plugin:window|unmaximize",
    "plugin:window|toggle_maximize",
    "plugin:window|start_dragging",
    "plugin:window|set_size",
    "plugin:window|set_focus",
    "plugin:window|set_fullscreen",
    "plugin:window|set_title",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximized",
    // link opening
    "plugin:shell|open",
    "plugin:opener|open_url",
};

// The underscore counts as a word character for link_allowed; valid_identifiers has to exclude it
// again.
bool is_word_byte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// On failure, out may hold the digits read so far, so callers must check the result before using
// it.
bool parse_number(std::string_view s, std::uint64_t& out) {
    // "0" is accepted, while "01" and empty text are refused.
    if (s.empty() || (s.size() > 1 && s[0] == '0'))
        return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication because unsigned arithmetic would wrap
        // silently. With 1844674407370955161 read so far, a 5 reaches exactly UINT64_MAX and
        // passes; for a 6 the limit drops to 1844674407370955160 and the number is refused.
        if (out > (UINT64_MAX - digit) / 10)
            return false;
        out = out * 10 + digit;
    }
    return true;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
    if (s.empty())
        return false;
    std::size_t i = 0;
    // The "<=" gives a trailing dot its empty last part: for "a." the second round starts at 2,
    // the size, and is refused. Plain "a" moves i to 2, past its size of 1, and the loop ends.
    while (i <= s.size()) {
        std::size_t j = s.find('.', i);
        if (j == std::string_view::npos)
            j = s.size();
        std::string_view part = s.substr(i, j - i);
        if (part.empty())
            return false;
        // A part counts as numeric until a letter or hyphen appears, so "0a" may start with a
        // zero.
        bool numeric = true;
        for (char c : part) {
            if (!(is_word_byte(c) || c == '-') || c == '_')
                return false;
            if (c < '0' || c > '9')
                numeric = false;
        }
        // With the flag set, as for pre-release text, "01" is refused and "0" passes. Build text
        // is checked without it, so "001" is valid there.
        if (numeric_no_leading_zero && numeric && part.size() > 1 && part[0] == '0')
            return false;
        i = j + 1;
    }
    return true;
}

// Coverage of the emblem at (x, y) in unit coordinates: a rounded square and a "V" stroke.
struct Rgba {
    // Components run from 0 to 1 and the colour is not multiplied by alpha; draw_window_icon does
    // that weighting.
    double r, g, b, a;
};

// Projects the point onto the line from a to b and measures to the nearest point of the segment.
// The two ends must differ, because their squared distance is the divisor.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    // Clamping t to 0..1 measures points beyond an end to that end, which gives the stroke round
    // caps.
    double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

Rgba emblem_at(double x, double y) {
    // The square's straight part reaches 0.5 - 0.03 - 0.2 = 0.27 from the centre, and qx and qy
    // are what exceeds that. At (0.5, 0.02), qy is 0.48 - 0.27 = 0.21, above the radius of 0.2, so
    // the point is transparent.
    constexpr double kInset = 0.03, kRadius = 0.2;
    double qx = std::max(std::abs(x - 0.5) - (0.5 - kInset - kRadius), 0.0);
    double qy = std::max(std::abs(y - 0.5) - (0.5 - kInset - kRadius), 0.0);
    if (std::hypot(qx, qy) > kRadius)
        return {0, 0, 0, 0};
    // Both strokes meet at (0.5, 0.74), the foot of the "V", since y grows downwards. Taking the
    // nearer one joins them without a seam.
    double stroke = std::min(segment_distance(x, y, 0.26, 0.28, 0.5, 0.74),
                             segment_distance(x, y, 0.74, 0.28, 0.5, 0.74));
    // 0.075 is half the stroke's width.
    if (stroke < 0.075)
        return {0.96, 0.77, 0.26, 1};
    // Background: deep violet, lighter at the top.
    return {0.17 - 0.09 * y, 0.11 - 0.06 * y, 0.32 - 0.17 * y, 1};
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    auto bad = [&] { return failf("invalid semantic version \"{}\"", text); };
    SemanticVersion v;
    std::string_view core = text;
    // The build part is cut off first because it may contain hyphens: in "1.2.3+a-b" a search for
    // "-" would otherwise split inside it.
    if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build, false))
            return bad();
        core = core.substr(0, plus);
    }
    // Only the first hyphen separates, so "1.2.3-a-b" has the pre-release "a-b".
    if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre_release, true))
            return bad();
        core = core.substr(0, dash);
    }
    std::size_t d1 = core.find('.');
    // A missing first dot is passed on as npos, so the one test of d2 covers both dots.
    std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string_view::npos)
        return bad();
    if (!parse_number(core.substr(0, d1), v.major) ||
        !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(core.substr(d2 + 1), v.patch))
        return bad();
    return v;
}

// Builds the text anew on each call and leaves the string kept by content_security_policy
// untouched.
std::string content_security_policy_for(std::string_view central_url) {
    return build_policy(central_url);
}

// The local static is initialised by the first call, and concurrent first callers wait for it. The
// reference stays valid for later use without a copy.
const std::string& content_security_policy() {
    static const std::string policy = build_policy(config::central_base_url());
    return policy;
}

bool link_allowed(std::string_view url) noexcept {
    constexpr std::string_view kPrefixes[] = {"mailto:", "tel:", "http://", "https://"};
    // None of the prefixes begins another, so at most one of them gets past the first test.
    for (std::string_view prefix : kPrefixes) {
        if (!url.starts_with(prefix))
            continue;
        // Requiring two characters beyond the prefix makes both reads below stay in range: "tel:5"
        // is too short, "tel:55" passes.
        std::size_t p = prefix.size();
        // A word character, then anything but a line break (the pattern's ".").
        if (url.size() >= p + 2 && is_word_byte(url[p]) && url[p + 1] != '\n')
            return true;
    }
    return false;
}

// The table is built on the first call and not changed afterwards, so the returned span stays
// valid. A command listed twice yields two equal grants.
std::span<const BuiltinGrant> builtin_grants() {
    static const std::vector<BuiltinGrant> grants = [] {
        std::vector<BuiltinGrant> out;
        out.reserve(std::size(kGrantedCommands));
        for (std::string_view name : kGrantedCommands)
            out.push_back({std::string(name), kAllWindows});
        return out;
    }();
    return grants;
}

bool label_matches(std::string_view pattern, std::string_view label) noexcept {
    // Iterative glob match with backtracking to the last "*".
    std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    // star remembers the last "*" and mark the label position where its run currently ends. For
    // "*ab" against "aab", the first "a" matches but "b" meets "a"; the star then takes one
    // character, and "ab" matches the rest.
    while (l < label.size()) {
        // This test comes before the literal comparison so that a "*" in the pattern stays a
        // wildcard even when the label has "*" at that place.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // Widening only the latest star is enough: earlier ones stopped at their shortest fit,
            // which leaves the most label for what follows.
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "console-*" accepts the label "console-".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool plugin_command_allowed(std::string_view window_label, std::string_view command) {
    for (const BuiltinGrant& grant : builtin_grants()) {
        // The search goes on after a grant whose windows do not match, because another grant of
        // the same command may cover the window.
        if (grant.command != command)
            continue;
        for (std::string_view pattern : grant.windows)
            if (label_matches(pattern, window_label))
                return true;
    }
    return false;
}

std::string opener_refusal(std::string_view url, std::string_view with_program) {
    // The leading space belongs to the optional part, so the text has no trailing space when no
    // program is named.
    std::string with = with_program.empty() ? std::string() : fmt::format(" with {}", with_program);
    return fmt::format("Not allowed to open url {}{}", url, with);
}

platform::WindowIcon draw_window_icon() {
    platform::WindowIcon icon;
    // The size comes from WindowIcon's own initial values, as nothing here sets it. Each pixel
    // takes four bytes.
    icon.rgba.resize(static_cast<std::size_t>(icon.width * icon.height * 4));
    // Each pixel averages 4 x 4 = 16 samples, which smooths the emblem's edges.
    constexpr int kSamples = 4;
    for (int y = 0; y < icon.height; ++y) {
        for (int x = 0; x < icon.width; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Adding 0.5 puts samples at the centres of their cells, at 0.125, 0.375,
                    // 0.625 and 0.875 of a pixel. Dividing by the icon's size gives the unit
                    // coordinates emblem_at expects.
                    Rgba c = emblem_at((x + (sx + 0.5) / kSamples) / icon.width,
                                       (y + (sy + 0.5) / kSamples) / icon.height);
                    // Weighting by alpha keeps the black of transparent samples from darkening the
                    // edge colours.
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            // Pixels are stored row by row from the top, in the order red, green, blue, alpha.
            std::size_t i = static_cast<std::size_t>((y * icon.width + x) * 4);
            auto channel = [&](double v) {
                return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            };
            // Colours are averaged over the covered samples; alpha is the coverage.
            icon.rgba[i + 0] = a > 0 ? channel(r / a) : 0;
            // The test avoids dividing by zero where no sample was covered.
            icon.rgba[i + 1] = a > 0 ? channel(g / a) : 0;
            icon.rgba[i + 2] = a > 0 ? channel(b / a) : 0;
            // Samples are either fully covered or empty, so a counts the covered ones: 4 of 16
            // gives 0.25, which rounds to 64.
            icon.rgba[i + 3] = channel(a / (kSamples * kSamples));
        }
    }
    return icon;
}

// The context keeps only the address of files, so the table must outlive the context and its
// copies.
Result<AppContext> build_app_context(const platform::FileTable& files) {
    auto version = parse_semantic_version(kAppVersion);
    if (!version)
        return fail(std::move(version.error()));

    AppContext ctx;
    ctx.package = PackageInfo{
        .product_name = std::string(kProductName),
        .version = std::string(kAppVersion),
        .identifier = std::string(kAppIdentifier),
        .authors = {"VTX"},
        .description = "Launcher de jogo privado da rede Vantorix",
        .library_name = "vantorix",
    };
    ctx.version = std::move(*version);
    ctx.frontend_dir = "frontend";

    // The label must match a pattern in kAllWindows, or this window's pages lose every built-in
    // command. main_webview is left at its defaults.
    ctx.main_window.label = "main";
    ctx.main_window.page = "index.html";
    ctx.main_window.title = std::string(kProductName);
    ctx.main_window.width = 380;
    ctx.main_window.height = 420;
    ctx.main_window.min_width = 360;
    ctx.main_window.min_height = 300;
    // Without a system frame, the granted window commands are what let the pages drag, minimise
    // and close the window.
    ctx.main_window.decorations = false;
    ctx.main_window.resizable = true;
    ctx.main_window.maximizable = true;
    ctx.main_window.center = true;
    ctx.main_window.visible = true;
    // The page opens on the start-up gate, whose card surface fills the window.
    ctx.main_window.background = 0x181D26;

    // If nothing asked for the policy earlier, this call fixes it for the whole process, so the
    // central address must be settled before this point.
    ctx.content_security_policy = content_security_policy();
    ctx.shell_open = true;
    ctx.icon = draw_window_icon();
    // Only the names are stored; no icon is opened here.
    ctx.package_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};
    ctx.files = &files;
    return ctx;
}

Result<AppContext> build_app_context() {
    return build_app_context(embedded_files());
}

}  // namespace vtx::front
