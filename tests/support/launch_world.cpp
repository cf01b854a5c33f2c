#include "support/launch_world.hpp"

#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "central/yggdrasil.hpp"
#include "config/outside_urls.hpp"
#include "game/instance_runtime.hpp"
#include "launch/console.hpp"
#include "packs/instance.hpp"
#include "platform/process.hpp"
#include "platform/shell_events.hpp"
#include "social/presence.hpp"
#include "support/scratch_dir.hpp"
#include "support/time_scale.hpp"
#include "sync/instance_sync.hpp"

namespace vtx::test {
namespace {

namespace fs = std::filesystem;

// The base archive: the pack's own 1.7.10 (the vendor's document with the stand-in's main class),
// the stand-in as the client jar and a natives folder holding a ".so".
std::string world_bin_zip(const FakeGameVendor& vendor) {
    nlohmann::ordered_json meta = nlohmann::ordered_json::parse(vendor.version_json("1.7.10"));
    meta["mainClass"] = kStandInMainClass;
    const std::string jar = stand_in_jar() ? *atomic_file::read_file(*stand_in_jar()) : std::string();
    return make_zip({{"1.7.10.json", meta.dump()},
                     {"minecraft.jar", jar},
                     {"natives/liblwjgl.so", "not really a library"}});
}

template <class T>
T run_world_task(boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the task did not end within 60 s";
        std::abort();
    }
    return future.get();
}

}  // namespace

const std::string& recording_agent_jar() {
    static const std::string jar = [] {
        auto javac = platform::find_program("javac");
        auto jar_tool = platform::find_program("jar");
        if (!javac || !jar_tool)
            return std::string();
        static ScratchDir dir;
        fs::create_directories(dir / "src" / "vtx");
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

void LaunchWorld::SetUpTestSuite() {
    shorten_periods();
    CommandTest::SetUpTestSuite();
}

void LaunchWorld::SetUp() {
    CommandTest::SetUp();
    launch::remove_console_session(kPack);
    if (!stand_in_jar() || recording_agent_jar().empty())
        GTEST_SKIP() << "no JDK on this machine for the stand-in game and the agent";

    vendor_.with_standard_versions();
    runtime_api_.serve_archive(make_archive(ArchiveKind::tar_gz, stub_jre_items()));
    const std::string agent = recording_agent_jar();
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
    nlohmann::json urls = nlohmann::json::parse(vendor_.outside_urls());
    urls.update(nlohmann::json::parse(runtime_api_.outside_urls()));
    urls["agent_publisher"] = publisher_.url("");
    outside_.emplace(config::kOutsideUrlsVariable.data(), urls.dump());

    // Installed at revision A, as an installation leaves it.
    packs::Instance record;
    record.id = kPack;
    record.name = kPackName;
    record.mc_version = "1.7.10";
    record.pack_version = "1.0.0";
    record.installed_at = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(packs::save_instance(record));
    publish(revision_a());
    auto client = state().http;
    auto installed = run_world_task(sync::sync_pack_instance({}, *client, kPack, index_link()));
    ASSERT_TRUE(installed) << installed.error().render();
    set_catalogue(index_link());
    sign_in();
    host_.clear_counts();
    ready_ = true;
}

void LaunchWorld::TearDown() {
    game::kill_all_instances();
    (void)central::stop_session_tasks();
    launch::remove_console_session(kPack);
    social::clear_game_activity();
    CommandTest::TearDown();
}

PackRevision LaunchWorld::revision_a() {
    return {.name = "A",
            .files = {{"mods/modpack.jar", make_zip({{"modpack.txt", "the pack's own classes"}})},
                      {"config/a.cfg", "a=1\n"}}};
}

PackRevision LaunchWorld::revision_b() {
    PackRevision b = revision_a();
    b.name = "B";
    b.files["config/b.cfg"] = "b=2\n";
    return b;
}

void LaunchWorld::publish(const PackRevision& revision) {
    json::Value files = json::Value::object();
    std::vector<std::string> tracked;
    for (const auto& [path, content] : revision.files) {
        host_.put("p1/files/" + path, content);
        files[path] = {{"sha1", digest::sha1_hex(content)}, {"size", content.size()}};
    }
    json::Value index = {{"revision", revision.name},
                         {"base_url", host_.url("p1/files/")},
                         {"tracked", json::Value::array({"mods", "config"})},
                         {"files", files}};
    if (revision.with_bin) {
        const std::string zip = world_bin_zip(vendor_);
        host_.put("p1/bin.zip", zip);
        index["bin"] = {
            {"url", host_.url("p1/bin.zip")}, {"sha1", digest::sha1_hex(zip)}, {"size", zip.size()}};
    }
    host_.put("p1/index.json", json::to_compact(index));
}

void LaunchWorld::set_catalogue(std::optional<std::string> index_url) {
    Json manifest = FakeCentral::default_manifest();
    Json pack = {{"id", kPack},
                 {"name", kPackName},
                 {"version", "2.0.0"},
                 {"url", ""},
                 {"changelog", "Novidades da B."},
                 {"icon", "technic"},
                 {"instance_id", ""},
                 {"server_id", "vtx-primary"}};
    if (index_url)
        pack["index_url"] = *index_url;
    manifest["packs"] = Json::array({pack});
    central_.set_manifest(manifest);
}

fs::path LaunchWorld::game_dir() const {
    return home_.data() / "instances" / kPack / ".minecraft";
}

std::vector<events::Progress> LaunchWorld::progress() const {
    std::vector<events::Progress> out;
    for (const auto& e : const_cast<FakeShell&>(shell_).events()) {
        if (e.event == "install_progress")
            out.push_back(*json::from_value<events::Progress>(e.payload));
    }
    return out;
}

std::size_t LaunchWorld::emitted(std::string_view event) const {
    std::size_t n = 0;
    for (const auto& e : const_cast<FakeShell&>(shell_).events())
        n += e.event == event ? 1 : 0;
    return n;
}

std::vector<std::string> LaunchWorld::console() const {
    std::vector<std::string> out;
    auto ready = launch::console_window_ready(kPack);
    if (!ready)
        return out;
    for (const auto& line : (*ready)["lines"])
        out.push_back(line["stream"].get<std::string>() + ": " + line["line"].get<std::string>());
    return out;
}

CommandTest::Reply LaunchWorld::launch(bool skip_sync) {
    Json args = {{"packId", kPack}};
    if (skip_sync)
        args["skipSync"] = true;
    return call("launch_instance", std::move(args));
}

}  // namespace vtx::test
