// What the sync tests share: a data folder of their own, the fake file host, a shell that records
// events, the HTTP client, and a way to run a task to its end.
#pragma once

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/digest.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "packs/instance.hpp"
#include "support/fake_file_host.hpp"
#include "platform/shell_events.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_home.hpp"
#include "sync/progress.hpp"

namespace vtx::test {

template <class T>
T run_task(boost::asio::awaitable<T> task, std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto future = boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future);
    if (future.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "the task did not end";
        std::abort();
    }
    return future.get();
}

inline std::shared_ptr<http::Client> test_client() {
    return *http::Client::create(http::ClientOptions{.user_agent = "vtx-test"});
}

// One published state of a pack: its files and how the index names them.
struct Revision {
    std::string name;
    std::vector<std::string> tracked;
    std::map<std::string, std::string> files;  // published path → content
    std::optional<std::string> bin_zip;        // the base archive's bytes
};

class SyncFixture : public ::testing::Test {
  protected:
    static constexpr const char* kPack = "p1";

    void SetUp() override {
        packs::Instance record;
        record.id = kPack;
        record.name = "Pack One";
        record.installed_at = "2024-01-01T00:00:00Z";
        ASSERT_TRUE(packs::save_instance(record));
    }

    [[nodiscard]] std::string index_link() const { return host_.url("p1/index.json"); }

    // Publishes the files and the index of a revision.
    void publish(const Revision& r) {
        json::Value files = json::Value::object();
        for (const auto& [path, content] : r.files) {
            host_.put("p1/files/" + path, content);
            files[path] = {{"sha1", digest::sha1_hex(content)}, {"size", content.size()}};
        }
        json::Value index = {{"revision", r.name},
                             {"base_url", host_.url("p1/files/")},
                             {"tracked", r.tracked},
                             {"files", files}};
        if (r.bin_zip) {
            host_.put("p1/bin.zip", *r.bin_zip);
            index["bin"] = {{"url", host_.url("p1/bin.zip")},
                            {"sha1", digest::sha1_hex(*r.bin_zip)},
                            {"size", r.bin_zip->size()}};
        }
        host_.put("p1/index.json", json::to_compact(index));
    }

    [[nodiscard]] packs::Instance record() const { return *packs::load_instance(kPack); }
    [[nodiscard]] std::filesystem::path game() const { return home_.data() / "instances/p1/.minecraft"; }

    // The progress events so far, as (percent, message), from the given one on.
    [[nodiscard]] std::vector<events::Progress> progress(std::size_t from = 0) {
        std::vector<events::Progress> out;
        const auto events = shell_.events();
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i].event == "install_progress")
                out.push_back(*json::from_value<events::Progress>(events[i].payload));
        }
        return out;
    }

    test::TempHome home_;
    FakeFileHost host_;
    test::FakeShell shell_;
    // What the sync step reports reaches the recording shell as a command body wires it.
    events::Sink sink_ = platform::emit_to_windows(shell_);
    std::shared_ptr<http::Client> client_ = test_client();
};

}  // namespace vtx::test
