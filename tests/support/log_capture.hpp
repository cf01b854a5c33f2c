// The log lines of some targets while a capture lives, for tests that check what a module logs.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include "base/log.hpp"

namespace vtx::test {

// While it lives, every message of `targets` (at every level) is kept as "target message"; the
// targets' sinks and levels are given back as they were when it ends.
class LogCapture {
  public:
    explicit LogCapture(std::span<const std::string_view> targets)
        : targets_(targets.begin(), targets.end()), sink_(std::make_shared<Sink>()) {
        for (const std::string& target : targets_) {
            auto logger = log::logger(target);
            levels_.push_back(logger->level());
            logger->sinks().push_back(sink_);
            logger->set_level(spdlog::level::trace);
        }
    }
    ~LogCapture() {
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            auto logger = log::logger(targets_[i]);
            std::erase(logger->sinks(), sink_);
            logger->set_level(levels_[i]);
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const { return sink_->lines(); }
    [[nodiscard]] std::size_t count(std::string_view fragment) const {
        std::size_t n = 0;
        for (const auto& line : lines())
            n += line.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }
    [[nodiscard]] bool has(std::string_view fragment) const { return count(fragment) > 0; }

  private:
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
    std::vector<std::string> targets_;
    std::shared_ptr<Sink> sink_;
    std::vector<spdlog::level::level_enum> levels_;
};

}  // namespace vtx::test
