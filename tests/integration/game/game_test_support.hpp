// What the game-file tests share: a data folder of their own, the fake vendor behind the outside
// addresses, an HTTP client, a way to run a task to its end, and the game modules' log lines.
#pragma once

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/http.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "config/outside_urls.hpp"
#include "support/fake_game_vendor.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace vtx::test {

template <class T>
T run_task(boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future);
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the task did not end within 60 s";
        std::abort();
    }
    return future.get();
}

// The game modules' log targets, for a LogCapture.
inline constexpr std::string_view kGameLogTargets[] = {
    "vantorix_lib::core::minecraft::client_meta", "vantorix_lib::core::minecraft::version_manifest",
    "vantorix_lib::core::minecraft::assets",      "vantorix_lib::core::minecraft::libraries",
    "vantorix_lib::core::minecraft::natives",     "vantorix_lib::core::launch"};

// A fresh data folder, the vendor with its standard versions behind the outside addresses, and a
// client.
class GameFilesTest : public ::testing::Test {
  protected:
    GameFilesTest() : urls_(config::kOutsideUrlsVariable.data(), vendor.outside_urls()) {
        vendor.with_standard_versions();
        client = *http::Client::create(http::ClientOptions{.user_agent = "Vantorix/2.0.11"});
    }

    test::TempHome home;
    FakeGameVendor vendor;

  private:
    test::EnvVar urls_;

  protected:
    std::shared_ptr<http::Client> client;
};

}  // namespace vtx::test
