// A sync killed part-way and run again: the files it had moved into place are whole (the rest are
// only temporary files), the record names no revision until every file it names is on disk, and
// after a start of the launcher and a play (the launch's sync) the pack is whole and no temporary
// file or folder is left anywhere in the data folder, also when the pack was republished in
// between. The sync runs in a process of its own (vtx_pack_sync_child) so that it can be killed
// while its files arrive and are flushed, while the base archive downloads and while it unpacks.
#include <signal.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "base/temp_file.hpp"
#include "config/settings.hpp"
#include "integration/sync/sync_fixture.hpp"
#include "platform/process_group.hpp"
#include "support/eventually.hpp"
#include "support/time_scale.hpp"
#include "sync/instance_sync.hpp"
#include "unit/sync/zip_fixture.hpp"

namespace vtx::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFastFiles = 24;
// First in the index's order, so that it is on its way before any other file lands.
constexpr const char* kSlowFile = "clientmods/a-slow.jar";
// Served a little at a time wherever a kill point needs a download in flight.
const test::FileBehaviour kDrip{.drip_bytes = 1000, .drip_every = 50ms};

std::string filler(std::size_t size, int seed) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7 + i / 4096) & 0xff);
    return out;
}

// A base archive of many entries, so that unpacking and flushing it (one flush per file) takes long
// enough to be seen and killed even on a loaded machine, where the test's look may come late: with
// a few dozen entries the unpack could begin and end between two looks.
std::map<std::string, std::string> base_layer(int seed) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < 480; ++i)
        out[fmt::format("libraries/l{:03}.jar", i)] = filler(6400, seed + i);
    out["version.json"] = fmt::format(R"({{"minecraft":"1.7.10","seed":{}}})", seed);
    return out;
}

std::string zip_of(const std::map<std::string, std::string>& layer) {
    std::vector<test::zips::ZipItem> items;
    for (const auto& [name, content] : layer)
        items.push_back({name, content});
    return test::zips::make_zip(items);
}

// One moment to kill the sync at: what the host does meanwhile, and when the moment has come.
struct KillPoint {
    std::string name;
    std::function<void()> arrange;
    std::function<bool()> reached;
    bool certain = true;  // false: the sync may have ended before the moment came
};

class SyncKill : public test::SyncFixture {
  protected:
    static void SetUpTestSuite() { test::shorten_periods(); }

    void SetUp() override {
        SyncFixture::SetUp();
        revision_.name = "K";
        revision_.tracked = {"clientmods"};
        for (int i = 0; i < kFastFiles; ++i)
            revision_.files[fmt::format("clientmods/f{:02}.jar", i)] = filler(300000 + 977 * i, i);
        revision_.files[kSlowFile] = filler(200000, 99);
        revision_.bin_zip = zip_of(layer_);
        publish(revision_);
    }

    // Published path ("clientmods/...") → where the sync puts it in the game folder.
    [[nodiscard]] static std::string placed(const std::string& published) {
        if (published.starts_with("clientmods/"))
            return "mods/" + published.substr(std::string("clientmods/").size());
        return published;
    }

    // The files under their final names in the game's mods folder (temporary files left out).
    [[nodiscard]] std::map<std::string, std::string> landed() const {
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(game() / "mods", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.ends_with(".vtxtmp") && it->is_regular_file())
                out["mods/" + name] = atomic_file::read_file(it->path()).value_or("<unreadable>");
        }
        return out;
    }

    [[nodiscard]] bool slow_in_flight() const { return fs::exists(game() / (placed(kSlowFile) + ".vtxtmp")); }
    [[nodiscard]] fs::path cached_archive() const { return home_.data() / "cache/vantorix-p1-bin.zip"; }
    [[nodiscard]] bool archive_in_flight() const { return fs::exists(cached_archive().string() + ".vtxtmp"); }
    [[nodiscard]] bool unpacking() const { return fs::exists(game() / ".bin-tmp"); }

    // `bin` as it stands, name → content.
    [[nodiscard]] std::map<std::string, std::string> bin() const {
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(game() / "bin", ec), end; !ec && it != end;
             it.increment(ec)) {
            if (it->is_regular_file())
                out[fs::relative(it->path(), game() / "bin").generic_string()] =
                    atomic_file::read_file(it->path()).value_or("<unreadable>");
        }
        return out;
    }

    // Every temporary file or folder in the data folder: downloads' ".vtxtmp" files, the staging
    // folder, the one naming rule's temporaries, and the cached base archive.
    [[nodiscard]] std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home_.data(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.ends_with(".vtxtmp") || name == ".bin-tmp" || temp_name::owner(name) ||
                it->path() == cached_archive())
                out.push_back(fs::relative(it->path(), home_.data()).generic_string());
        }
        return out;
    }

    // Starts the sync in its own process, kills it once the point has come and reaps it.
    void kill_at(const KillPoint& point) {
        point.arrange();
        auto child =
            platform::spawn_in_group({VTX_PACK_SYNC_CHILD, kPack, index_link()}, {.pipe_output = false});
        ASSERT_TRUE(child) << child.error().render();
        const bool reached = test::eventually(point.reached, std::chrono::seconds(60), 1ms);
        (void)platform::kill_group(child->pid);
        auto ended = platform::wait_for_exit(child->pid);
        ASSERT_TRUE(ended);
        if (point.certain) {
            ASSERT_TRUE(reached) << landed().size() << " file(s) landed";
            EXPECT_EQ(ended->signal, SIGKILL);
        }
    }

    // What the player does next: starts the launcher (its start-up clean-up) and plays the pack
    // (the launch's sync).
    void start_and_play() {
        config::remove_interrupted_saves();
        auto played = test::run_task(sync_pack_instance(sink_, *client_, kPack, index_link()));
        ASSERT_TRUE(played) << played.error().render();
    }

    const std::map<std::string, std::string> layer_ = base_layer(1);
    test::Revision revision_;
};

TEST_F(SyncKill, AKillWhileAnInstallRunsLeavesWholeFilesAndNoRevisionAndThePlayAfterItNoTemporary) {
    // Everything at full speed but `slow`.
    auto serve = [this](std::optional<std::string> slow) {
        return [this, slow] {
            publish(revision_);
            if (slow)
                host_.behave(*slow, kDrip);
        };
    };
    const std::string slow_file = "p1/files/" + std::string(kSlowFile);
    const std::vector<KillPoint> points = {
        // After the first file landed, halfway, and once every file but the slow one is in place;
        // the slow file keeps the sync running (and its other downloads and flushes beside it).
        {"after 1 file", serve(slow_file), [this] { return landed().size() >= 1 && slow_in_flight(); }},
        {"after half the files", serve(slow_file),
         [this] { return landed().size() >= kFastFiles / 2 && slow_in_flight(); }},
        {"after all files but one", serve(slow_file),
         [this] { return landed().size() >= kFastFiles && slow_in_flight(); }},
        {"while the base archive is unpacked", serve(std::nullopt), [this] { return unpacking(); }},
    };
    for (const KillPoint& point : points) {
        SCOPED_TRACE("killed " + point.name);
        kill_at(point);
        const auto on_disk = landed();
        for (const auto& [path, content] : revision_.files) {
            const auto found = on_disk.find(placed(path));
            if (found != on_disk.end()) {
                EXPECT_TRUE(found->second == content)
                    << path << " is not whole: " << found->second.size() << " bytes";
            }
        }
        // A file still on its way is not in place as well.
        if (slow_in_flight()) {
            EXPECT_FALSE(on_disk.contains(placed(kSlowFile)));
        }
        const packs::Instance killed = record();
        EXPECT_FALSE(killed.pack_revision) << *killed.pack_revision;
        for (const auto& [path, digest] : killed.pack_files)
            EXPECT_TRUE(fs::exists(game() / path)) << path;
        // The base layer is swapped in whole or not at all.
        if (const auto layer = bin(); !layer.empty()) {
            EXPECT_TRUE(layer == layer_) << layer.size() << " file(s) in bin";
        }
    }

    publish(revision_);
    start_and_play();
    const auto on_disk = landed();
    ASSERT_EQ(on_disk.size(), revision_.files.size());
    for (const auto& [path, content] : revision_.files)
        EXPECT_TRUE(on_disk.at(placed(path)) == content) << path;
    EXPECT_TRUE(bin() == layer_);
    EXPECT_EQ(record().pack_revision, "K");
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(SyncKill, AKillWhileASyncRunsThenARepublishedPackLeavesNoTemporaryBehind) {
    auto revision = [](std::string name, bool with_config, std::optional<int> layer) {
        test::Revision r{.name = std::move(name), .tracked = {"clientmods"}};
        for (int i = 0; i < 4; ++i)
            r.files[fmt::format("clientmods/m{}.jar", i)] = filler(50000 + i, i);
        // A pack file in a folder the sync never removes files from: nothing but another download
        // of it would replace its temporary file.
        if (with_config)
            r.files["config/pack.cfg"] = filler(300000, 7);
        if (layer)
            r.bin_zip = zip_of(base_layer(*layer));
        return r;
    };
    const auto old_layer = base_layer(1);
    const auto new_layer = base_layer(2);
    const test::Revision installed = revision("S1", false, 1);
    const test::Revision update = revision("S2", true, 2);
    // Republished before the player plays again: without the new file and without a base archive.
    const test::Revision republished = revision("S3", false, std::nullopt);
    // Installed at a small revision, with a world and a settings file of the player's own.
    publish(installed);
    ASSERT_TRUE(test::run_task(sync_pack_instance(sink_, *client_, kPack, index_link())));
    ASSERT_TRUE(atomic_file::create_dirs(game() / "saves/Mundo"));
    ASSERT_TRUE(atomic_file::write_atomic(game() / "saves/Mundo/level.dat", "world"));
    ASSERT_TRUE(atomic_file::create_dirs(game() / "config"));
    ASSERT_TRUE(atomic_file::write_atomic(game() / "config/mine.cfg", "mine"));

    std::vector<KillPoint> points = {
        {"while a settings file of the pack downloads",
         [this] { host_.behave("p1/files/config/pack.cfg", kDrip); },
         [this] { return fs::exists(game() / "config/pack.cfg.vtxtmp"); }},
        {"while the base archive downloads", [this] { host_.behave("p1/bin.zip", kDrip); },
         [this] { return archive_in_flight(); }},
        {"while the base archive is unpacked", [] {}, [this] { return unpacking(); }},
    };
    // And once at a moment drawn at random, named in the trace.
    const auto delay = std::chrono::milliseconds(std::random_device{}() % 2000);
    auto until = std::make_shared<std::chrono::steady_clock::time_point>();
    points.push_back({fmt::format("{} ms after its start", delay.count()),
                      [until, delay] { *until = std::chrono::steady_clock::now() + delay; },
                      [until] { return std::chrono::steady_clock::now() >= *until; }, false});

    for (const KillPoint& point : points) {
        SCOPED_TRACE("killed " + point.name);
        publish(update);
        kill_at(point);
        publish(republished);
        start_and_play();
        for (const auto& [path, content] : republished.files)
            EXPECT_TRUE(atomic_file::read_file(game() / placed(path)).value_or("") == content) << path;
        const auto layer = bin();
        EXPECT_TRUE(layer == old_layer || layer == new_layer) << layer.size() << " file(s) in bin";
        EXPECT_EQ(record().pack_revision, "S3");
        EXPECT_EQ(atomic_file::read_file(game() / "saves/Mundo/level.dat").value_or(""), "world");
        EXPECT_EQ(atomic_file::read_file(game() / "config/mine.cfg").value_or(""), "mine");
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace vtx::sync
