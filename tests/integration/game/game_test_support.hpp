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
#include <spdlog/sinks/base_sink.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/http.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "config/outside_urls.hpp"
#include "support/fake_game_vendor.hpp"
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

// The messages of the game modules' log targets while it lives, as "target message".
class GameLogCapture {
  public:
    GameLogCapture() : sink_(std::make_shared<Sink>()) {
        for (std::string_view target : kTargets) {
            auto logger = log::logger(target);
            levels_.push_back(logger->level());
            logger->sinks().push_back(sink_);
            logger->set_level(spdlog::level::trace);
        }
    }
    ~GameLogCapture() {
        for (std::size_t i = 0; i < std::size(kTargets); ++i) {
            auto logger = log::logger(kTargets[i]);
            std::erase(logger->sinks(), sink_);
            logger->set_level(levels_[i]);
        }
    }
    [[nodiscard]] std::vector<std::string> lines() const { return sink_->lines(); }
    [[nodiscard]] std::size_t count(std::string_view fragment) const {
        std::size_t n = 0;
        for (const auto& line : lines())
            n += line.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }
    [[nodiscard]] bool has(std::string_view fragment) const { return count(fragment) > 0; }

  private:
    static constexpr std::string_view kTargets[] = {
        "vantorix_lib::core::minecraft::client_meta", "vantorix_lib::core::minecraft::version_manifest",
        "vantorix_lib::core::minecraft::assets",      "vantorix_lib::core::minecraft::libraries",
        "vantorix_lib::core::minecraft::natives",     "vantorix_lib::core::launch"};
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
      public:
        std::vector<std::string> lines() {
            std::lock_guard lock(mutex_);
            return lines_;
        }

      protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            lines_.push_back(fmt::format("{} {}",
                                         std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                         std::string_view(msg.payload.data(), msg.payload.size())));
        }
        void flush_() override {}

      private:
        std::vector<std::string> lines_;
    };
    std::shared_ptr<Sink> sink_;
    std::vector<spdlog::level::level_enum> levels_;
};

// A fresh data folder, the vendor with its standard versions behind the outside addresses, and a
// client.
class GameFilesTest : public ::testing::Test {
  protected:
    GameFilesTest() : urls_(config::kOutsideUrlsVariable.data(), vendor.outside_urls()) {
        vendor.with_standard_versions();
        client = *http::Client::create(http::ClientOptions{.user_agent = "Vantorix/2.0.11"});
    }

    testing::TempHome home;
    FakeGameVendor vendor;

  private:
    testing::EnvVar urls_;

  protected:
    std::shared_ptr<http::Client> client;
};

}  // namespace vtx::test
