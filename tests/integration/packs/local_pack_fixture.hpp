// What the tests of the installed-pack commands share: a data folder of their own with instance
// folders built at test time, the commands called through the real dispatcher, and zips written
// with libarchive the way packers write them.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "packs/instance.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_home.hpp"

namespace vtx::test {

namespace fs = std::filesystem;
using commands::Json;

// Helpers and a gtest fixture that drive the installed-pack commands end to end. A test lays files
// down in its temporary data folder, sends a command by name through the dispatcher and compares
// the answer as a Reply. The fixture's call() reduces what the responder received to the same flag
// and value that ok() and rejected() build, so one EXPECT_EQ checks both the outcome and its
// content. The home and the shell are new for each test, while the application state is built once
// and shared.
struct Reply {
    bool ok = false;
    Json value;
    friend bool operator==(const Reply&, const Reply&) = default;
};

// gtest prints a failed comparison through this operator, which it finds because it lives in the
// same namespace as Reply.
inline std::ostream& operator<<(std::ostream& os, const Reply& r) {
    return os << (r.ok ? "ok " : "rejected ") << r.value.dump();
}

inline Reply ok(Json value) {
    return {true, std::move(value)};
}
inline Reply rejected(std::string text) {
    return {false, Json(std::move(text))};
}

inline packs::Instance instance_record(std::string id) {
    packs::Instance i;
    i.id = std::move(id);
    i.name = "Pack " + i.id;
    i.pack_version = "1.0";
    i.mc_version = "1.7.10";
    i.installed_at = "2024-05-01T12:00:00Z";
    i.icon = "technic";
    return i;
}

// The ASSERT ends this helper only, not the test that called it, and it compiles only because the
// function returns void.
inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened gives an empty string, the same as an empty file; check existence
// apart where the two must differ.
inline std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ZipItem {
    std::string name;
    std::string data;
};

// A real zip, deflated or stored.
inline void write_zip(const fs::path& path, const std::vector<ZipItem>& items, bool deflate = true) {
    fs::create_directories(path.parent_path());
    struct archive* a = archive_write_new();
    ASSERT_NE(a, nullptr);
    archive_write_set_format_zip(a);
    if (deflate) {
        archive_write_zip_set_compression_deflate(a);
    } else {
        archive_write_zip_set_compression_store(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const ZipItem& item : items) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_copy_pathname(e, item.name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
        // libarchive's error codes are negative and ARCHIVE_WARN is the mildest below
        // ARCHIVE_RETRY, so this accepts a warning and stops at ARCHIVE_FAILED or ARCHIVE_FATAL.
        ASSERT_GE(archive_write_header(a, e), ARCHIVE_WARN) << archive_error_string(a);
        ASSERT_EQ(archive_write_data(a, item.data.data(), item.data.size()),
                  static_cast<la_ssize_t>(item.data.size()));
        archive_entry_free(e);
    }
    // Closing writes the zip's central directory, so the file is complete only after this
    // succeeds.
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

// Every path below `root` (links not followed), for comparing a tree before and after.
inline std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(fs::relative(it->path(), root).string());
    // Directory iteration has no defined order; sorting lets callers compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

class LocalPackTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { commands::register_all_commands(); }

    static const commands::AppState& state() {
        // Built at the first call() and kept until the process ends, so it outlives the home_ of
        // the test that first needed it.
        static const commands::AppState s = *commands::AppState::create();
        return s;
    }

    // Blocks the test thread until the command answers through the responder. With no answer in 30
    // seconds it records a failure and returns a default Reply, that is a rejection with a null
    // value.
    Reply call(std::string name, Json args = Json::object()) {
        auto responder = std::make_shared<test::PromiseResponder>();
        auto future = responder->future();
        EXPECT_TRUE(commands::invoke_handler(
            shell_, state(), platform::CommandCall{name, std::move(args), responder, "main"}));
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer from " << name;
            return {};
        }
        auto answer = future.get();
        return {answer.ok, answer.value};
    }

    // An installed pack: its record, and its game folder.
    fs::path install(const std::string& id) {
        // The record goes through the real save_instance, so the file has the format the commands
        // read. The game folder is made empty, and its path is returned for the test to fill.
        EXPECT_TRUE(packs::save_instance(test::instance_record(id)));
        fs::path game = home_.data() / "instances" / id / ".minecraft";
        fs::create_directories(game);
        return game;
    }

    test::TempHome home_;
    test::FakeShell shell_;
};

}  // namespace vtx::test
