/*
 * Serves everything a pack needs from loopback servers and describes the pack's revisions. The
 * constructor sets up the vendor's versions, the Java runtime archive and the agent's two routes;
 * publish then puts one revision on the pack host. Hashes and sizes are computed from the very
 * bytes being served, so changing a file's content needs no other edit. The agent jar is built
 * with the machine's own javac and jar on first use and shared by every world in the process.
 */
#include "support/pack_world.hpp"

#include <fstream>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/json.hpp"
#include "platform/process.hpp"
#include "support/scratch_dir.hpp"
#include "support/stand_in.hpp"

namespace vtx::test {
namespace {

namespace fs = std::filesystem;

// The base archive: the pack's own 1.7.10 (the vendor's document with the stand-in's main class),
// the stand-in as the client jar and a natives folder holding a ".so".
std::string world_bin_zip(const FakeGameVendor& vendor) {
    nlohmann::ordered_json meta = nlohmann::ordered_json::parse(vendor.version_json("1.7.10"));
    // Only the main class is replaced; the rest of the vendor's document stays as it is.
    meta["mainClass"] = kStandInMainClass;
    const std::string jar = stand_in_jar() ? *atomic_file::read_file(*stand_in_jar()) : std::string();
    return make_zip({{"1.7.10.json", meta.dump()},
                     {"minecraft.jar", jar},
                     {"natives/liblwjgl.so", "not really a library"}});
}

}  // namespace

const std::string& recording_agent_jar() {
    // The static's initializer runs once, even with several threads calling. A failure is kept
    // too: after a missing tool or a failed compile, every later call returns the empty string
    // without trying again.
    static const std::string jar = [] {
        auto javac = platform::find_program("javac");
        auto jar_tool = platform::find_program("jar");
        if (!javac || !jar_tool)
            return std::string();
        static ScratchDir dir;
        fs::create_directories(dir / "src" / "vtx");
        // The stream is a temporary, destroyed at the end of this statement, so the source is
        // flushed and closed before javac reads it. The manifest below relies on the same.
        std::ofstream(dir / "src" / "vtx" / "RecordingAgent.java")
            << "package vtx;\n"
               "public class RecordingAgent {\n"
               "  public static void premain(String arg, java.lang.instrument.Instrumentation i) throws "
               "Exception {\n"
               "    java.nio.file.Files.writeString(java.nio.file.Path.of(\""
            << kAgentRecordFile
            << "\"), arg);\n"
               "  }\n"
               "}\n";
        std::ofstream(dir / "manifest.txt") << "Premain-Class: vtx.RecordingAgent\n";
        fs::create_directories(dir / "classes");
        auto compiled = platform::run_process({javac->string(), "-d", (dir / "classes").string(),
                                               (dir / "src" / "vtx" / "RecordingAgent.java").string()});
        if (!compiled || compiled->exit_code != 0)
            return std::string();
        // Goes into the classes folder because the jar command packs all of that folder. The
        // 60,000 bytes, stored with --no-compress, keep the finished jar above that size.
        std::ofstream(dir / "classes" / "filler.bin", std::ios::binary) << incompressible_bytes(60'000);
        auto packed = platform::run_process(
            {jar_tool->string(), "--create", "--no-compress", "--file", (dir / "agent.jar").string(),
             "--manifest", (dir / "manifest.txt").string(), "-C", (dir / "classes").string(), "."});
        if (!packed || packed->exit_code != 0)
            return std::string();
        return *atomic_file::read_file(dir / "agent.jar");
    }();
    return jar;
}

// The first call may take a while, since it compiles and packs the agent.
bool PackWorld::machine_ready() {
    return stand_in_jar().has_value() && !recording_agent_jar().empty();
}

PackWorld::PackWorld() {
    vendor_.with_standard_versions();
    runtime_api_.serve_archive(make_archive(ArchiveKind::tar_gz, stub_jre_items()));
    const std::string agent = recording_agent_jar();
    // The checksum is taken from the same string that the download route serves, so the metadata
    // and the jar agree. Both are captured by value, and the URL is built per request from the
    // publisher's port.
    publisher_.on(
        "GET", "/artifact/latest.json", [this, sha = digest::sha256_hex(agent)](const TestRequest&) {
            nlohmann::json meta = {{"download_url", publisher_.url("/download/authlib-injector.jar")},
                                   {"checksums", {{"sha256", sha}}}};
            return TestResponse::json(meta.dump());
        });
    publisher_.on("GET", "/download/authlib-injector.jar", [agent](const TestRequest&) {
        TestResponse r;
        r.body = agent;
        return r;
    });
}

// Merges the two servers' JSON objects into one; where both name the same key, the runtime API's
// value wins.
std::string PackWorld::outside_urls() const {
    nlohmann::json urls = nlohmann::json::parse(vendor_.outside_urls());
    urls.update(nlohmann::json::parse(runtime_api_.outside_urls()));
    urls["agent_publisher"] = publisher_.url("");
    return urls.dump();
}

PackRevision PackWorld::revision_a() {
    return {.name = "A",
            .files = {{"mods/modpack.jar", make_zip({{"modpack.txt", "the pack's own classes"}})},
                      {"config/a.cfg", "a=1\n"}}};
}

// Built from A, so the index differs only by the added config/b.cfg and the name.
PackRevision PackWorld::revision_b() {
    PackRevision b = revision_a();
    b.name = "B";
    b.files["config/b.cfg"] = "b=2\n";
    return b;
}

PackRevision PackWorld::revision_update_base() {
    PackRevision base = revision_a();
    base.name = "A2";
    base.files["mods/old-mod.jar"] = make_zip({{"old-mod.txt", "a mod the update drops"}});
    return base;
}

// Starts from A and not from A2, which is how mods/old-mod.jar gets dropped: it is simply absent.
// The new config/a.cfg has the same 4 bytes of length as the old one ("a=1\n" and "a=2\n"), so
// only its SHA-1 shows the change.
PackRevision PackWorld::revision_update() {
    PackRevision update = revision_a();
    update.name = "U";
    update.files["mods/modpack.jar"] = make_zip({{"modpack.txt", "the pack's own classes, updated"}});
    update.files["mods/new-mod.jar"] = make_zip({{"new-mod.txt", "a mod the update brings"}});
    update.files["config/a.cfg"] = "a=2\n";
    return update;
}

// Matches the exact name, case included, and gives nullopt for any other. All four revisions are
// built on each call.
std::optional<PackRevision> PackWorld::revision_named(std::string_view name) {
    for (PackRevision revision : {revision_a(), revision_b(), revision_update_base(), revision_update()}) {
        if (revision.name == name)
            return revision;
    }
    return std::nullopt;
}

void PackWorld::publish(const PackRevision& revision) {
    json::Value files = json::Value::object();
    for (const auto& [path, content] : revision.files) {
        host_.put("p1/files/" + path, content);
        // For example, config/a.cfg of revision A is listed with size 4 and the SHA-1 of those 4
        // bytes.
        files[path] = {{"sha1", digest::sha1_hex(content)}, {"size", content.size()}};
    }
    json::Value index = {{"revision", revision.name},
                         {"base_url", host_.url("p1/files/")},
                         {"tracked", json::Value::array({"mods", "config"})},
                         {"files", files}};
    // With `with_bin` false the index has no "bin" key at all, and an archive published earlier is
    // left alone.
    if (revision.with_bin) {
        const std::string zip = world_bin_zip(vendor_);
        host_.put("p1/bin.zip", zip);
        index["bin"] = {
            {"url", host_.url("p1/bin.zip")}, {"sha1", digest::sha1_hex(zip)}, {"size", zip.size()}};
    }
    host_.put("p1/index.json", json::to_compact(index));
}

// The version here is "2.0.0", while LaunchWorld::SetUp records the installed pack as "1.0.0", so
// the two differ from the start.
nlohmann::ordered_json PackWorld::catalogue_entry(std::optional<std::string> index_url) {
    nlohmann::ordered_json pack = {{"id", kPack},
                                   {"name", kPackName},
                                   {"version", "2.0.0"},
                                   {"url", ""},
                                   {"changelog", "Novidades da B."},
                                   {"icon", "technic"},
                                   {"instance_id", ""},
                                   {"server_id", "vtx-primary"}};
    // With nullopt the key is missing, not null or empty.
    if (index_url)
        pack["index_url"] = *index_url;
    return pack;
}

}  // namespace vtx::test
