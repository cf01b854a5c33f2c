/*
 * Feeds catalogue texts to the reader and checks both what it accepts and how it words a refusal.
 * A text becomes a VTXManifest through parse_manifest; manifest_pack_list then chooses one source
 * of packs and drops ids that cannot be used, and find_manifest_pack looks up a single pack in
 * such a list. The later stages are also given values built in code, so their rules are tested
 * without the reader. The tests share no changing state and can run in any order.
 */
#include "packs/catalogue.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vtx {
namespace {

using packs::ManifestServer;
using packs::parse_manifest;
using packs::VTXManifest;
using packs::VTXNewsItem;
using packs::VTXPackDefinition;

// parse_manifest puts this before the JSON reader's own message. The tests below compare the whole
// text, so a change to either half shows up here.
constexpr std::string_view kPrefix = "modpack.json parse error: ";

// Builds a definition directly, without the reader, so ids that a document might carry can be
// tried against the list and lookup rules. Members not named here keep their defaults.
VTXPackDefinition pack(std::string id, std::string name = "N", std::string instance_id = "") {
    return VTXPackDefinition{
        .id = std::move(id), .name = std::move(name), .version = "1", .instance_id = std::move(instance_id)};
}

TEST(ParseManifest, EmptyObjectHasEveryMemberEmpty) {
    // Blanks and line breaks around the document are allowed. With no packs, modpack, version or
    // url there is nothing to offer, and the pack list is empty without being an error.
    auto manifest = parse_manifest(" {} \n");
    ASSERT_TRUE(manifest) << manifest.error().render();
    EXPECT_EQ(*manifest, VTXManifest{});
    EXPECT_TRUE(packs::manifest_pack_list(*manifest).empty());
}

// Records come in two forms: objects, whose missing members take defaults, and arrays, which fill
// the members by position. The changelog's ["c1", "2.0", "Título"] sets id, version and title and
// leaves the rest at their defaults.
TEST(ParseManifest, ReadsEveryRecordWithItsDefaults) {
    auto manifest = parse_manifest(R"({
        "discord_presence": {"anything": [1, 2]},
        "packs": [{"id": "p", "name": "P", "version": "1.0", "index_url": null, "extra": true}],
        "news": [{"id": "n1"}],
        "changelog": [["c1", "2.0", "Título"]],
        "news_type_colors": {"update": "#fbbf24"},
        "servers": [{"id": "s"}, ["t", "T", "mc.example", 25570, "up", true]]
    })");
    ASSERT_TRUE(manifest) << manifest.error().render();
    // The null index_url reads the same as one left out, and the unknown `extra` is dropped
    // without an error.
    EXPECT_EQ(manifest->packs, (std::vector{VTXPackDefinition{.id = "p", .name = "P", .version = "1.0"}}));
    EXPECT_EQ(manifest->packs[0].icon, "technic");
    EXPECT_EQ(manifest->packs[0].index_url, std::nullopt);
    ASSERT_EQ(manifest->news.size(), 1u);
    EXPECT_EQ(manifest->news[0].kind, "announcement");
    ASSERT_EQ(manifest->changelog.size(), 1u);
    EXPECT_EQ(manifest->changelog[0], (VTXNewsItem{.id = "c1", .version = "2.0", .title = "Título"}));
    EXPECT_EQ(manifest->news_type_colors.at("update"), "#fbbf24");
    ASSERT_EQ(manifest->servers.size(), 2u);
    // A server given by its id alone gets port 25565 and no whitelist. The second server is
    // positional and overrides both.
    EXPECT_EQ(manifest->servers[0], (ManifestServer{.id = "s", .port = 25565, .whitelist = false}));
    EXPECT_EQ(manifest->servers[1], (ManifestServer{"t", "T", "mc.example", 25570, "up", true}));
}

// The changelog is the lenient member: a value of another type counts as an empty list and the
// other members are still read. `news` has no such leniency, and a null there rejects the
// document.
TEST(ParseManifest, ChangelogOtherThanAListIsEmpty) {
    for (const char* value : {"\"texto\"", "{\"id\": \"x\"}", "5", "null", "true"}) {
        auto manifest = parse_manifest(std::string(R"({"news": [{"id": "n"}], "changelog": )") + value + "}");
        ASSERT_TRUE(manifest) << value << ": " << manifest.error().render();
        EXPECT_TRUE(manifest->changelog.empty()) << value;
        EXPECT_EQ(manifest->news.size(), 1u) << value;
    }
}

// Leniency for the changelog ends at its outer type. Once it is a list, a bad element such as 5,
// or one without an id, fails the document like a bad element anywhere else.
TEST(ParseManifest, OneBadMemberRejectsTheWholeDocument) {
    // Some rows sit at the edge of a rule: port 70000 is a whole number out of range, hence
    // "invalid value", while 25565.5 is not a whole number and gives "invalid type". A positional
    // document with one value too many fails as "trailing characters", but a positional pack with
    // too few fails as "invalid length".
    struct Case {
        const char* text;
        const char* reason;  // part of the reader's message
    } cases[] = {
        {R"({"changelog": [5]})", "invalid type"},
        {R"({"changelog": [{"title": "sem id"}]})", "missing field `id`"},
        {R"({"changelog": [{"id": "a"})", ""},  // malformed JSON inside the lenient member
        {R"({"news": null})", "invalid type"},
        {R"({"news": {"id": "n"}})", "invalid type"},
        {R"({"packs": [{"id": "p", "name": "P"}]})", "missing field `version`"},
        {R"({"packs": [{"id": "p", "name": "P", "version": "1", "url": null}]})", "invalid type"},
        {R"({"packs": [["p", "P"]]})", "invalid length"},
        {R"({"packs": [{"id": "p", "id": "q", "name": "P", "version": "1"}]})", "duplicate field `id`"},
        {R"({"modpack": 3})", "invalid type"},
        {R"({"version": 1})", "invalid type"},
        {R"({"news_type_colors": {"update": 1}})", "invalid type"},
        {R"({"news_type_colors": null})", "invalid type"},
        {R"({"servers": [{"id": "s", "port": 70000}]})", "invalid value"},
        {R"({"servers": [{"id": "s", "port": -1}]})", "invalid value"},
        {R"({"servers": [{"id": "s", "port": 25565.5}]})", "invalid type"},
        {R"({"servers": [{"id": "s", "whitelist": "sim"}]})", "invalid type"},
        {R"({"servers": [{"name": "sem id"}]})", "missing field `id`"},
        {R"({} x)", "trailing characters"},
        {R"({"news": [], "news": []})", "duplicate field `news`"},
        {R"("texto")", "invalid type: string \"texto\", expected struct VTXManifest"},
        {R"([[], [], [], null, null, null, null, {}, [], 1])", "trailing characters"},
        {R"({"news": [{"id": 5}], "packs": [)", "EOF while parsing a list"},  // the syntax comes first
    };
    for (const Case& c : cases) {
        auto manifest = parse_manifest(c.text);
        ASSERT_FALSE(manifest) << c.text;
        const std::string message = manifest.error().render();
        EXPECT_TRUE(message.starts_with(kPrefix)) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.text << " → " << message;
        // The same message and place as the reader that builds the whole tree first.
        auto tree = json::read<VTXManifest>(c.text);
        // parse_manifest reads member by member, and this second reader serves as the reference.
        // Both must refuse the text with an identical message, including the place it names.
        ASSERT_FALSE(tree) << c.text;
        EXPECT_EQ(message, std::string(kPrefix) + tree.error().render());
    }
}

// The document is read member by member, the lists element by element, within bounds on what it
// holds: the skipped members cost nothing, and what the records keep stays near the text's size.
TEST(ParseManifest, ReadsWithinItsBounds) {
    // Builds a document with `count` copies of one news entry, so a test can land exactly on a
    // bound or one past it.
    const auto news = [](std::size_t count, std::string_view entry = R"({"id":"n"})") {
        std::string text = R"({"news":[)";
        for (std::size_t i = 0; i < count; ++i)
            text += (i == 0 ? "" : ",") + std::string(entry);
        return text + "]}";
    };
    // The bound is inclusive: 5000 entries are read whole, and the case with 5001 below is
    // refused.
    auto full = parse_manifest(news(packs::kMaxManifestNews));
    ASSERT_TRUE(full) << full.error().render();
    EXPECT_EQ(full->news.size(), packs::kMaxManifestNews);

    // The positional form, and members the records do not name, however deep.
    auto positional = parse_manifest(R"([[{"id": "p", "name": "P", "version": "1"}], [["n"]], "texto"])");
    // The outer document may be positional too. Places missing at the end are not an error, unlike
    // in a positional pack.
    ASSERT_TRUE(positional) << positional.error().render();
    EXPECT_EQ(positional->packs.size(), 1u);
    EXPECT_EQ(positional->news, (std::vector{VTXNewsItem{.id = "n"}}));
    auto skipped = parse_manifest(R"({"extra": {"a": [[[{"b": null}]]]}, "discord_presence": [1, {"x": 2}],
                                      "news": [{"id": "n", "outro": [[{}]]}]})");
    ASSERT_TRUE(skipped) << skipped.error().render();
    EXPECT_EQ(skipped->news.size(), 1u);

    // Builds one news entry whose `changes` holds `count` strings. The strings are not the entry's
    // only values, as it also has an id.
    const auto with_changes = [](std::size_t count) {
        std::string entry = R"({"id":"n","changes":[)";
        for (std::size_t i = 0; i < count; ++i)
            entry += i == 0 ? R"("")" : R"(,"")";
        return entry + "]}";
    };
    // The counts put the strings alone exactly on the bound, so the other values tip it over. One
    // entry gets 4096 strings plus its id; in the document case 200000 / 5000 gives 40 strings per
    // entry, far below 4096 each, yet 5000 * 40 already makes 200000 before the ids. The last text
    // holds a string as long as the byte limit, and its surrounding JSON exceeds it.
    struct Case {
        std::string text;
        std::string reason;
    } cases[] = {
        {news(packs::kMaxManifestNews + 1), "more than 5000 elements in `news`"},
        {news(1, with_changes(packs::kMaxManifestEntryValues)),
         "more than 4096 values in one member or element"},
        // Each entry within its own bound, all of them past the document's.
        {news(packs::kMaxManifestNews, with_changes(packs::kMaxManifestValues / packs::kMaxManifestNews)),
         "more than 200000 values in the document"},
        {R"({"legacy_changelog":")" + std::string(packs::kMaxManifestBytes, 'x') + R"("})",
         "larger than the limit"},
    };
    for (const Case& c : cases) {
        auto manifest = parse_manifest(c.text);
        ASSERT_FALSE(manifest) << c.reason;
        EXPECT_TRUE(manifest.error().render().starts_with(kPrefix)) << manifest.error().render();
        EXPECT_NE(manifest.error().render().find(c.reason), std::string::npos) << manifest.error().render();
    }
}

TEST(ParseManifest, ErrorNamesThePlace) {
    // The pack lacks its version and sits on the second line of the text. Only the line is
    // checked, not the column.
    auto manifest = parse_manifest("{\n  \"packs\": [{\"id\": \"p\", \"name\": \"P\"}]\n}");
    ASSERT_FALSE(manifest);
    EXPECT_NE(manifest.error().render().find("line 2"), std::string::npos) << manifest.error().render();
}

TEST(ManifestPackList, PacksThenModpackThenLegacy) {
    // The check inside is EXPECT and not ASSERT, because ASSERT returns without a value and this
    // lambda returns a list. The `if` then keeps a failed parse from being dereferenced.
    const auto ids = [](std::string_view text) {
        std::vector<std::string> out;
        auto manifest = parse_manifest(text);
        EXPECT_TRUE(manifest) << text;
        if (manifest) {
            for (const VTXPackDefinition& p : packs::manifest_pack_list(*manifest))
                out.push_back(p.id);
        }
        return out;
    };
    using Ids = std::vector<std::string>;
    // A member without the outer braces, so it can be spliced into several documents.
    const std::string modpack = R"("modpack": {"id": "m", "name": "M", "version": "1"})";
    // All three sources are present and the list wins alone; the others are not appended to it.
    // With an empty list the modpack is next, and it still goes before version and url.
    EXPECT_EQ(
        ids(R"({"packs": [{"id": "a", "name": "A", "version": "1"}, {"id": "b", "name": "B", "version": "1"}], )" +
            modpack + R"(, "version": "1", "url": "u"})"),
        (Ids{"a", "b"}));
    EXPECT_EQ(ids("{\"packs\": [], " + modpack + R"(, "version": "1", "url": "u"})"), Ids{"m"});
    // The legacy pack needs both version and url. Either one alone offers nothing.
    EXPECT_EQ(ids(R"({"version": "1"})"), Ids{});
    EXPECT_EQ(ids(R"({"url": "u"})"), Ids{});

    // The legacy pack has a fixed id and name, and takes its version and url from the top of the
    // document.
    auto legacy = parse_manifest(R"({"version": "3.1", "url": ""})");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(
        packs::manifest_pack_list(*legacy),
        (std::vector{VTXPackDefinition{.id = "legacy", .name = "Modpack", .version = "3.1", .url = ""}}));
    legacy = parse_manifest(R"({"version": "3.1", "url": "https://x/p.zip", "legacy_changelog": "Notas"})");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(packs::manifest_pack_list(*legacy)[0].changelog, "Notas");
}

TEST(ManifestPackList, LeavesOutIdsThatAreNotPlainFolderNames) {
    VTXManifest manifest;
    // The ids left out have a path separator, a parent step, a drive-like colon or a leading
    // blank. The good ones at both ends show that a bad id removes just its own pack and that the
    // order is kept.
    for (const char* id : {"ok", "..", "../fora", "a/b", "a\\b", "", " espaço", "C:x", "ok2"})
        manifest.packs.push_back(pack(id));
    std::vector<std::string> kept;
    for (const VTXPackDefinition& p : packs::manifest_pack_list(manifest))
        kept.push_back(p.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"ok", "ok2"}));

    // The source is chosen before the ids are filtered. The list holds one pack, so it is the
    // source, and dropping "../x" leaves nothing.
    manifest.packs = {pack("../x")};
    manifest.modpack = pack("m");  // the packs list is not empty, so the modpack is not a fallback
    EXPECT_TRUE(packs::manifest_pack_list(manifest).empty());
}

TEST(FindManifestPack, IdThenInstanceIdThenUniqueName) {
    // Two packs named "Shared" make that name ambiguous, and "Old Beta" is both the id of one pack
    // and the blank-padded instance_id of another.
    const std::vector<VTXPackDefinition> list = {
        pack("alpha", "Alpha"),      pack("beta", "Shared", "  Old Beta\t"), pack("gamma", "Shared"),
        pack("Old Beta", "Delta"),  // an exact id wins over another pack's instance_id
        pack("eps", "Único", "   "),
    };
    // The steps run in order and the first hit ends the search: id "gamma" with name "Alpha" gives
    // gamma, and the name is never used. A name counts only when a single pack has it, so "Shared"
    // finds nothing rather than the first of the two.
    struct Case {
        std::string id, name;
        std::optional<std::string> found;
    } cases[] = {
        {"alpha", "", "alpha"},      {"Old Beta", "", "Old Beta"},
        {"gamma", "Alpha", "gamma"}, {" alpha", "", std::nullopt},   // the id itself is not trimmed
        {"x", "Alpha", "alpha"},     {"x", "Shared", std::nullopt},  // two packs share the name
        {"x", "Único", "eps"},       {"x", "", std::nullopt},
        {"", "", std::nullopt},  // a blank instance_id never matches
    };
    for (const Case& c : cases) {
        auto found = packs::find_manifest_pack(list, c.id, c.name);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.found) << c.id << " / " << c.name;
    }
    // In the table "Old Beta" is caught by the id step, so a match by instance_id is shown here
    // alone, with " legado " trimmed before comparing. The list is a temporary that is gone by the
    // next line, so the result must hold its own pack.
    auto by_instance = packs::find_manifest_pack({pack("beta", "B", " legado ")}, "legado", "");
    ASSERT_TRUE(by_instance);
    EXPECT_EQ(by_instance->id, "beta");
}

}  // namespace
}  // namespace vtx
