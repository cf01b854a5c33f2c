// The index reader's rules, the destination map with its refusals, the ownership rules, file
// addresses and the retry rule.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/download.hpp"
#include "sync/destinations.hpp"
#include "sync/instance_sync.hpp"
#include "sync/pack_download.hpp"
#include "sync/pack_index.hpp"

namespace vtx::sync {
namespace {

// Feeds small handwritten inputs to the rules that lead from a pack index to local files, and
// compares results or error texts. Index text goes through parse_pack_index, while indexes built
// by index_of go through map_pack_destinations, whose map is keyed by local path and keeps the
// index path each one came from. The ownership checks, the address encoding and the retry rule are
// tested apart, and no state passes from one test to another.
TEST(PackIndexReader, TakesDefaultsAndSkipsUnknownKeys) {
    // White space around the object is accepted, and the unknown key is passed over together with
    // its nested array and object.
    auto bare = parse_pack_index(R"(  {"revision":"r1","files":{},"extra":[1,{"x":null}]}
)");
    ASSERT_TRUE(bare) << bare.error().render();
    EXPECT_EQ(bare->revision, "r1");
    EXPECT_EQ(bare->base_url, "");
    EXPECT_TRUE(bare->tracked.empty());
    EXPECT_FALSE(bare->bin);

    // An unknown key inside a file entry is skipped too, and a null bin reads the same as a bin
    // left out.
    auto full = parse_pack_index(R"({"revision":"r2","base_url":"https://h/p/","tracked":["mods"],
        "files":{"mods/a.jar":{"sha1":"aa","size":3,"future":true},"mods/a.jar":{"sha1":"bb","size":4}},
        "bin":null})");
    ASSERT_TRUE(full) << full.error().render();
    EXPECT_FALSE(full->bin);
    ASSERT_EQ(full->files.size(), 1u);
    EXPECT_EQ(full->files.at("mods/a.jar"), (PackFile{"bb", 4}));  // the later entry wins

    auto with_bin = parse_pack_index(R"({"revision":"r","files":{},"bin":{"url":"u","sha1":"s","size":9}})");
    ASSERT_TRUE(with_bin);
    EXPECT_EQ(with_bin->bin, (PackBinSection{"u", "s", 9}));
}

TEST(PackIndexReader, RefusesWhatTheRulesRefuse) {
    struct Case {
        const char* text;
        const char* expected_part;
    };
    // Only base_url, tracked and bin may be left out at the top level. A top-level field given
    // twice is refused, although a path repeated inside files is not, and base_url may not be
    // null, although bin may. Sizes must be whole and not negative.
    const std::vector<Case> cases = {
        {R"({"files":{}})", "missing field `revision`"},
        {R"({"revision":"r"})", "missing field `files`"},
        {R"({"revision":"r","files":{},"files":{}})", "duplicate field `files`"},
        {R"({"revision":"r","base_url":null,"files":{}})", "invalid type"},
        {R"({"revision":"r","files":{"a":{"sha1":"s","size":-1}}})", "expected u64"},
        {R"({"revision":"r","files":{"a":{"sha1":"s","size":1.5}}})", "expected u64"},
        {R"({"revision":"r","files":{"a":{"sha1":"s"}}})", "missing field `size`"},
        {R"({"revision":"r","files":{}} x)", "trailing characters"},
        {"", "line 1"},
    };
    for (const Case& c : cases) {
        auto read = parse_pack_index(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().render().find(c.expected_part), std::string::npos)
            << c.text << " -> " << read.error().render();
    }
}

TEST(PackIndexReader, BaseArchiveMatch) {
    const PackBinSection bin{"u", "abc", 1};
    // Without a bin section the local hash plays no part, even when there is one.
    EXPECT_EQ(bin_sha1_matches(std::nullopt, std::string("abc")), BinShaMatch::no_section);
    EXPECT_EQ(bin_sha1_matches(bin, std::string("abc")), BinShaMatch::match);
    // Hashes are compared with case, so the same digits in capitals count as another archive.
    EXPECT_EQ(bin_sha1_matches(bin, std::string("ABC")), BinShaMatch::no_match);
    // A missing local hash is a mismatch, which keeps it apart from an index that has no section.
    EXPECT_EQ(bin_sha1_matches(bin, std::nullopt), BinShaMatch::no_match);
}

PackIndex index_of(const std::vector<std::string>& keys) {
    PackIndex index;
    index.revision = "r";
    int n = 0;
    // Braced initialisers are evaluated from left to right, so the hash reads n before the size
    // increments it: the first key gets sha0 and size 0, the second sha1 and size 1. Parentheses
    // would not promise that order.
    for (const std::string& key : keys)
        index.files[key] = PackFile{"sha" + std::to_string(n), static_cast<std::uint64_t>(n++)};
    return index;
}

TEST(PackDestinations, MapsCleansAndSkips) {
    // Nine keys go in and six come out. Outer spaces and repeated leading "./" are dropped;
    // servermods/, serverconfig and sharedconfig/ entries are left out without an error. The match
    // minds case, so serverMods stays. The prefixes clientmods/ and shaderspacks/ are renamed, but
    // a bare clientmods, with no slash after it, keeps its name.
    auto map = map_pack_destinations(index_of({"  mods/a.jar ", "././config/b.cfg", "servermods/x.jar",
                                               "serverconfig", "sharedconfig/a.cfg", "serverMods/x.jar",
                                               "clientmods/sub/x.jar", "shaderspacks/x.zip", "clientmods"}));
    ASSERT_TRUE(map) << map.error().render();
    // Comparing vectors also pins the order by destination, and shows that index_path holds the
    // cleaned key: "././config/b.cfg" is kept as "config/b.cfg", while a renamed folder keeps its
    // index name.
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& [dest, target] : *map)
        got.emplace_back(dest, target.index_path);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"clientmods", "clientmods"},
        {"config/b.cfg", "config/b.cfg"},
        {"mods/a.jar", "mods/a.jar"},
        {"mods/sub/x.jar", "clientmods/sub/x.jar"},
        {"serverMods/x.jar", "serverMods/x.jar"},
        {"shaderpacks/x.zip", "shaderspacks/x.zip"},
    };
    EXPECT_EQ(got, expected);
}

TEST(PackDestinations, RefusesPathsThatCouldLeaveTheGameFolder) {
    // Cleaning comes before the check, so "   " and "./" end up empty and are refused. A "." piece
    // is dropped only at the start, never in the middle, and a double or trailing slash leaves an
    // empty piece.
    for (const char* key : {"", "   ", "./", "/mods/a.jar", "mods\\a.jar", "C:/x.dll", "mods/./a.jar",
                            "mods/../a.jar", "mods//a.jar", "mods/a.jar/", "..", "a/.."}) {
        // The good path beside the bad one shows that a single bad key fails the whole map.
        auto map = map_pack_destinations(index_of({"mods/ok.jar", key}));
        ASSERT_FALSE(map) << key;
        // The message quotes the key as given, before cleaning, so its spaces remain.
        EXPECT_EQ(map.error().render(), std::string("caminho inválido no índice: ") + key);
    }
}

TEST(PackDestinations, RefusesTwoFilesForOneDestination) {
    // The keys differ in the index and meet only after mapping: the first pair through the
    // clientmods rename, the second through the dropped "./".
    for (const auto& pair : std::vector<std::vector<std::string>>{{"clientmods/x.jar", "mods/x.jar"},
                                                                  {"./mods/x.jar", "mods/x.jar"}}) {
        auto map = map_pack_destinations(index_of(pair));
        ASSERT_FALSE(map);
        const std::string text = map.error().render();
        EXPECT_TRUE(text.starts_with("manifest possui dois arquivos para o mesmo destino local: ")) << text;
        EXPECT_NE(text.find(" e "), std::string::npos);
        EXPECT_NE(text.find("mods/x.jar"), std::string::npos);
    }
}

TEST(PackDestinations, TrackedRootsAndOwnership) {
    PackIndex index;
    index.tracked = {"clientmods", "config", "servermods", "shaderspacks", ""};
    // Roots follow the same renames and skips as files and keep their order, but here a bare
    // clientmods does become mods. The empty root passes through.
    EXPECT_EQ(tracked_roots(index), (std::vector<std::string>{"mods", "config", "shaderpacks", ""}));

    struct Tracked {
        const char* path;
        std::vector<std::string> tracked;
        bool expected;
    };
    // A tracked entry matches the first piece of a path or the whole path. So mods covers
    // mods/a/b.jar, while mods/a covers only a file of exactly that name, and modsx is not taken
    // for mods.
    for (const Tracked& c : std::vector<Tracked>{{"mods/a/b.jar", {"mods"}, true},
                                                 {"modsx/a.jar", {"mods"}, false},
                                                 {"mods/a/b.jar", {"mods/a"}, false},
                                                 {"mods/a", {"mods/a"}, true},
                                                 {"options.txt", {"options.txt"}, true},
                                                 {"mods/a.jar", {}, false}})
        EXPECT_EQ(is_tracked_path(c.path, c.tracked), c.expected) << c.path;

    for (const char* owned : {"options.txt", "optionsof.txt", "servers.dat", "config/a.cfg",
                              "shaderpacks/x.zip", "resourcepacks/p.zip", "localconfig/x"})
        EXPECT_TRUE(is_player_owned_path(owned)) << owned;
    // The player's single files count only at the top of the game folder, and the folders only
    // with something after the slash and in this exact case.
    for (const char* pack : {"config", "Config/a.cfg", "mods/options.txt", "mods/a.jar", "sub/options.txt"})
        EXPECT_FALSE(is_player_owned_path(pack)) << pack;
}

TEST(PackFileAddress, EncodesEachPiece) {
    // All slashes at the end of the base go and one joins the parts; the path is encoded piece by
    // piece, so its own slashes survive.
    EXPECT_EQ(pack_file_url("https://h/p//", "mods/My Mod+1.jar"), "https://h/p/mods/My%20Mod%2B1.jar");
    EXPECT_EQ(pack_file_url(" https://h", "a"), " https://h/a");
    // Encoding works on UTF-8 bytes, so this one letter gives two escapes.
    EXPECT_EQ(encode_path_segment("ç"), "%C3%A7");
    EXPECT_EQ(encode_path_segment("100%"), "100%25");
    EXPECT_EQ(encode_path_segment("a~b-c_d.e"), "a~b-c_d.e");
}

// Every failure built here carries the same text, so cases can differ only through the payload.
Error with_failure(download::Failure f) {
    return Error::with_payload("x", std::move(f));
}

TEST(SyncRetryRule, RetriesWhatRepublishingMayCure) {
    using download::Stage;
    using http::TransferError;
    using http::TransferErrorKind;
    struct Case {
        const char* name;
        Error error;
        bool expected;
    };
    // The added context on the first case must not hide its payload. For transfers the kind alone
    // does not decide: Request with 55 is retried but with 3 or 47 is not, and Body with 56 is but
    // with 61 is not. An error with no payload is final.
    const std::vector<Case> cases = {
        {"missing", Error::with_payload("m", RemoteFileMissing{"a.jar", "u", 404}).context("ctx"), true},
        {"mismatch", Error::with_payload("m", RemoteContentMismatch{"m"}), true},
        {"timeout", Error::with_payload("t", ElapsedTimeout{}), true},
        {"503", with_failure({.stage = Stage::status, .status = 503}), true},
        {"429", with_failure({.stage = Stage::status, .status = 429}), true},
        {"403", with_failure({.stage = Stage::status, .status = 403}), false},
        {"connect",
         with_failure({.stage = Stage::request, .transfer = TransferError{TransferErrorKind::Connect, 7}}),
         true},
        {"send",
         with_failure({.stage = Stage::request, .transfer = TransferError{TransferErrorKind::Request, 55}}),
         true},
        {"bad url",
         with_failure({.stage = Stage::request, .transfer = TransferError{TransferErrorKind::Request, 3}}),
         false},
        {"redirects",
         with_failure({.stage = Stage::request, .transfer = TransferError{TransferErrorKind::Request, 47}}),
         false},
        {"body", with_failure({.stage = Stage::body, .transfer = TransferError{TransferErrorKind::Body, 56}}),
         true},
        {"decoding",
         with_failure({.stage = Stage::body, .transfer = TransferError{TransferErrorKind::Body, 61}}), false},
        {"plain", Error("remover x: y"), false},
        {"pending", pack_update_pending_error(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_retryable_sync_error(c.error), c.expected) << c.name;
}

}  // namespace
}  // namespace vtx::sync
