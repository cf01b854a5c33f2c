// The game vendor's version JSON (`ClientMeta`) and asset index (`AssetIndex`) as plain records, and
// their two strict readers. Every version JSON the launcher meets (the vendor's, its cached copy, a
// pack's own, a loader's version.json) goes through `parse_client_meta`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vtx::game {

// A file to download, with the digest and size it should have. `path` is the one member that may
// be absent, so check it before use.
struct Artifact {
    std::string sha1;
    std::uint64_t size = 0;
    std::string url;
    std::optional<std::string> path;
    // Compares member by member, so a new member joins the comparison by itself. An absent `path`
    // is not equal to one that is present but empty.
    friend bool operator==(const Artifact&, const Artifact&) = default;
};

// Points to the asset index, a separate JSON that parse_asset_index reads. `size` must be given,
// while `total_size` may be missing, which is not the same as 0.
struct AssetIndexRef {
    std::string id;
    std::string sha1;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> total_size;
    std::string url;
    friend bool operator==(const AssetIndexRef&, const AssetIndexRef&) = default;
};

// Either side may be absent, so the presence of this object does not promise a client file.
struct Downloads {
    std::optional<Artifact> client;
    std::optional<Artifact> server;
    friend bool operator==(const Downloads&, const Downloads&) = default;
};

// `classifiers` holds further artifacts by classifier name. It is independent of `artifact`: a
// library may have one, both or neither.
struct LibraryDownloads {
    std::optional<Artifact> artifact;
    std::optional<std::map<std::string, Artifact>> classifiers;
    friend bool operator==(const LibraryDownloads&, const LibraryDownloads&) = default;
};

// A missing `exclude` key reads as an empty list, the same as an empty one written out.
struct ExtractRules {
    std::vector<std::string> exclude;
    friend bool operator==(const ExtractRules&, const ExtractRules&) = default;
};

// The vendor writes an os condition with only `arch` (the 32-bit stack option of every version
// since 1.13), so `name` may be absent: the condition then does not look at the system's name.
struct OsRule {
    // When absent, rule_applies skips the name test and goes on to `arch` and `version`.
    std::optional<std::string> name;
    // Its mere presence makes rule_applies say no, whatever the text.
    std::optional<std::string> version;
    // Compared exactly with kArch: a condition of only "x86" passes the skipped name test and then
    // fails here, as "x86" is not "x86_64".
    std::optional<std::string> arch;
    friend bool operator==(const OsRule&, const OsRule&) = default;
};

// One condition with its outcome. `os` and `features` must both hold for the rule to apply, and a
// rule with neither applies everywhere. The action is kept as the text found: rules_allow takes
// exactly "allow" as yes and anything else as no.
struct Rule {
    std::string action;
    std::optional<OsRule> os;
    // The state wanted for each feature. A feature wanted as false is met by a set that does not
    // list it.
    std::optional<std::map<std::string, bool>> features;
    friend bool operator==(const Rule&, const Rule&) = default;
};

// Only `name` has to be present; test the other members before reading them.
struct Library {
    std::string name;
    std::optional<LibraryDownloads> downloads;
    // Keyed by operating-system name. Being a map, it iterates in key order, not in the order of
    // the file.
    std::optional<std::map<std::string, std::string>> natives;
    std::optional<ExtractRules> extract;
    // Absent and empty differ: rules_allow answers no for an empty list, so a library without
    // rules has to be told apart before calling it.
    std::optional<std::vector<Rule>> rules;
    std::optional<std::string> url;
    friend bool operator==(const Library&, const Library&) = default;
};

// One entry of a `game` or `jvm` list: a plain template, or texts that apply under rules.
struct ConditionalArgument {
    // Holds a list even where the JSON has a bare string: "--demo" becomes a list with that one
    // text.
    std::vector<std::string> value;
    // The key is required but the list may be empty, and rules_allow then gives no.
    std::vector<Rule> rules;
    friend bool operator==(const ConditionalArgument&, const ConditionalArgument&) = default;
};

// Holds one of the two forms; a default-constructed one is the plain form with an empty string.
// The reader tries the string first and then the object, and an entry that fits neither is an
// error rather than being skipped.
struct Argument {
    std::variant<std::string, ConditionalArgument> form;
    friend bool operator==(const Argument&, const Argument&) = default;

    // Null when the entry is conditional. The pointer leads into this object and ends with it, or
    // when `form` is assigned the other alternative.
    [[nodiscard]] const std::string* plain() const { return std::get_if<std::string>(&form); }
    // The counterpart of plain(), with the same lifetime; the rules are not evaluated here, so the
    // caller still has to do that.
    [[nodiscard]] const ConditionalArgument* conditional() const {
        return std::get_if<ConditionalArgument>(&form);
    }
};

// Both lists keep the order of the file, with plain and conditional entries mixed.
struct Arguments {
    std::vector<Argument> game;
    std::vector<Argument> jvm;
    friend bool operator==(const Arguments&, const Arguments&) = default;
};

// Like Artifact, but named by an `id` that must be present instead of an optional path.
struct LoggingFile {
    std::string id;
    std::string sha1;
    std::uint64_t size = 0;
    std::string url;
    friend bool operator==(const LoggingFile&, const LoggingFile&) = default;
};

// `argument` and `file` must be present, while a missing `type` reads as an empty string.
struct LoggingClient {
    std::string argument;
    std::string type;
    LoggingFile file;
    friend bool operator==(const LoggingClient&, const LoggingClient&) = default;
};

// Two levels can be empty: ClientMeta may have no `logging`, and a `logging` object may have no
// `client`. Check both before use.
struct LoggingConfig {
    std::optional<LoggingClient> client;
    friend bool operator==(const LoggingConfig&, const LoggingConfig&) = default;
};

// A `major_version` of 0 is the value before reading, since the key is required when the object is
// there.
struct JavaVersionRef {
    std::string component;
    std::uint32_t major_version = 0;
    friend bool operator==(const JavaVersionRef&, const JavaVersionRef&) = default;
};

// No member is required: each is either optional or falls back to an empty value, so a sparse JSON
// still parses. Success therefore says nothing about completeness, and users must test what they
// need, as fetch_client_meta does with an empty `id`.
struct ClientMeta {
    std::string id;
    std::string main_class;
    std::string assets;
    std::optional<AssetIndexRef> asset_index;
    std::optional<Downloads> downloads;
    std::vector<Library> libraries;
    // Independent of `minecraft_arguments`: the reader does not insist on either and does not
    // refuse both.
    std::optional<Arguments> arguments;
    std::optional<std::string> minecraft_arguments;
    std::optional<LoggingConfig> logging;
    std::optional<JavaVersionRef> java_version;
    // Kept as text; no date is parsed or checked here.
    std::string release_time;
    std::string time;
    std::string type;
    friend bool operator==(const ClientMeta&, const ClientMeta&) = default;
};

// The content of one asset, known by its hash; its name is the key in AssetIndex. Two names may
// carry the same hash.
struct AssetObject {
    std::string hash;
    std::uint64_t size = 0;
    friend bool operator==(const AssetObject&, const AssetObject&) = default;
};

// Maps asset names to contents, iterated in byte order of the names.
struct AssetIndex {
    std::map<std::string, AssetObject> objects;
    friend bool operator==(const AssetIndex&, const AssetIndex&) = default;
};

// The reader's errors read "{cause} at line {} column {}"; callers put their own context in front.
[[nodiscard]] Result<ClientMeta> parse_client_meta(std::string_view bytes);
// Reads through the same json::read as the version JSON. The records own their strings, so `bytes`
// need not outlive the call.
[[nodiscard]] Result<AssetIndex> parse_asset_index(std::string_view bytes);

}  // namespace vtx::game

// An `Argument` is read by hand (it has two untagged forms); json.hpp's readers find it by argument
// lookup on the node type.
namespace vtx::json::detail {
// Keep it in this namespace and declared here, or the generic readers cannot find it for the lists
// in Arguments. On failure it records the message and position in `ctx`, returns false and leaves
// `out` as it was.
bool read_node(const Node& node, game::Argument& out, Context& ctx);
}  // namespace vtx::json::detail

template <>
struct vtx::json::Record<vtx::game::Artifact> {
    using T = vtx::game::Artifact;
    static constexpr std::string_view name = "Artifact";
    static constexpr bool positional = true;
    // The text is the key in the JSON, the member where it goes. The order counts too, since a
    // positional record can be given as values without names; add new fields with that in mind.
    static constexpr auto fields = std::make_tuple(json::field("sha1", &T::sha1),
                                                   json::field("size", &T::size),
                                                   json::field("url", &T::url),
                                                   json::field("path", &T::path));
};

template <>
struct vtx::json::Record<vtx::game::AssetIndexRef> {
    using T = vtx::game::AssetIndexRef;
    static constexpr std::string_view name = "AssetIndexRef";
    static constexpr bool positional = true;
    // The JSON key is "totalSize" although the member is total_size; the pairing is made only
    // here, so renaming a member does not touch the format.
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("sha1", &T::sha1),
                                                   json::field("size", &T::size),
                                                   json::field("totalSize", &T::total_size),
                                                   json::field("url", &T::url));
};

template <>
struct vtx::json::Record<vtx::game::Downloads> {
    using T = vtx::game::Downloads;
    static constexpr std::string_view name = "Downloads";
    static constexpr bool positional = true;
    // Neither field needs the Default mark, because the members are optional and stay empty when
    // their keys are missing.
    static constexpr auto fields =
        std::make_tuple(json::field("client", &T::client), json::field("server", &T::server));
};

template <>
struct vtx::json::Record<vtx::game::LibraryDownloads> {
    using T = vtx::game::LibraryDownloads;
    static constexpr std::string_view name = "LibraryDownloads";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::make_tuple(json::field("artifact", &T::artifact), json::field("classifiers", &T::classifiers));
};

template <>
struct vtx::json::Record<vtx::game::ExtractRules> {
    using T = vtx::game::ExtractRules;
    static constexpr std::string_view name = "ExtractRules";
    static constexpr bool positional = true;
    // Default lets an `extract` object without "exclude" read as an empty list instead of failing.
    static constexpr auto fields =
        std::make_tuple(json::field("exclude", &T::exclude, json::Presence::Default));
};

template <>
struct vtx::json::Record<vtx::game::OsRule> {
    using T = vtx::game::OsRule;
    static constexpr std::string_view name = "OsRule";
    static constexpr bool positional = true;
    // All members are optional, so an empty `os` object reads too and then sets no condition.
    static constexpr auto fields = std::make_tuple(json::field("name", &T::name),
                                                   json::field("version", &T::version),
                                                   json::field("arch", &T::arch));
};

template <>
struct vtx::json::Record<vtx::game::Rule> {
    using T = vtx::game::Rule;
    static constexpr std::string_view name = "Rule";
    static constexpr bool positional = true;
    // "action" is the one required key; a rule without it fails the read instead of counting as a
    // refusal.
    static constexpr auto fields = std::make_tuple(json::field("action", &T::action),
                                                   json::field("os", &T::os),
                                                   json::field("features", &T::features));
};

template <>
struct vtx::json::Record<vtx::game::Library> {
    using T = vtx::game::Library;
    static constexpr std::string_view name = "Library";
    static constexpr bool positional = true;
    // The nested types are read through their own records, so a fault deep in one library, such as
    // an artifact without "sha1", fails the whole version JSON.
    static constexpr auto fields = std::make_tuple(json::field("name", &T::name),
                                                   json::field("downloads", &T::downloads),
                                                   json::field("natives", &T::natives),
                                                   json::field("extract", &T::extract),
                                                   json::field("rules", &T::rules),
                                                   json::field("url", &T::url));
};

template <>
struct vtx::json::Record<vtx::game::Arguments> {
    using T = vtx::game::Arguments;
    static constexpr std::string_view name = "Arguments";
    static constexpr bool positional = true;
    static constexpr auto D = json::Presence::Default;
    // Either list may be left out and is then empty; an argument set with only "game" is valid.
    static constexpr auto fields =
        std::make_tuple(json::field("game", &T::game, D), json::field("jvm", &T::jvm, D));
};

template <>
struct vtx::json::Record<vtx::game::LoggingFile> {
    using T = vtx::game::LoggingFile;
    static constexpr std::string_view name = "LoggingFile";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id),
                                                   json::field("sha1", &T::sha1),
                                                   json::field("size", &T::size),
                                                   json::field("url", &T::url));
};

template <>
struct vtx::json::Record<vtx::game::LoggingClient> {
    using T = vtx::game::LoggingClient;
    static constexpr std::string_view name = "LoggingClient";
    static constexpr bool positional = true;
    // Only "type" has the Default mark, as its member is a plain string that would otherwise be
    // required.
    static constexpr auto fields = std::make_tuple(json::field("argument", &T::argument),
                                                   json::field("type", &T::type, json::Presence::Default),
                                                   json::field("file", &T::file));
};

template <>
struct vtx::json::Record<vtx::game::LoggingConfig> {
    using T = vtx::game::LoggingConfig;
    static constexpr std::string_view name = "LoggingConfig";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("client", &T::client));
};

template <>
struct vtx::json::Record<vtx::game::JavaVersionRef> {
    using T = vtx::game::JavaVersionRef;
    static constexpr std::string_view name = "JavaVersionRef";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("component", &T::component),
                                                   json::field("majorVersion", &T::major_version));
};

template <>
struct vtx::json::Record<vtx::game::ClientMeta> {
    using T = vtx::game::ClientMeta;
    static constexpr std::string_view name = "ClientMeta";
    static constexpr bool positional = true;
    static constexpr auto D = json::Presence::Default;
    // The plain strings and the list carry the Default mark and the rest are optional members. A
    // new field of plain type without the mark would make cached files that lack it unreadable.
    static constexpr auto fields = std::make_tuple(json::field("id", &T::id, D),
                                                   json::field("mainClass", &T::main_class, D),
                                                   json::field("assets", &T::assets, D),
                                                   json::field("assetIndex", &T::asset_index),
                                                   json::field("downloads", &T::downloads),
                                                   json::field("libraries", &T::libraries, D),
                                                   json::field("arguments", &T::arguments),
                                                   json::field("minecraftArguments", &T::minecraft_arguments),
                                                   json::field("logging", &T::logging),
                                                   json::field("javaVersion", &T::java_version),
                                                   json::field("releaseTime", &T::release_time, D),
                                                   json::field("time", &T::time, D),
                                                   json::field("type", &T::type, D));
};

template <>
struct vtx::json::Record<vtx::game::AssetObject> {
    using T = vtx::game::AssetObject;
    static constexpr std::string_view name = "AssetObject";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::make_tuple(json::field("hash", &T::hash), json::field("size", &T::size));
};

template <>
struct vtx::json::Record<vtx::game::AssetIndex> {
    using T = vtx::game::AssetIndex;
    static constexpr std::string_view name = "AssetIndex";
    static constexpr bool positional = true;
    // "objects" has no Default mark, so a JSON without it is refused rather than taken for an
    // index with no assets.
    static constexpr auto fields = std::make_tuple(json::field("objects", &T::objects));
};
