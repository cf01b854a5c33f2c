/*
 * Publishes byte strings under URL paths and answers HTTP requests from that map, while the
 * version manifest is built afresh for each request to it. with_standard_versions fills in two
 * versions through the put functions, with digests computed from the very bytes that are served.
 * The handler logs the path and arrival time of each request, and the counting queries work from
 * that log. One non-recursive mutex guards the maps, the log and the delay, so code that holds it
 * must not call put or another locking member.
 */
#include "support/fake_game_vendor.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/digest.hpp"

namespace vtx::test {
namespace {

using nlohmann::ordered_json;

// Deterministic filler bytes, different for every seed.
std::string filler(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    // The + 1 matters for seed 0: an xorshift state of zero would stay zero and yield zero bytes
    // throughout. Seed 0 starts at 1 instead, moves to 0x42021 after the three shifts and gives
    // 0x21 as its first byte.
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return out;
}

ordered_json artifact(const std::string& path, const std::string& bytes, const std::string& url) {
    return ordered_json{
        {"path", path}, {"sha1", digest::sha1_hex(bytes)}, {"size", bytes.size()}, {"url", url}};
}

}  // namespace

// Writes into a buffer of fixed size, so the room is estimated first and the unused tail cut off
// at the end. A name ending in "/" becomes a folder entry and its data is ignored. Throws
// std::runtime_error if the output cannot be opened.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // A zip stores each name twice, in the local header and in the central directory. One entry
    // with a 10-byte name and 100 bytes of data reserves 4096 + 20 + 100 + 256 = 4472 bytes.
    std::size_t capacity = 4096;
    for (const auto& [name, data] : entries)
        capacity += name.size() * 2 + data.size() + 256;
    std::string buffer(capacity, '\0');
    std::size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_zip_set_compression_deflate(a);
    if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& [name, data] : entries) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        const bool folder = name.ends_with('/');
        archive_entry_set_filetype(e, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(e, folder ? 0755 : 0644);
        archive_entry_set_size(e, folder ? 0 : static_cast<la_int64_t>(data.size()));
        archive_write_header(a, e);
        if (!folder)
            archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    // Closing writes the central directory and brings `used` to its final value, so the buffer may
    // be cut only afterwards.
    archive_write_close(a);
    archive_write_free(a);
    buffer.resize(used);
    return buffer;
}

FakeGameVendor::FakeGameVendor() {
    server_.fallback([this](const TestRequest& request) { return answer(request); });
}

FakeGameVendor::~FakeGameVendor() {
    // server_ is declared first and so destroyed last, after the mutex and maps its handler uses.
    // Stopping it here keeps a late request from reaching members that are gone.
    server_.stop();
}

std::string FakeGameVendor::outside_urls() const {
    return ordered_json{{"version_manifest", manifest_url()},
                        {"vendor_libraries", libraries_base()},
                        {"vendor_assets", assets_base()}}
        .dump();
}

void FakeGameVendor::put(std::string path, std::string bytes, std::string content_type) {
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    std::lock_guard lock(mutex_);
    files_[std::move(path)] = Served{std::move(shared), std::move(content_type), 200};
}

void FakeGameVendor::put_library(const std::string& relative, std::string bytes) {
    put("/maven/" + relative, std::move(bytes), "application/java-archive");
}

std::string FakeGameVendor::put_asset(std::string bytes) {
    std::string hash = digest::sha1_hex(bytes);
    put(fmt::format("/assets/{}/{}", hash.substr(0, 2), hash), std::move(bytes));
    return hash;
}

// Hashes the text before it is moved away. An id put again keeps its place in the manifest and
// gets the new digest; an empty digest makes answer() leave out "sha1".
void FakeGameVendor::put_version(const std::string& id, std::string json, bool with_sha1) {
    const std::string sha1 = with_sha1 ? digest::sha1_hex(json) : std::string();
    {
        // The lock ends with this block because put() below takes the same mutex.
        std::lock_guard lock(mutex_);
        version_docs_[id] = json;
        auto it =
            std::find_if(versions_.begin(), versions_.end(), [&](const auto& v) { return v.first == id; });
        if (it == versions_.end())
            versions_.emplace_back(id, sha1);
        else
            it->second = sha1;
    }
    put("/v/" + id + ".json", std::move(json), "application/json");
}

// Replaces the whole entry: content() then returns the failure text, and a new put() is needed to
// serve the file again.
void FakeGameVendor::fail_path(std::string path, int status) {
    std::lock_guard lock(mutex_);
    files_[std::move(path)] =
        Served{std::make_shared<const std::string>("failed on purpose"), "text/plain", status};
}

// Throws std::out_of_range for an unknown id. The reference outlives the lock; adding other ids
// leaves it valid, while putting this id again changes the string it refers to.
const std::string& FakeGameVendor::version_json(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return version_docs_.at(id);
}

// The reference points into the entry's shared bytes, so use it before put() or fail_path()
// replaces that path. An unknown path throws std::out_of_range.
const std::string& FakeGameVendor::content(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return *files_.at(path).bytes;
}

std::vector<std::string> FakeGameVendor::asset_hashes(const std::string& index_id) const {
    std::lock_guard lock(mutex_);
    return index_hashes_.at(index_id);
}

std::size_t FakeGameVendor::requests_under(std::string_view prefix) const {
    return paths_under(prefix).size();
}

// Keeps arrival order and repeats, and includes paths that were answered 404 or with a set
// failure.
std::vector<std::string> FakeGameVendor::paths_under(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [path, at] : arrivals_) {
        if (path.starts_with(prefix))
            out.push_back(path);
    }
    return out;
}

// Treats a request as open from its arrival for the length of the delay. It uses the delay set
// now, so changing it after the requests came changes the result. No matching request gives 0.
std::size_t FakeGameVendor::max_open_under(std::string_view prefix) const {
    std::vector<std::chrono::steady_clock::time_point> times;
    std::chrono::milliseconds window{};
    {
        std::lock_guard lock(mutex_);
        window = delay_;
        for (const auto& [path, at] : arrivals_) {
            if (path.starts_with(prefix))
                times.push_back(at);
        }
    }
    std::sort(times.begin(), times.end());
    std::size_t best = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Drops arrivals whose delay had run out when request i came. With a delay of 50 ms and
        // arrivals at 0, 20, 40 and 60 ms, the count reaches 3 at 40; at 60 the first one leaves
        // and it is 3 again. With no delay each request counts alone, as first < i keeps request i
        // itself.
        while (times[i] - times[first] >= window && first < i)
            ++first;
        best = std::max(best, i - first + 1);
    }
    return best;
}

void FakeGameVendor::reset_counts() {
    std::lock_guard lock(mutex_);
    arrivals_.clear();
}

void FakeGameVendor::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

TestResponse FakeGameVendor::answer(const TestRequest& request) {
    std::lock_guard lock(mutex_);
    arrivals_.emplace_back(request.path, std::chrono::steady_clock::now());
    TestResponse response;
    response.delay = delay_;
    // The manifest is checked before the map, so put() or fail_path() at this path has no effect.
    // Building it per request makes a version show up as soon as it is put.
    if (request.path == "/mc/game/version_manifest_v2.json") {
        ordered_json versions = ordered_json::array();
        for (const auto& [id, sha1] : versions_) {
            ordered_json entry{{"id", id},
                               {"type", "release"},
                               {"url", server_.url("/v/" + id + ".json")},
                               {"time", "2023-06-12T13:25:51+00:00"},
                               {"releaseTime", "2023-06-12T13:25:51+00:00"}};
            if (!sha1.empty())
                entry["sha1"] = sha1;
            entry["complianceLevel"] = 1;
            versions.push_back(std::move(entry));
        }
        ordered_json doc{{"latest", {{"release", "1.20.1"}, {"snapshot", "1.20.1"}}}, {"versions", versions}};
        response.body = doc.dump();
        response.headers = {{"Content-Type", "application/json"}};
        return response;
    }
    auto it = files_.find(request.path);
    if (it == files_.end()) {
        response.status = 404;
        response.body = "not found";
        return response;
    }
    response.status = it->second.status;
    response.shared_body = it->second.bytes;
    response.headers = {{"Content-Type", it->second.content_type}};
    return response;
}

// Each version is listed after its files are published, so a client reading the manifest midway
// does not meet a half-served one. The put functions lock for themselves, so no lock is held
// across the run. Call fail_path() afterwards, because a put here clears a failure set on the same
// path.
void FakeGameVendor::with_standard_versions() {
    const std::string maven = libraries_base();

    // Assets: two indexes that share some objects, of many sizes.
    auto make_index = [&](const std::string& id, std::uint32_t first, std::uint32_t count) {
        // Content depends on the number i alone. The calls below use 0 to 39 and 20 to 79, so
        // objects 20 to 39 have equal hashes in both indexes and share their paths.
        ordered_json objects = ordered_json::object();
        std::vector<std::string> hashes;
        for (std::uint32_t i = first; i < first + count; ++i) {
            // Sizes stay within 100 to 20099 bytes: i = 0 gives 100, i = 1 gives 8019 and i = 3
            // gives 100 + 23757 % 20000 = 3857.
            std::string bytes = filler(100 + (i * 7919) % 20000, i);
            const std::size_t size = bytes.size();
            std::string hash = put_asset(std::move(bytes));
            objects[fmt::format("minecraft/sounds/s{}.ogg", i)] = {{"hash", hash}, {"size", size}};
            hashes.push_back(hash);
        }
        std::string doc = ordered_json{{"objects", objects}, {"virtual", false}}.dump();
        const std::string sha1 = digest::sha1_hex(doc);
        const std::size_t size = doc.size();
        put("/indexes/" + id + ".json", std::move(doc), "application/json");
        {
            std::lock_guard lock(mutex_);
            index_hashes_[id] = hashes;
        }
        return ordered_json{{"id", id},
                            {"sha1", sha1},
                            {"size", size},
                            {"totalSize", 1},
                            {"url", server_.url("/indexes/" + id + ".json")}};
    };

    auto client_jar = [&](const std::string& id) {
        std::string jar = make_zip({{"net/minecraft/client/main/Main.class", "class " + id}});
        const std::string path = "/jars/" + id + "/client.jar";
        ordered_json a{{"sha1", digest::sha1_hex(jar)}, {"size", jar.size()}, {"url", server_.url(path)}};
        put(path, std::move(jar), "application/java-archive");
        return a;
    };

    auto library = [&](const std::string& relative, std::string bytes) {
        // Describes the bytes first, as put_library moves them away. The caller gets the download
        // entry for the document, and the file is already served by then.
        ordered_json a = artifact(relative, bytes, maven + "/" + relative);
        put_library(relative, std::move(bytes));
        return a;
    };

    {  // 1.7.10
        // Gives unpacking several cases: a library at the top, one in nested folders, a text file,
        // and META-INF entries that the document's exclude rule names.
        const std::string natives_linux = make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                                    {"META-INF/", ""},
                                                    {"liblwjgl64.so", filler(3000, 1)},
                                                    {"linux/x64/libopenal64.so", filler(2000, 2)},
                                                    {"README.txt", "not a native\n"}});
        const std::string natives_windows =
            make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"lwjgl64.dll", filler(1500, 3)}});
        const std::string platform = "org/lwjgl/lwjgl/lwjgl-platform/2.9.1";
        // Evaluating this initializer also publishes the index, the client jar and the library
        // files through the lambdas. The natives map names natives-osx, but the classifiers hold
        // linux and windows alone.
        ordered_json doc{
            {"id", "1.7.10"},
            {"mainClass", "net.minecraft.client.main.Main"},
            {"assets", "1.7.10"},
            {"assetIndex", make_index("1.7.10", 0, 40)},
            {"downloads", {{"client", client_jar("1.7.10")}}},
            {"minecraftArguments",
             "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} "
             "--assetsDir ${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} "
             "--accessToken ${auth_access_token} --userProperties ${user_properties} --userType "
             "${user_type}"},
            {"libraries",
             ordered_json::array({
                 {{"name", "com.mojang:realms:1.3.5"},
                  {"downloads",
                   {{"artifact", library("com/mojang/realms/1.3.5/realms-1.3.5.jar", filler(5000, 10))}}}},
                 {{"name", "com.example:nodigest:2.0"}},
                 {{"name", "org.lwjgl.lwjgl:lwjgl-platform:2.9.1"},
                  {"natives",
                   {{"linux", "natives-linux"}, {"windows", "natives-windows"}, {"osx", "natives-osx"}}},
                  {"extract", {{"exclude", {"META-INF/"}}}},
                  {"downloads",
                   {{"classifiers",
                     {{"natives-linux",
                       library(platform + "/lwjgl-platform-2.9.1-natives-linux.jar", natives_linux)},
                      {"natives-windows",
                       library(platform + "/lwjgl-platform-2.9.1-natives-windows.jar", natives_windows)}}}}}},
                 {{"name", "ca.weblite:java-objc-bridge:1.0.0"},
                  {"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}},
                  {"downloads",
                   {{"artifact", library("ca/weblite/java-objc-bridge/1.0.0/java-objc-bridge-1.0.0.jar",
                                         filler(700, 11))}}}},
             })},
            {"javaVersion", {{"component", "jre-legacy"}, {"majorVersion", 8}}},
            {"releaseTime", "2014-05-14T17:29:23+00:00"},
            {"time", "2014-05-14T17:29:23+00:00"},
            {"type", "release"}};
        // Published separately because its document entry carries no download:
        // com.example:nodigest:2.0 maps to this path by the Maven layout.
        put_library("com/example/nodigest/2.0/nodigest-2.0.jar", filler(900, 12));
        put_version("1.7.10", doc.dump(2));
    }

    {  // 1.20.1
        // The value may be one string, as for --demo, or a list, as for --width and --height, so a
        // reader of the document has to handle both.
        auto conditional = [](ordered_json rules, ordered_json value) {
            return ordered_json{{"rules", std::move(rules)}, {"value", std::move(value)}};
        };
        ordered_json game =
            ordered_json::array({"--username",    "${auth_player_name}",  "--version",   "${version_name}",
                                 "--gameDir",     "${game_directory}",    "--assetsDir", "${assets_root}",
                                 "--assetIndex",  "${assets_index_name}", "--uuid",      "${auth_uuid}",
                                 "--accessToken", "${auth_access_token}", "--clientId",  "${clientid}",
                                 "--xuid",        "${auth_xuid}",         "--userType",  "${user_type}",
                                 "--versionType", "${version_type}"});
        game.push_back(
            conditional({{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}}, "--demo"));
        game.push_back(conditional({{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}},
                                   {"--width", "${resolution_width}", "--height", "${resolution_height}"}));
        ordered_json jvm = ordered_json::array();
        jvm.push_back(
            conditional({{{"action", "allow"}, {"os", {{"name", "osx"}}}}}, {"-XstartOnFirstThread"}));
        jvm.push_back(conditional(
            {{{"action", "allow"}, {"os", {{"name", "windows"}}}}},
            "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"));
        // The os version is a regular expression: it accepts 10.0 and rejects 100.1, because a dot
        // must follow the 10.
        jvm.push_back(
            conditional({{{"action", "allow"}, {"os", {{"name", "windows"}, {"version", "^10\\."}}}}},
                        {"-Dos.name=Windows 10", "-Dos.version=10.0"}));
        jvm.push_back(conditional({{{"action", "allow"}, {"os", {{"arch", "x86"}}}}}, "-Xss1M"));
        // Order matters here: -cp takes the argument after it as the class path.
        for (const char* plain :
             {"-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
              "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"})
            jvm.push_back(plain);

        const std::string lwjgl = "org/lwjgl/lwjgl/3.3.1";
        // The natives are ordinary libraries here, with an extra name part and a rule per system,
        // unlike the classifiers of 1.7.10. Nothing in this function publishes /log.xml, so by
        // default a request for it gets a 404.
        ordered_json doc{
            {"arguments", {{"game", game}, {"jvm", jvm}}},
            {"assetIndex", make_index("5", 20, 60)},
            {"assets", "5"},
            {"complianceLevel", 1},
            {"downloads",
             {{"client", client_jar("1.20.1")},
              {"client_mappings", {{"sha1", "x"}, {"size", 1}, {"url", "u"}}}}},
            {"id", "1.20.1"},
            {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
            {"libraries",
             ordered_json::array({
                 {{"downloads", {{"artifact", library(lwjgl + "/lwjgl-3.3.1.jar", filler(4000, 20))}}},
                  {"name", "org.lwjgl:lwjgl:3.3.1"}},
                 {{"downloads",
                   {{"artifact",
                     library(lwjgl + "/lwjgl-3.3.1-natives-linux.jar",
                             make_zip({{"linux/x64/org/lwjgl/liblwjgl.so", filler(2500, 21)}}))}}},
                  {"name", "org.lwjgl:lwjgl:3.3.1:natives-linux"},
                  {"rules", {{{"action", "allow"}, {"os", {{"name", "linux"}}}}}}},
                 {{"downloads",
                   {{"artifact",
                     library(lwjgl + "/lwjgl-3.3.1-natives-windows.jar",
                             make_zip({{"windows/x64/org/lwjgl/lwjgl.dll", filler(2500, 22)}}))}}},
                  {"name", "org.lwjgl:lwjgl:3.3.1:natives-windows"},
                  {"rules", {{{"action", "allow"}, {"os", {{"name", "windows"}}}}}}},
             })},
            {"logging",
             {{"client",
               {{"argument", "-Dlog4j.configurationFile=${path}"},
                {"file",
                 {{"id", "client-1.12.xml"},
                  {"sha1", "abc"},
                  {"size", 888},
                  {"url", server_.url("/log.xml")}}},
                {"type", "log4j2-xml"}}}}},
            {"mainClass", "net.minecraft.client.main.Main"},
            {"minimumLauncherVersion", 21},
            {"releaseTime", "2023-06-12T13:25:51+00:00"},
            {"time", "2023-06-12T13:25:51+00:00"},
            {"type", "release"}};
        put_version("1.20.1", doc.dump(2));
    }
}

}  // namespace vtx::test
