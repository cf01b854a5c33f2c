// The version JSON and asset index readers: the two forms of an argument (with the vendor's
// single-string values and arch-only os conditions), the strict record rules and their texts.
#include "game/version_meta.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vtx::game {
namespace {

// Gives a marker instead of an empty string when the document parses, so a failed search in a test
// shows that the document was accepted.
std::string error_of(std::string_view doc) {
    auto meta = parse_client_meta(doc);
    return meta ? std::string("(parsed)") : meta.error().render();
}

// No member of the top level is required, so an empty object is a valid document.
TEST(ClientMeta, EmptyObjectHasEverythingEmptyOrAbsent) {
    auto meta = parse_client_meta("{}");
    ASSERT_TRUE(meta) << meta.error().render();
    EXPECT_EQ(*meta, ClientMeta{});
    // The comparison above would still hold if a default in ClientMeta itself stopped being empty;
    // this line checks the optional members one by one.
    EXPECT_FALSE(meta->asset_index || meta->arguments || meta->downloads || meta->logging ||
                 meta->java_version || meta->minecraft_arguments);
}

// An argument is either a plain string or an object with rules, and the object's value is either
// one string or a list. Unknown members are skipped at the top level, nested content included, and
// inside an argument (`extra`). An optional member given as null reads as absent.
TEST(ClientMeta, ReadsBothArgumentForms) {
    const std::string doc = R"({
      "id": "1.20.1", "mainClass": "M", "unknownTopLevel": {"deep": [1, {"x": null}]},
      "arguments": {
        "game": ["--username", "${auth_player_name}",
                 {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
                 {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
                  "value": ["--width", "${resolution_width}"], "extra": 1}],
        "jvm": [{"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "-Xss1M"},
                {"rules": [{"action": "allow", "os": {"name": "windows", "version": "^10\\."}}],
                 "value": ["-Dos.name=Windows 10"]}]
      },
      "minecraftArguments": null, "assetIndex": null, "javaVersion": {"component": "c", "majorVersion": 4294967295}
    })";
    auto meta = parse_client_meta(doc);
    ASSERT_TRUE(meta) << meta.error().render();
    ASSERT_TRUE(meta->arguments);
    const auto& game = meta->arguments->game;
    // The size is asserted first because the lines below index the list directly.
    ASSERT_EQ(game.size(), 4u);
    EXPECT_EQ(*game[1].plain(), "${auth_player_name}");
    ASSERT_NE(game[2].conditional(), nullptr);
    // A single string becomes a list of one, so code that uses a conditional argument meets one
    // shape only.
    EXPECT_EQ(game[2].conditional()->value, std::vector<std::string>{"--demo"});
    EXPECT_EQ(game[2].conditional()->rules[0].features->at("is_demo_user"), true);
    EXPECT_EQ(game[3].conditional()->value.size(), 2u);
    const auto& jvm = meta->arguments->jvm;
    ASSERT_EQ(jvm.size(), 2u);
    // This rule names an architecture and no system. The name must stay absent, not empty, or the
    // rule could not be told from one that asks for a system with an empty name.
    const OsRule& arch_only = *jvm[0].conditional()->rules[0].os;
    EXPECT_FALSE(arch_only.name);
    EXPECT_EQ(arch_only.arch, "x86");
    // The JSON text holds two backslashes, which decode to one; the C++ literal here also stands
    // for one, so the pattern arrives as a usable regular expression.
    EXPECT_EQ(jvm[1].conditional()->rules[0].os->version, "^10\\.");
    EXPECT_FALSE(meta->minecraft_arguments);
    EXPECT_FALSE(meta->asset_index);
    // 4294967295 is the largest value of 32 unsigned bits. The refused documents below include the
    // next number, 4294967296.
    EXPECT_EQ(meta->java_version->major_version, 4294967295u);
}

// A bad number is told in two ways: -1 for a size and 4294967296 for `majorVersion` are integers
// out of range and give "invalid value", while 1.5 and "1" are not integers at all and give
// "invalid type".
TEST(ClientMeta, RefusesFaultyDocumentsWithTheReadersTexts) {
    // Any fault inside an argument entry ends in this one text. A missing `rules`, a repeated
    // `value` and a number in the value list cannot be told apart by the message, because the
    // entry merely fits neither form.
    const std::string no_match = "data did not match any variant of untagged enum Argument";
    struct Case {
        const char* doc;
        std::string expected;  // a fragment of the error
    };
    // The length errors name the elements found and the full count of the record: `["i", "s", 1]`
    // gives 3 against 5. A library needs only its name, so `[]` fails at length 0, and a seventh
    // element is refused after six good ones.
    const Case cases[] = {
        {R"({"id": null})", "invalid type: null, expected a string"},
        {R"({"id": "a", "id": "b"})", "duplicate field `id`"},
        {R"({"libraries": [{"url": "x"}]})", "missing field `name`"},
        {R"({"arguments": {"game": [{"value": ["--demo"]}]}})", no_match},
        {R"({"arguments": {"game": [{"value": ["a"], "value": ["b"], "rules": []}]}})", no_match},
        {R"({"arguments": {"game": [{"value": [1], "rules": []}]}})", no_match},
        {R"({"arguments": {"jvm": [42]}})", no_match},
        {R"({"arguments": {"jvm": [null]}})", no_match},
        {R"({"arguments": {"jvm": [["-Xss1M"]]}})", no_match},
        {R"({"arguments": {"game": null}})", "invalid type: null"},
        {R"({"downloads": {"client": {"sha1": "a", "size": -1, "url": "u"}}})", "invalid value"},
        {R"({"downloads": {"client": {"sha1": "a", "size": 1.5, "url": "u"}}})", "invalid type"},
        {R"({"downloads": {"client": {"sha1": "a", "size": "1", "url": "u"}}})", "invalid type"},
        {R"({"javaVersion": {"component": "c", "majorVersion": 4294967296}})", "invalid value"},
        {R"({"libraries": [{"name": "a", "extract": {"exclude": null}}]})", "invalid type: null"},
        {R"({} x)", "trailing characters"},
        // The array form of each record, with its length named.
        {R"({"libraries": [[]]})", "invalid length 0, expected struct Library with 6 elements"},
        {R"({"libraries": [["a", null, null, null, null, null, "extra"]]})", "trailing characters"},
        {R"({"libraries": [{"name": "a", "rules": [[]]}]})", "invalid length 0, expected struct Rule with 3 elements"},
        {R"({"libraries": [1]})", "invalid type: integer `1`, expected struct Library"},
        {R"({"assetIndex": ["i", "s", 1]})", "invalid length 3, expected struct AssetIndexRef with 5 elements"},
        {R"({"javaVersion": ["c"]})", "invalid length 1, expected struct JavaVersionRef with 2 elements"},
        {R"({"logging": {"client": ["-D"]}})", "invalid length 1, expected struct LoggingClient with 3 elements"},
        {R"({"logging": {"client": ["-D", "t", ["i", "s", 1]]}})",
         "invalid length 3, expected struct LoggingFile with 4 elements"},
        {R"({"logging": "x"})", "invalid type: string \"x\", expected struct LoggingConfig"},
    };
    for (const Case& c : cases) {
        const std::string error = error_of(c.doc);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.doc << " gave: " << error;
        // Each refusal must also say where it happened, whichever record it comes from.
        EXPECT_NE(error.find(" at line "), std::string::npos) << c.doc << " gave: " << error;
    }
}

// In the array form the order of the elements decides their meaning, so reordering the members a
// record reads would break these documents. A null keeps the place of an absent optional member:
// in `["1.7.10", "s", 10, null, "u"]` it lets "u" land in the fifth place.
TEST(ClientMeta, RecordsGivenAsArraysOfTheirMembers) {
    auto meta = parse_client_meta(R"({
      "assetIndex": ["1.7.10", "s", 10, null, "u"],
      "javaVersion": ["jre-legacy", 8],
      "logging": [["-Dlog=${path}", "log4j2-xml", ["client.xml", "s", 1, "u"]]],
      "downloads": [["s", 2, "c"]],
      "libraries": [["a:b:1", [null, {"natives-linux": ["s", 3, "n", "p"]}], {"linux": "natives-linux"},
                     [["META-INF/"]], [["allow", ["linux", null, "x86_64"], {"f": true}]], "base"]]
    })");
    ASSERT_TRUE(meta) << meta.error().render();
    EXPECT_EQ(meta->asset_index, (AssetIndexRef{"1.7.10", "s", 10, std::nullopt, "u"}));
    EXPECT_EQ(meta->java_version, (JavaVersionRef{"jre-legacy", 8}));
    // The brackets of `logging` are, from outside in, the config, its client and, as the client's
    // third element, the file.
    EXPECT_EQ(meta->logging->client->file.id, "client.xml");
    EXPECT_EQ(meta->downloads->client->url, "c");
    // The array of `downloads` ends after the client, and the members left off its end are absent.
    EXPECT_FALSE(meta->downloads->server);
    ASSERT_EQ(meta->libraries.size(), 1u);
    const Library& library = meta->libraries[0];
    // The four elements of a classifier end with its path, unlike the client download above, which
    // has three elements and ends with its address.
    EXPECT_EQ(library.downloads->classifiers->at("natives-linux").path, "p");
    // The double brackets are needed: the outer pair is the extract record and the inner pair is
    // its list of excluded paths.
    EXPECT_EQ(library.extract->exclude, std::vector<std::string>{"META-INF/"});
    EXPECT_EQ(library.rules->at(0), (Rule{"allow", OsRule{"linux", std::nullopt, "x86_64"},
                                          std::map<std::string, bool>{{"f", true}}}));
    EXPECT_EQ(library.url, "base");
}

// The position is where the entry ends, not where it starts. On the second line two spaces and the
// four letters of `true` give column 6. The whole text is compared, so a change in wording or in
// counting shows here.
TEST(ClientMeta, ArgumentErrorNamesThePlaceOfTheEntry) {
    EXPECT_EQ(error_of("{\"arguments\": {\"jvm\": [\n  true]}}"),
              "data did not match any variant of untagged enum Argument at line 2 column 6");
}

// Equality with a record that has only its name shows that null and a missing member give the same
// result, with no empty record left behind. The array form may stop after the name too.
TEST(ClientMeta, LibraryWithOnlyANameAndNullMembers) {
    auto meta = parse_client_meta(
        R"({"libraries": [{"name": "a:b:1"}, {"name": "c:d:2", "rules": null, "downloads": null, "natives": null,
            "extract": null, "url": null}, ["e:f:3"]]})");
    ASSERT_TRUE(meta) << meta.error().render();
    ASSERT_EQ(meta->libraries.size(), 3u);
    EXPECT_EQ(meta->libraries[0], Library{.name = "a:b:1"});
    EXPECT_EQ(meta->libraries[1], Library{.name = "c:d:2"});
    EXPECT_EQ(meta->libraries[2].name, "e:f:3");
}

// The 200 arrays sit under a member the reader does not know, so the limit on depth must hold for
// skipped values as well as for those that are kept.
TEST(ClientMeta, NestingLimit) {
    std::string deep = R"({"x": )" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_NE(error_of(deep).find("recursion limit exceeded"), std::string::npos);
}

// The map of objects is required but may be empty: `{"objects": {}}` reads, while `{}` is refused.
// Each object needs its size.
TEST(AssetIndexReader, ObjectsAndTheirFaults) {
    auto index =
        parse_asset_index(R"({"objects": {"a/b.ogg": {"hash": "00ff", "size": 3}}, "virtual": true})");
    ASSERT_TRUE(index) << index.error().render();
    EXPECT_EQ(index->objects.at("a/b.ogg").size, 3u);
    EXPECT_TRUE(parse_asset_index(R"({"objects": {}})")->objects.empty());
    EXPECT_NE(parse_asset_index("{}").error().render().find("missing field `objects`"), std::string::npos);
    EXPECT_NE(parse_asset_index(R"({"objects": {"a": {"hash": "h"}}})")
                  .error()
                  .render()
                  .find("missing field `size`"),
              std::string::npos);
}

}  // namespace
}  // namespace vtx::game
