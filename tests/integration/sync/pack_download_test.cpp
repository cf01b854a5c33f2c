// Verified downloads against the loopback file host: each way a published file can be wrong or
// late, with the error kind the retry rule reads, the temporary file's fate, and the index fetch.
#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/download.hpp"
#include "integration/sync/sync_fixture.hpp"
#include "sync/instance_sync.hpp"
#include "sync/pack_download.hpp"
#include "sync/pack_index.hpp"

namespace vtx::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests that call get share one target path and prepare what lies there themselves: nothing,
// an older file or a leftover temporary one.
class PackDownload : public test::SyncFixture {
  protected:
    // sha1 and size are the claims an index would make, passed apart from what the host serves so
    // that a test can make the two disagree.
    Result<void> get(const std::string& path,
                     const std::string& sha1,
                     std::uint64_t size,
                     DownloadControl control = {}) {
        return test::run_task(
            download_verified(*client_, host_.url(path), target_, sha1, size, std::move(control)));
    }
    // Looks at the name itself, not through a link, so a dangling link would count as a leftover
    // too.
    [[nodiscard]] bool temp_exists() const {
        std::error_code ec;
        return fs::exists(fs::symlink_status(fs::path(target_.string() + ".vtxtmp"), ec));
    }

    fs::path target_ = home_.path() / "game/mods/a.jar";
    // 50003 bytes in all; sha1_ is computed from this member and so has to stay declared after it.
    const std::string content_ = std::string(50000, 'z') + "end";
    const std::string sha1_ = digest::sha1_hex(content_);
};

TEST_F(PackDownload, StreamsIntoPlaceReportingTheBytesReceived) {
    host_.put("f/a.jar", content_);
    ASSERT_TRUE(atomic_file::create_dirs(target_.parent_path()));
    // A file already holding the temporary name must neither stop the download nor mix into its
    // result.
    ASSERT_TRUE(atomic_file::write_atomic(target_.string() + ".vtxtmp", "leftover"));
    // The callback runs on the runtime's executor while this thread waits in get, hence the
    // atomics; get returns after the task has ended, so the captured references stay valid.
    std::atomic<std::uint64_t> counted{0};
    std::atomic<bool> went_back{false};
    DownloadControl control;
    control.progress = [&](std::uint64_t received, std::optional<std::uint64_t>) {
        // received is a running total, so it may repeat but not shrink, and its last value has to
        // equal the body's 50003 bytes.
        if (received < counted.load())
            went_back = true;
        counted = received;
    };
    auto done = get("f/a.jar", sha1_, content_.size(), std::move(control));
    ASSERT_TRUE(done) << done.error().render();
    EXPECT_EQ(atomic_file::read_file(target_).value_or(""), content_);
    EXPECT_EQ(counted.load(), content_.size());
    EXPECT_FALSE(went_back.load());
    EXPECT_FALSE(temp_exists());
    const auto requests = host_.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_TRUE(requests[0].query.starts_with("vtxr=")) << requests[0].query;

    // Zero is a valid size. The target still holds the 50003 bytes from above, so a file size of 0
    // also shows that an existing file is replaced.
    host_.put("f/empty", "");
    EXPECT_TRUE(get("f/empty", digest::sha1_hex(""), 0));
    EXPECT_EQ(fs::file_size(target_), 0u);
}

// The host has nothing under this path and answers 404. The old temporary file has to go even
// though no content arrives to overwrite it.
TEST_F(PackDownload, MissingFileIsTypedAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(atomic_file::create_dirs(target_.parent_path()));
    ASSERT_TRUE(atomic_file::write_atomic(target_.string() + ".vtxtmp", "leftover"));
    auto done = get("f/a.jar", sha1_, content_.size());
    ASSERT_FALSE(done);
    const auto* missing = done.error().find<RemoteFileMissing>();
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(*missing, (RemoteFileMissing{"a.jar", host_.url("f/a.jar"), 404}));
    EXPECT_EQ(done.error().render(), "a.jar: HTTP 404 (" + host_.url("f/a.jar") + ")");
    EXPECT_FALSE(temp_exists());
    EXPECT_FALSE(fs::exists(target_));
}

// The older file must survive each case, so a body has to be checked under its temporary name
// before it replaces anything.
TEST_F(PackDownload, WrongBodiesAreContentMismatchesAndKeepTheTarget) {
    ASSERT_TRUE(atomic_file::create_dirs(target_.parent_path()));
    ASSERT_TRUE(atomic_file::write_atomic(target_, "previous"));
    const std::string url = host_.url("f/a.jar");
    std::string changed = content_;
    // Repeats the host's change to get the digest the message will quote: byte 25001 turns from
    // 'z' (0x7a) into a space (0x20). The length stays 50003, so the size check passes and only
    // the digest differs.
    changed[changed.size() / 2] ^= 0x5a;
    std::string upper_sha1 = sha1_;
    for (char& ch : upper_sha1)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        test::FileBehaviour behaviour;
        std::string sha1;
        std::string text;
    };
    // With wrong_size the host's 50004 bytes would fail the digest as well; the expected text
    // shows that the size is reported first.
    const std::vector<Case> cases = {
        {{.wrong_size = true},
         sha1_,
         fmt::format("{}: tamanho inesperado ({} != {})", url, content_.size() + 1, content_.size())},
        {{.wrong_content = true},
         sha1_,
         fmt::format("{}: SHA-1 inválido ({} != {})", url, digest::sha1_hex(changed), sha1_)},
        // A digest published in upper case never matches.
        {{}, upper_sha1, fmt::format("{}: SHA-1 inválido ({} != {})", url, sha1_, upper_sha1)},
    };
    for (const Case& c : cases) {
        host_.put("f/a.jar", content_, c.behaviour);
        auto done = get("f/a.jar", c.sha1, content_.size());
        ASSERT_FALSE(done);
        ASSERT_NE(done.error().find<RemoteContentMismatch>(), nullptr) << done.error().render();
        EXPECT_EQ(done.error().render(), c.text);
        EXPECT_TRUE(is_retryable_sync_error(done.error()));
        EXPECT_FALSE(temp_exists());
        EXPECT_EQ(atomic_file::read_file(target_).value_or(""), "previous");
    }
}

TEST_F(PackDownload, TimeLimitsEndLateDownloads) {
    const std::string url = host_.url("f/a.jar");
    struct Case {
        test::FileBehaviour behaviour;
        // In order: the wait for the answer to begin, the longest stretch without enough data, and
        // the whole transfer.
        DownloadLimits limits;
        std::string text;
    };
    // Each case makes a different limit, or the same one in a different way, run out first. In the
    // third, 1000 bytes per 40 ms is no stall, but 50003 bytes need about 2 s against 700 ms. The
    // 90s and 1800s in the texts are fixed and do not follow the limits set here.
    const std::vector<Case> cases = {
        {{.answer_delay = 3s}, {300ms, 5s, 20s}, "Timeout ao iniciar download " + url},
        {{.stall_after_headers = true},
         {5s, 300ms, 20s},
         "download " + url + ": sem dados por 90s (conexão travada?)"},
        {{.drip_bytes = 1000, .drip_every = 40ms},
         {5s, 1s, 700ms},
         "download " + url + ": timeout após 1800s"},
        // A byte now and then is no stall of its own, yet far below the floor of 1 KiB/s: stalled
        // after a stall limit's time, long before the whole transfer's limit.
        {{.drip_bytes = 10, .drip_every = 50ms},
         {5s, 1s, 8s},
         "download " + url + ": sem dados por 90s (conexão travada?)"},
    };
    for (const Case& c : cases) {
        host_.put("f/a.jar", content_, c.behaviour);
        DownloadControl control;
        control.limits = c.limits;
        auto done = get("f/a.jar", sha1_, content_.size(), std::move(control));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().render(), c.text);
        EXPECT_NE(done.error().find<ElapsedTimeout>(), nullptr);
        EXPECT_TRUE(is_retryable_sync_error(done.error()));
        EXPECT_FALSE(fs::exists(target_));
    }
}

TEST_F(PackDownload, ASlowBodyAboveTheFloorRateIsNoStall) {
    // About 4 KB/s for twice the stall limit, where the floor asks for 1 KiB within each.
    const std::string body(8000, 's');
    host_.put("f/a.jar", body, {.drip_bytes = 200, .drip_every = 50ms});
    DownloadControl control;
    // The whole transfer needs 40 steps of 50 ms, about 2 s, so the 20 s limit stays out of reach
    // and only the stall limit is tested.
    control.limits = {5s, 1s, 20s};
    auto done = get("f/a.jar", digest::sha1_hex(body), body.size(), std::move(control));
    ASSERT_TRUE(done) << done.error().render();
    EXPECT_EQ(atomic_file::read_file(target_).value_or(""), body);
}

TEST_F(PackDownload, StatusAndAddressFailures) {
    // One failure only, so a second request would succeed; that the 429 comes back shows that
    // download_verified leaves retrying to its caller.
    host_.put("f/a.jar", content_, {.failures = 1, .failure_status = 429});
    auto busy = get("f/a.jar", sha1_, content_.size());
    ASSERT_FALSE(busy);
    const auto* failure = download::failure_of(busy.error());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->status, 429);
    EXPECT_TRUE(is_retryable_sync_error(busy.error()));

    // Only https, or http on this machine, carries pack files.
    auto insecure =
        test::run_task(download_verified(*client_, "http://example.invalid/a.jar", target_, sha1_, 1));
    ASSERT_FALSE(insecure);
    EXPECT_EQ(insecure.error().render(), "GET http://example.invalid/a.jar");
    // Another attempt cannot change the address, so this failure is final, unlike the 429 above.
    EXPECT_FALSE(is_retryable_sync_error(insecure.error()));
}

TEST_F(PackDownload, BaseArchiveLandsInTheCache) {
    host_.put("whatever/name.zip", content_);
    auto path = test::run_task(download_pack_bin(
        *client_, kPack, PackBinSection{host_.url("whatever/name.zip"), sha1_, content_.size()}));
    ASSERT_TRUE(path) << path.error().render();
    // The cache name is built from the pack id, not from the link's own file name.
    EXPECT_EQ(*path, home_.data() / "cache/vantorix-p1-bin.zip");
    auto bad_id = test::run_task(download_pack_bin(*client_, "../p", PackBinSection{}));
    ASSERT_FALSE(bad_id);
}

TEST_F(PackDownload, IndexFetchFailuresKeepTheirPrefixes) {
    // Well-formed JSON of the wrong shape: revision is a number where publish writes a string, and
    // there is no tracked list.
    host_.put("i/bad.json", R"({"revision":1,"files":{}})");
    host_.put("i/empty.json", "");
    struct Case {
        std::string link;
        std::string prefix;
    };
    for (const Case& c : std::vector<Case>{{host_.url("i/none.json"), "GET índice status 404 Not Found"},
                                           {host_.url("i/bad.json"), "Parse índice: "},
                                           {host_.url("i/empty.json"), "Parse índice: "},
                                           {"not a url", "GET índice: "},
                                           {"http://example.invalid/i.json", "GET índice: "}}) {
        auto got = test::run_task(fetch_pack_index(*client_, c.link));
        ASSERT_FALSE(got) << c.link;
        EXPECT_TRUE(got.error().render().starts_with(c.prefix)) << got.error().render();
        // The sync does retry a pack file that answers 404, but a failed index fetch is final, its
        // own 404 included.
        EXPECT_FALSE(is_retryable_sync_error(got.error()));
    }
}

}  // namespace
}  // namespace vtx::sync
