/*
 * Checks the front end's start-up data and its gatekeeping functions by comparing exact results.
 * One test builds the whole context, which can fail, and reads its fields only after that has
 * succeeded. The others call free functions with literal input, so they share no state and can run
 * in any order. Most walk a table of cases and print the input on failure. The context test also
 * ties the parts together: its policy and file table must be the ones that the standalone
 * functions return.
 */
#include "front/app_context.hpp"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "front/embedded_files.hpp"

namespace vtx::front {
namespace {

// The policy up to the central address in force: the fixed directives and the fixed connect-src
// hosts, the production central and the two development addresses among them.
constexpr std::string_view kFixedPolicy =
    "default-src 'self' vtx: vtx-asset:; "
    "script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; "
    "img-src 'self' data: blob: https: https://central.vantorix.com.br http://127.0.0.1:8200 "
    "http://localhost:8200 vtx: vtx-asset:; "
    "media-src 'self' data: blob: https: https://central.vantorix.com.br http://127.0.0.1:8200 "
    "http://localhost:8200 vtx-asset: vtx:; "
    "connect-src 'self' vtx: https://discord.com https://cdn.discordapp.com https://api.github.com "
    "https://piston-meta.mojang.com https://launchermeta.mojang.com https://libraries.minecraft.net "
    "https://resources.download.minecraft.net https://meta.fabricmc.net https://api.papermc.io "
    "https://github.com https://raw.githubusercontent.com https://objects.githubusercontent.com "
    "https://api.vantorix.com.br https://central.vantorix.com.br http://127.0.0.1:8200 "
    "http://localhost:8200";

TEST(AppContext, PolicyNamesTheCentralAddressInForce) {
    struct Case {
        std::string_view central;
        std::string_view added;  // what follows the fixed policy
    };
    const Case cases[] = {
        // Production: its https origin is fixed already; only the WebSocket form is added.
        {"https://central.vantorix.com.br", " wss://central.vantorix.com.br"},
        {"https://staging.example.com:8443/launcher/api",
         " https://staging.example.com:8443 wss://staging.example.com:8443"},
        {"http://127.0.0.1:41234", " http://127.0.0.1:41234 ws://127.0.0.1:41234"},
        {"HTTP://LocalHost:9000?x=1", " http://localhost:9000 ws://localhost:9000"},
        {"http://127.0.0.1:8200", " ws://127.0.0.1:8200"},
        // Nothing a source could name: the fixed policy alone, and nothing of the address in it.
        {"https://central.example.com; script-src *", ""},
        {"https://user@central.example.com", ""},
        {"http://[::1]:8200", ""},
        {"https://central.example.com:/api", ""},
        {"https://:443", ""},
        {"ftp://central.example.com", ""},
        {"", ""},
    };
    // The whole string is compared, so the order of directives and hosts counts. Appending works
    // because connect-src is the last directive and the fixed text ends without a semicolon; a
    // directive added after it would have to change this expectation too.
    for (const Case& c : cases)
        EXPECT_EQ(content_security_policy_for(c.central), std::string(kFixedPolicy) + std::string(c.added))
            << c.central;
}

TEST(AppContext, BuildsIdentityWindowAndIcon) {
    auto ctx = build_app_context();
    ASSERT_TRUE(ctx) << ctx.error().render();
    EXPECT_EQ(ctx->package.product_name, "Vantorix");
    EXPECT_EQ(ctx->package.version, "2.0.11");
    EXPECT_EQ(ctx->package.identifier, "com.vantorix.app");
    // The two empty strings are the pre-release and build parts, which a plain three-number
    // version leaves empty.
    EXPECT_EQ(ctx->version, (SemanticVersion{2, 0, 11, "", ""}));
    EXPECT_EQ(ctx->content_security_policy, content_security_policy());
    EXPECT_TRUE(ctx->shell_open);
    // This compares addresses: the context must point at the one built-in table, not at a copy
    // with equal contents.
    EXPECT_EQ(ctx->files, &embedded_files());

    const platform::WindowConfig& w = ctx->main_window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Vantorix");
    EXPECT_EQ(w.width, 380);
    EXPECT_EQ(w.height, 420);
    EXPECT_EQ(w.min_width, 360);
    EXPECT_EQ(w.min_height, 300);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.resizable && w.maximizable && w.center && w.visible);
    EXPECT_FALSE(ctx->main_webview.zoom_hotkeys);
    EXPECT_FALSE(ctx->main_webview.incognito);
    EXPECT_FALSE(ctx->main_webview.media_needs_gesture);

    // The sizes are asserted, not just expected, because the alpha checks below index into the
    // pixel data. Four bytes for each of 32 * 32 pixels gives 4096.
    ASSERT_EQ(ctx->icon.width, 32);
    ASSERT_EQ(ctx->icon.height, 32);
    ASSERT_EQ(ctx->icon.rgba.size(), 4096u);
    EXPECT_EQ(ctx->icon.rgba[3], 0);                         // a rounded corner is transparent
    // Row 16, column 16 is pixel 528, so its alpha is byte 528 * 4 + 3 = 2115.
    EXPECT_EQ(ctx->icon.rgba[(16 * 32 + 16) * 4 + 3], 255);  // the middle is opaque
}

TEST(AppContext, SemanticVersions) {
    EXPECT_EQ(parse_semantic_version("1.2.3-beta.1+build.5").value(),
              (SemanticVersion{1, 2, 3, "beta.1", "build.5"}));
    // Leading zeros are kept in the build part, while the same zeros are refused in a core number
    // ("02.0.11") or in a numeric pre-release part ("2.0.11-01").
    EXPECT_EQ(parse_semantic_version("10.20.30+001").value(), (SemanticVersion{10, 20, 30, "", "001"}));
    // Besides wrong part counts and empty parts, the last entry has a major number too large for
    // 64 bits, which must fail and not wrap round.
    for (std::string_view bad : {"", "2.0", "2.0.11.1", "02.0.11", "2.0.x", "2.0.11-", "2.0.11-01", "2.0.11+",
                                 "2..11", "v2.0.11", "2.0.11-a..b", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

TEST(AppContext, LinkPattern) {
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://vantorix.com.br/loja", true},
        {"http://ab", true},
        {"http://a", false},  // one word character and nothing after it
        {"https://", false},
        {"https://-x.com", false},
        {"https://_x", true},
        {"mailto:suporte@vantorix.com.br", true},
        {"tel:1", false},
        {"tel:12", true},
        {"tel:+5511999999999", false},
        {"HTTPS://VANTORIX.COM.BR", false},  // the pattern is case-sensitive
        {"ftp://files.example.com", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {" https://x.com", false},
        {"https://a\nb", false},
        {"https://ab\n", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(link_allowed(c.url), c.allowed) << c.url;
}

TEST(AppContext, BuiltinCommandPermissions) {
    struct Case {
        std::string_view label, command;
        bool allowed;
    };
    // Label and command must both match. Labels are compared whole and with case, except for the
    // console pattern, which needs its hyphen: "console-" passes and "console" does not.
    const Case cases[] = {
        {"main", "plugin:window|start_dragging", true},
        {"main", "plugin:window|internal_toggle_maximize", true},
        {"main", "plugin:event|listen", true},
        {"main", "plugin:shell|open", true},
        {"main", "plugin:opener|open_url", true},
        {"console-survival", "plugin:event|emit_to", true},
        {"console-", "plugin:event|listen", true},  // "*" also matches no characters
        {"console", "plugin:event|listen", false},
        {"config-editor-window", "plugin:window|set_title", true},
        {"news-body-editor-window", "plugin:window|is_maximized", true},
        {"settings", "plugin:event|listen", false},
        {"main2", "plugin:event|listen", false},
        {"Main", "plugin:event|listen", false},
        {"xconsole-a", "plugin:event|listen", false},
        // Names outside the table are refused everywhere.
        {"main", "plugin:window|set_position", false},
        {"main", "plugin:window|create", false},
        {"main", "plugin:fs|read_file", false},
        {"main", "window|start_dragging", false},
        {"main", "start_dragging", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plugin_command_allowed(c.label, c.command), c.allowed) << c.label << " " << c.command;

    // Distinct command names are counted apart from the records because a command may be granted
    // more than once: 112 records hold 106 names. Adding a grant changes the first count, and the
    // second only if the name is new.
    std::set<std::string> names;
    for (const BuiltinGrant& g : builtin_grants()) {
        names.insert(g.command);
        // Asserted first so that the four indexed reads below stay in range. The order of the
        // labels is checked as well.
        ASSERT_EQ(g.windows.size(), 4u) << g.command;
        EXPECT_EQ(g.windows[0], "config-editor-window");
        EXPECT_EQ(g.windows[1], "console-*");
        EXPECT_EQ(g.windows[2], "main");
        EXPECT_EQ(g.windows[3], "news-body-editor-window");
    }
    EXPECT_EQ(builtin_grants().size(), 112u);
    EXPECT_EQ(names.size(), 106u);
}

TEST(AppContext, LabelGlobs) {
    EXPECT_TRUE(label_matches("*", ""));
    EXPECT_TRUE(label_matches("a*b*c", "aXXbYYc"));
    // The star has to take "ba" and run past the first b. A matcher that settled for the first b
    // would have "ab" left over and fail.
    EXPECT_TRUE(label_matches("a*b", "abab"));
    EXPECT_FALSE(label_matches("a*b", "abac"));
    // An empty pattern does not act as a wildcard.
    EXPECT_FALSE(label_matches("", "a"));
}

TEST(AppContext, OpenerRefusesWithItsText) {
    // The program name is an optional second argument; without it the text ends after the address.
    EXPECT_EQ(opener_refusal("https://x.com"), "Not allowed to open url https://x.com");
    EXPECT_EQ(opener_refusal("https://x.com", "firefox"),
              "Not allowed to open url https://x.com with firefox");
}

}  // namespace
}  // namespace vtx::front
