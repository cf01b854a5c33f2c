// The records of the vendor's version manifest and the whole answers of the Java runtime API and the
// agent publisher: object and array forms, the strict rules and their texts.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "game/authlib.hpp"
#include "game/managed_jre.hpp"
#include "game/version_fetch.hpp"

namespace vtx::game {
namespace {

// Marks a row whose body must be accepted. expect_reads puts the same text in `got` on success, so
// one string stands for either outcome.
constexpr std::string_view kParsed = "(parsed)";

struct ReadCase {
    const char* body;
    std::string_view expected;  // kParsed, or a fragment of the error
};

// Takes as `read` whatever can be called with the body and gives back a result that tests true or
// carries an error with render(). A body that is accepted although its row names an error leaves
// "(parsed)" in `got`, which holds neither the fragment nor a position, so both checks in the else
// branch fail.
template <class Read>
void expect_reads(const ReadCase& c, Read read) {
    const auto answer = read(c.body);
    const std::string got = answer ? std::string(kParsed) : answer.error().render();
    if (c.expected == kParsed) {
        EXPECT_EQ(got, kParsed) << c.body;
    } else {
        // Only a fragment is searched for, because the rendered text also carries a position; the
        // next check asks that the position is there without fixing its numbers.
        EXPECT_NE(got.find(c.expected), std::string::npos) << c.body << " gave: " << got;
        EXPECT_NE(got.find(" at line "), std::string::npos) << c.body << " gave: " << got;
    }
}

// In the array form each bracket goes one record deeper: the list, the asset, its binary, its
// package. So `[[]]` fails at the asset, `[[[]]]` at the binary and `[[[[]]]]` at the package. The
// package takes its link alone in this form, and a second element is refused as trailing
// characters.
TEST(JavaRuntimeAnswer, ReadsAssetsInEitherFormAndRefusesFaultyAnswers) {
    const ReadCase cases[] = {
        {R"([{"binary": {"package": {"link": "a", "checksum": "c", "size": 1}}, "release_name": "x"}])", kParsed},
        {R"([[[["a"]]]] )", kParsed},
        {"[]\n", kParsed},
        {R"({"binary": {"package": {"link": "a"}}})", "invalid type: map, expected a sequence"},
        {R"([{"release_name": "x"}])", "missing field `binary`"},
        {R"([{"binary": {"package": {"name": "x"}}}])", "missing field `link`"},
        {R"([{"binary": {"package": {"link": "a"}}}, {"binary": null}])", "invalid type: null"},
        {R"([[]])", "invalid length 0, expected struct AdoptiumAsset with 1 element"},
        {R"([[[]]])", "invalid length 0, expected struct AdoptiumBinary with 1 element"},
        {R"([[[[]]]])", "invalid length 0, expected struct AdoptiumPackage with 1 element"},
        {R"([[[["a", "c"]]]])", "trailing characters"},
        {R"([1])", "invalid type: integer `1`, expected struct AdoptiumAsset"},
        {R"([] [])", "trailing characters"},
        {"", "EOF while parsing a value"},
        {"  \n", "EOF while parsing a value"},
    };
    for (const ReadCase& c : cases)
        expect_reads(c, parse_adoptium_assets);

    // The two forms may stand side by side in one list, and the order of the list is kept.
    auto assets = parse_adoptium_assets(R"([[[["first"]]], {"binary": {"package": {"link": "second"}}}])");
    ASSERT_TRUE(assets) << assets.error().render();
    ASSERT_EQ(assets->size(), 2u);
    EXPECT_EQ((*assets)[0].binary.package.link, "first");
    // The array form has no place for a checksum, so it must come out absent rather than as an
    // empty string.
    EXPECT_FALSE((*assets)[0].binary.package.checksum);
    EXPECT_EQ((*assets)[1].binary.package.link, "second");
}

// A missing `checksums`, an empty one and a null `sha256` all mean that there is no digest, while
// `checksums` itself given as null is refused. In the array form the second element may be left
// out: `["u"]` reads, but `[]` fails because the address is required.
TEST(AgentPublisherAnswer, DigestIsOptionalButChecksumsAreNeverNull) {
    struct Case {
        const char* body;
        // Compared as an optional, so an absent digest is not the same as an empty one. The
        // letters are kept as sent: "AB" is expected back in capitals.
        std::optional<std::string> sha256;
    };
    const Case read_cases[] = {
        {R"({"download_url": "u", "version": "1.2"})", std::nullopt},
        {R"({"download_url": "u", "checksums": {}})", std::nullopt},
        {R"({"download_url": "u", "checksums": {"sha256": null, "md5": "m"}})", std::nullopt},
        {R"({"checksums": {"sha256": "AB"}, "download_url": "u"})", "AB"},
        {R"(["u", ["ab"]])", "ab"},
        {R"(["u", {"sha256": "ab"}])", "ab"},
        {R"(["u"])", std::nullopt},
    };
    for (const Case& c : read_cases) {
        auto meta = parse_authlib_meta(c.body);
        // ASSERT ends the whole test at the first refused body, since `meta` holds no value to
        // look into after that.
        ASSERT_TRUE(meta) << c.body << " gave: " << meta.error().render();
        EXPECT_EQ(meta->download_url, "u") << c.body;
        EXPECT_EQ(meta->checksums.sha256, c.sha256) << c.body;
    }

    // In `["u", {}, 3]` the first two elements are good, so the error comes from the third alone.
    // In the row with the doubled closing brace the record is complete and the rest of the text is
    // at fault.
    const ReadCase refused[] = {
        {R"({"download_url": "u", "checksums": null})", "invalid type: null, expected struct AuthlibChecksums"},
        {R"({"checksums": {}})", "missing field `download_url`"},
        {R"({"download_url": null})", "invalid type: null"},
        {R"({"download_url": "u", "download_url": "v"})", "duplicate"},
        {R"([])", "invalid length 0, expected struct AuthlibMeta with 2 elements"},
        {R"(["u", {}, 3])", "trailing characters"},
        {R"("u")", "invalid type: string \"u\", expected struct AuthlibMeta"},
        {R"({"download_url": "u"}})", "trailing characters"},
        {"", "EOF while parsing a value"},
    };
    for (const ReadCase& c : refused)
        expect_reads(c, parse_authlib_meta);
}

// An entry given as an array has exactly five places, ending with the release time: four elements
// give a length error and a sixth is refused. `sha1` is therefore read only from the object form,
// where unknown members such as `complianceLevel` are passed over.
TEST(VersionManifestRecords, EntriesAndLatestInEitherForm) {
    // Wraps the json::read template in a callable, so that expect_reads can take it like the named
    // parsers of the other tests.
    auto read = [](std::string_view body) { return json::read<VersionManifest>(body); };
    const ReadCase cases[] = {
        {R"({"latest": {"release": "1.20.1", "snapshot": "23w31a"}, "versions": [
            {"id": "1.7.10", "type": "release", "url": "u", "time": "t", "releaseTime": "r",
             "sha1": "s", "complianceLevel": 0}]})",
         kParsed},
        {R"({"latest": ["1.20.1", "23w31a"], "versions": [["1.7.10", "release", "u", "t", "r"]]})", kParsed},
        {R"({"latest": {"release": "1.20.1"}, "versions": []})", "missing field `snapshot`"},
        {R"({"latest": ["1.20.1"], "versions": []})", "invalid length 1, expected struct LatestVersions with 2 elements"},
        {R"({"latest": null, "versions": []})", "invalid type: null, expected struct LatestVersions"},
        {R"({"latest": ["a", "b"], "versions": [{"id": "1", "type": "t", "url": "u", "time": "t"}]})",
         "missing field `releaseTime`"},
        {R"({"latest": ["a", "b"], "versions": [["1", "t", "u", "t"]]})",
         "invalid length 4, expected struct VersionEntry with 5 elements"},
        {R"({"latest": ["a", "b"], "versions": [["1", "t", "u", "t", "r", "sha1"]]})", "trailing characters"},
        {R"({"latest": ["a", "b"], "versions": null})", "invalid type: null"},
        {R"({"latest": ["a", "b"], "versions": [3]})", "invalid type: integer `3`, expected struct VersionEntry"},
    };
    for (const ReadCase& c : cases)
        expect_reads(c, read);

    auto manifest = read(R"({"latest": ["1.20.1", "s"], "versions": [["1.7.10", "release", "u", "t", "r"],
        {"id": "1.20.1", "type": "release", "url": "v", "time": "t", "releaseTime": "r", "sha1": "d"}]})");
    ASSERT_TRUE(manifest) << manifest.error().render();
    EXPECT_EQ(manifest->latest.release, "1.20.1");
    ASSERT_EQ(manifest->versions.size(), 2u);
    EXPECT_EQ(manifest->versions[0].release_time, "r");
    // The first entry came as an array and so has no digest; the second came as an object and
    // keeps its "d".
    EXPECT_FALSE(manifest->versions[0].sha1);
    EXPECT_EQ(manifest->versions[1].sha1, "d");
}

}  // namespace
}  // namespace vtx::game
