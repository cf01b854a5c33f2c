/*
 * Turns catalogue text into the view the pages show, and checks the helpers around it.
 * build_manifest_view parses the text, joins news and changelog into one list ordered by
 * news_date_key, and puts in fallback_packs when no pack is offered. The address side is separate:
 * resolve_manifest_url picks where the catalogue comes from, and add_cache_buster makes an address
 * differ from one call to the next. Settings and the environment are inputs only to the address
 * choice, which is why that test sets up its own home and variable.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "packs/cache_buster.hpp"
#include "packs/manifest_fetch.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

// A date is trimmed and must have dashes as its fifth and eighth characters; its first ten bytes
// are then the key. For "20é4-05-01" the é takes two bytes, so ten bytes end one digit early, at
// "20é4-05-0". Anything else gets "0000-00-00", which sorts before real dates and so lands last
// when the newest come first.
TEST(NewsDateKey, FirstTenBytesOfAnIsoDateElseUndated) {
    struct Case {
        std::string_view date, key;
    } cases[] = {
        {"2024-05-01", "2024-05-01"}, {"  2024-05-01T23:59:00Z ", "2024-05-01"},
        {"2024-5-01", "0000-00-00"},                                             // one-digit month
        {"01/05/2024", "0000-00-00"},                                            // day first
        {"2024-05-1", "0000-00-00"},                                             // too short
        {"", "0000-00-00"},           {"\u00a02024-12-31\u2003", "2024-12-31"},  // Unicode blanks are trimmed
        {"20é4-05-01", "20é4-05-0"},  // the dashes are counted in characters
    };
    for (const auto& c : cases)
        EXPECT_EQ(packs::news_date_key(c.date), c.key) << c.date;
    // A date whose first ten bytes end inside a character gives some key without failing.
    EXPECT_EQ(packs::news_date_key("2024-05-0é").size(), 10u);
}

// News entries are placed before changelog entries, then sorted by key in a way that keeps ties in
// place. "day" and "same-day-later" share the key 2024-05-01, so the time of day is ignored and
// the news entry stays first. "slash" looks like a 2024 date but counts as undated, and it follows
// "undated" as in the document.
TEST(BuildManifestView, NewsThenChangelogNewestFirstStable) {
    auto view = packs::build_manifest_view(R"({
        "packs": [{"id": "p", "name": "P", "version": "1"}],
        "news": [{"id": "undated", "date": ""}, {"id": "day", "date": "2024-05-01"},
                 {"id": "old", "date": "2023-01-01"}, {"id": "slash", "date": "02/06/2024"}],
        "changelog": [{"id": "same-day-later", "date": "2024-05-01T22:00:00Z"},
                      {"id": "newest", "date": "2024-06-01"}],
        "servers": [{"id": "s"}],
        "news_type_colors": {"maintenance": "#ef4444"}
    })");
    ASSERT_TRUE(view) << view.error().render();
    std::vector<std::string> order;
    for (const auto& n : view->news)
        order.push_back(n.id);
    EXPECT_EQ(order,
              (std::vector<std::string>{"newest", "day", "same-day-later", "old", "undated", "slash"}));
    EXPECT_EQ(view->news_type_colors.at("maintenance"), "#ef4444");
}

// An empty pack list is replaced by the fallback and the news is kept. A document that fails to
// parse gives its error instead: the fallback does not hide a broken catalogue.
TEST(BuildManifestView, WithoutPacksOffersTheFallbackWithTheNews) {
    auto view = packs::build_manifest_view(R"({"packs": [], "news": [{"id": "n"}]})");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->packs, packs::fallback_packs());
    ASSERT_EQ(view->news.size(), 1u);

    auto broken = packs::build_manifest_view(R"({"packs": [{"id": "p"}]})");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().render().starts_with("modpack.json parse error: "));
}

// The view has three members. Servers, version and url are read from the document but not written,
// and there is no changelog member because its entries are merged into the news. Members the
// records left out appear with their defaults.
TEST(BuildManifestView, WritesTheMembersInTheirOrder) {
    auto view = packs::build_manifest_view(R"({"packs": [{"id": "p", "name": "P", "version": "1"}],
        "news": [{"id": "n", "image": "https://x/i.png", "changes": ["ADDED: a"]}],
        "servers": [{"id": "s"}], "version": "9", "url": "u"})");
    ASSERT_TRUE(view);
    EXPECT_EQ(json::to_compact(json::to_value(*view)),
              R"({"packs":[{"id":"p","name":"P","version":"1","url":"","changelog":"","icon":"technic",)"
              R"("instance_id":"","index_url":null,"server_id":""}],)"
              R"("news":[{"id":"n","version":"","title":"","summary":"","body":"","date":"",)"
              R"("kind":"announcement","image":"https://x/i.png","changes":["ADDED: a"]}],)"
              R"("news_type_colors":{}})");
}

// The whole record is pinned as JSON, so a change to any of its members has to be made here as
// well. The index address comes from the constant and is not repeated.
TEST(FallbackPacks, TheMainPack) {
    const auto fallback = packs::fallback_packs();
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(json::to_compact(json::to_value(fallback[0])),
              std::string(R"({"id":"gravemire","name":"Gravemire Ascent","version":"2.0.0","url":"",)"
                          R"("changelog":"Modpack principal da rede VTX — Gravemire Ascent 1.7.10 v2.0.0.",)"
                          R"("icon":"technic","instance_id":"Gravemire Ascent","index_url":")") +
                  std::string(packs::kFallbackIndexUrl) + R"(","server_id":""})");
}

TEST(ResolveManifestUrl, SettingOrTheCentralCatalogue) {
    test::TempHome home;
    struct Case {
        std::string central, setting, expected;
    } cases[] = {
        {"http://127.0.0.1:9", "", "http://127.0.0.1:9/api/launcher/manifest"},
        {"http://127.0.0.1:9///", " \t ", "http://127.0.0.1:9/api/launcher/manifest"},
        {"http://127.0.0.1:9", std::string(packs::kRetiredManifestUrl),
         "http://127.0.0.1:9/api/launcher/manifest"},
        {"http://127.0.0.1:9", "  https://cdn.example/c.json \n", "https://cdn.example/c.json"},
    };
    for (const Case& c : cases) {
        // The variable must be set before the call and stay in scope through it, since
        // resolve_manifest_url takes only the settings and finds the central address itself.
        test::EnvVar central("VTX_CENTRAL_URL", c.central);
        config::Settings settings;
        settings.manifest_url = c.setting;
        EXPECT_EQ(packs::resolve_manifest_url(settings), c.expected) << c.setting;
    }
}

TEST(AddCacheBuster, AppendsARandomU64AfterTheQuery) {
    // Gives nothing when there is no query at all, which is kept apart from a query without the
    // parameter only by the prefix check on the whole address.
    const auto value_of = [](const std::string& url) {
        const std::size_t q = url.find('?');
        return q == std::string::npos ? std::nullopt : text::query_param(url.substr(q + 1), "vtxr");
    };
    const std::string plain = packs::add_cache_buster("https://h.example/api/launcher/manifest");
    ASSERT_TRUE(plain.starts_with("https://h.example/api/launcher/manifest?vtxr=")) << plain;
    const auto value = value_of(plain);
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->empty());
    EXPECT_TRUE(std::ranges::all_of(*value, [](char c) { return c >= '0' && c <= '9'; })) << *value;
    // std::stoull throws when the number does not fit its type, so this bounds the size. The digit
    // check above is still needed, because stoull would also accept a sign or stop at trailing
    // text.
    EXPECT_NO_THROW((void)std::stoull(*value));

    // An address that has a query gets "&" instead of "?", and its escapes stay as written. The
    // parameter goes before the fragment, because anything after "#" is not part of the query.
    const std::string with_query = packs::add_cache_buster("http://127.0.0.1:8/i.json?a=1&b=x%20y#frag");
    EXPECT_TRUE(with_query.starts_with("http://127.0.0.1:8/i.json?a=1&b=x%20y&vtxr=")) << with_query;
    EXPECT_TRUE(with_query.ends_with("#frag")) << with_query;
    EXPECT_NE(packs::add_cache_buster("http://h/"), packs::add_cache_buster("http://h/"));

    // An address that cannot be parsed comes back unchanged. The function has no error result, so
    // a bad address is left to whoever uses it next.
    for (const char* unparsable : {"", "not a url", "/relative/path", "http://exa mple/"})
        EXPECT_EQ(packs::add_cache_buster(unparsable), unparsable);
}

}  // namespace
}  // namespace vtx
