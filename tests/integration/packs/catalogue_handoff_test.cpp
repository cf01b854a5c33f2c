// The catalogue fetch hands its text on: the fetched text, or on a failed fetch the cached
// manifest.json when it can be read.
#include "packs/catalogue_handoff.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/atomic_file.hpp"
#include "base/runtime.hpp"
#include "commands/types.hpp"
#include "packs/manifest_fetch.hpp"
#include "support/fake_central.hpp"
#include "support/temp_home.hpp"

namespace vtx {
namespace {

class CatalogueHandOff : public ::testing::Test {
  protected:
    static const commands::AppState& state() {
        // Created on first use and then shared by the tests, which need only its HTTP client.
        static const commands::AppState s = *commands::AppState::create();
        return s;
    }
    void SetUp() override {
        ASSERT_TRUE(atomic_file::create_dirs(home_.data()));
        // The receiver holds this fixture's address and stays registered until replaced, which is
        // why TearDown installs an empty one. It may be called on a runtime thread, hence the
        // lock.
        packs::set_catalogue_text_receiver([this](std::string_view text) {
            std::lock_guard lock(mutex_);
            received_.emplace_back(text);
        });
    }
    void TearDown() override { packs::set_catalogue_text_receiver({}); }

    // Returns everything received since SetUp and not just this fetch's text, so the expected
    // lists grow from call to call.
    std::vector<std::string> fetch() {
        auto future = boost::asio::co_spawn(runtime::executor(), packs::fetch_manifest_view(*state().http),
                                            boost::asio::use_future);
        EXPECT_EQ(future.wait_for(std::chrono::seconds(45)), std::future_status::ready);
        (void)future.get();
        std::lock_guard lock(mutex_);
        return received_;
    }

    test::TempHome home_;
    test::FakeCentral central_;
    // Takes its value from central_, which therefore has to be declared first.
    test::EnvVar central_url_{"VTX_CENTRAL_URL", central_.url()};
    std::mutex mutex_;
    std::vector<std::string> received_;
};

TEST_F(CatalogueHandOff, FetchedTextThenTheCachedCopyThenNothing) {
    const std::string published =
        R"({"packs":[{"id":"p","name":"P","version":"1"}],"discord_presence":{"enabled":true}})";
    central_.set_manifest_text(published);
    EXPECT_EQ(fetch(), (std::vector<std::string>{published}));

    // The first fetch left its text in the cache. The failed one falls back on it, so the same
    // text arrives a second time.
    central_.set_manifest_status(503);
    EXPECT_EQ(fetch(), (std::vector<std::string>{published, published}));

    // A cache that no longer parses as a catalogue is still handed on as it reads.
    ASSERT_TRUE(atomic_file::write_atomic(home_.data() / "manifest.json", "{broken"));
    EXPECT_EQ(fetch().back(), "{broken");

    std::filesystem::remove(home_.data() / "manifest.json");
    // With neither an answer nor a cache the receiver is not called: the count stays at three, and
    // no empty text is handed on.
    EXPECT_EQ(fetch().size(), 3u);
}

}  // namespace
}  // namespace vtx
