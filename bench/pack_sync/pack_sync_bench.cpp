// One run of the pack-sync comparisons, on generated packs served from a loopback host (each body
// served from memory without a copy), all in a temporary folder:
//   - on a pack of 2,000 files / 500 MB: a fresh sync into an empty instance (its files durable
//     before it answers) against curl fetching the same files with `--parallel --parallel-max 6`,
//     alone and followed by `sync -f` (the same durability); and a full re-check of the installed
//     pack (every file hashed, nothing fetched) against sha1sum over the same files, and against
//     `openssl sha1` four ways at once;
//   - on a pack of 60,000 small files (256 bytes to 4 KB, three folders deep): the fresh sync
//     against the same curl followed by `sync -f`, where the cost per file is what counts; and
//     against the same curl followed by a flush of each file on its own (`sync --data`, six at
//     once), the durability the sync gives each file before it counts as installed, so that a
//     crash never leaves an installed file empty: the floor of that choice.
// Each comparison runs twice, the launcher first and then the baseline first, and prints the mean
// of the two; the disk is flushed (untimed) before each timed step, so that no step pays for the
// writes of the one before it.
// Prints: pack_sync_fresh: vantorix X s, curl Y s, ratio R
//         pack_sync_fresh_durable: vantorix X s, curl + sync -f Y s, ratio R
//         pack_sync_recheck: vantorix X s, sha1sum Y s, ratio R
//         pack_sync_recheck_4way: vantorix X s, openssl sha1 x4 Y s, ratio R
//         pack_sync_fresh_small_files: vantorix X s, curl + sync -f Y s, ratio R
//         pack_sync_fresh_small_files_flush_each: vantorix X s, curl + a flush per file Y s, ratio R
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/digest.hpp"
#include "base/http.hpp"
#include "base/runtime.hpp"
#include "packs/instance.hpp"
#include "platform/shell_events.hpp"
#include "support/fake_file_host.hpp"
#include "support/fake_shell.hpp"
#include "sync/file_sync.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vtx;

constexpr int kFiles = 2000;
constexpr std::uint64_t kTotalBytes = 500ull * 1000 * 1000;
constexpr int kSmallFiles = 60000;

template <class F>
double seconds_of(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class T>
T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future).get();
}

std::string content_of(int i, std::size_t size) {
    std::string out(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1);
    for (std::size_t k = 0; k + 8 <= size; k += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + k, &x, 8);
    }
    return out;
}

int report_failure(const std::string& what) {
    std::fprintf(stderr, "pack_sync: %s\n", what.c_str());
    return 1;
}

// The bench's folder and the tools' commands, with what every comparison shares.
struct Bench {
    fs::path work;
    http::Client& client;
    fs::path game_dir = work / ".Vantorix/instances/bench/.minecraft";
    fs::path curl_dir = work / "curl";
    int status = 0;  // the baseline tools' exit codes or'ed together
    std::string failure;

    bool run_shell(const std::string& command) {
        const int rc = std::system(command.c_str());
        status |= rc;
        return rc == 0;
    }
    void empty_folder(const fs::path& dir) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        run_shell(fmt::format("sync -f '{}'", work.string()));
    }

    // Publishes the files of `sizes` under the names `path_of` gives them and answers their index;
    // writes the curl configuration that fetches the same files into curl_dir, and the list of the
    // installed files for the hashing tools.
    sync::PackIndex publish(test::FakeFileHost& host,
                            const std::vector<std::size_t>& sizes,
                            const std::function<std::string(int)>& path_of) {
        sync::PackIndex index;
        index.revision = "bench";
        index.base_url = host.url("files/");
        index.tracked = {"mods"};
        std::ofstream curl_config(work / "curl.cfg");
        std::ofstream sha1_list(work / "files.txt");
        for (int i = 0; i < static_cast<int>(sizes.size()); ++i) {
            const std::string path = path_of(i);
            std::string content = content_of(i, sizes[i]);
            index.files[path] = sync::PackFile{digest::sha1_hex(content), content.size()};
            host.put("files/" + path, std::move(content));
            curl_config << fmt::format("url = \"{}\"\noutput = \"{}\"\n", host.url("files/" + path),
                                       (curl_dir / path).string());
            sha1_list << (game_dir / path).string() << '\0';
        }
        return index;
    }

    // A fresh sync of `index` into the emptied game folder; `failure` says what went wrong.
    double ours_fresh(const sync::PackIndex& index) {
        empty_folder(game_dir);
        test::FakeShell shell;
        const events::Sink sink = platform::emit_to_windows(shell);
        Result<sync::PackSyncReport> fresh = vtx::fail("not run");
        const double s = seconds_of([&] { fresh = run(sync::sync_pack_files(client, "bench", index, sink)); });
        if (!fresh)
            failure = fresh.error().render();
        else if (fresh->downloaded != index.files.size())
            failure = fmt::format("{} files downloaded", fresh->downloaded);
        return s;
    }

    struct CurlTimes {
        double fetch = 0, durable = 0, flushed_each = 0;
    };
    // The curl alone, with its flush of the whole file system, and (when asked) with a flush of
    // each file instead, after a second fetch.
    CurlTimes curl_fresh(bool flush_each) {
        const std::string curl = fmt::format(
            "curl --silent --show-error --no-progress-meter --fail --noproxy '*' --create-dirs --parallel "
            "--parallel-max 6 --config '{}'",
            (work / "curl.cfg").string());
        empty_folder(curl_dir);
        CurlTimes t;
        t.fetch = seconds_of([&] { run_shell(curl); });
        t.durable = t.fetch + seconds_of([&] { run_shell(fmt::format("sync -f '{}'", curl_dir.string())); });
        if (flush_each) {
            empty_folder(curl_dir);
            const double fetch = seconds_of([&] { run_shell(curl); });
            t.flushed_each = fetch + seconds_of([&] {
                run_shell(fmt::format("find '{}' -type f -print0 | xargs -0 -n 1000 -P 6 sync --data",
                                      curl_dir.string()));
            });
        }
        return t;
    }

    struct FreshSums {
        double ours = 0, curl = 0, durable = 0, flushed_each = 0;
    };
    // Two rounds, the launcher first and then curl first.
    FreshSums compare_fresh(const sync::PackIndex& index, bool flush_each = false) {
        FreshSums sums;
        for (int round = 0; round < 2 && failure.empty(); ++round) {
            double ours = 0;
            CurlTimes theirs;
            if (round == 0) {
                ours = ours_fresh(index);
                theirs = curl_fresh(flush_each);
            } else {
                theirs = curl_fresh(flush_each);
                ours = ours_fresh(index);
            }
            sums.ours += ours;
            sums.curl += theirs.fetch;
            sums.durable += theirs.durable;
            sums.flushed_each += theirs.flushed_each;
        }
        return sums;
    }
};

void line(const char* name, double ours, const char* baseline, double theirs) {
    std::printf("%s: vantorix %.3f s, %s %.3f s, ratio %.2f\n", name, ours / 2, baseline, theirs / 2,
                ours / theirs);
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "vtx-bench-pack-sync-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return report_failure("mkdtemp failed");
    const fs::path work = pattern;
    ::setenv("HOME", work.c_str(), 1);
    ::unsetenv("APPDATA");
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{work};

    {
        packs::Instance record;
        record.id = "bench";
        record.name = "Bench";
        if (auto saved = packs::save_instance(record); !saved)
            return report_failure(saved.error().render());
        auto client = http::Client::create(http::ClientOptions{.user_agent = "vtx-bench"});
        if (!client)
            return report_failure(client.error().render());
        Bench bench{.work = work, .client = **client};

        Bench::FreshSums large;
        double check_sum = 0, sha1sum_sum = 0, openssl_sum = 0;
        {
            test::FakeFileHost host;
            // Sizes from 50 KB to about 450 KB, 500 MB in all.
            std::vector<std::size_t> sizes(kFiles);
            std::uint64_t sum = 0;
            for (int i = 0; i < kFiles; ++i)
                sum += sizes[i] = 50000 + static_cast<std::size_t>((i * 7919) % 400000);
            sizes.back() += kTotalBytes - sum;
            const sync::PackIndex index =
                bench.publish(host, sizes, [](int i) { return fmt::format("mods/{:02}/f{:04}.jar", i % 20, i); });
            large = bench.compare_fresh(index);
            if (!bench.failure.empty())
                return report_failure(bench.failure);

            auto ours_check = [&] {
                test::FakeShell shell;
                const events::Sink sink = platform::emit_to_windows(shell);
                Result<sync::PackSyncReport> again = vtx::fail("not run");
                const double s =
                    seconds_of([&] { again = run(sync::sync_pack_files(**client, "bench", index, sink)); });
                if (!again || again->downloaded != 0 || again->local_files != kFiles)
                    bench.failure = "the re-check did not find the pack installed";
                return s;
            };
            const std::string sha1sum =
                fmt::format("xargs -0 -a '{}' sha1sum > /dev/null", (work / "files.txt").string());
            const std::string openssl =
                fmt::format("xargs -0 -P4 -n 500 -a '{}' openssl sha1 > /dev/null", (work / "files.txt").string());
            auto timed = [&](const std::string& command) { return seconds_of([&] { bench.run_shell(command); }); };
            for (int round = 0; round < 2; ++round) {
                if (round == 0) {
                    check_sum += ours_check();
                    sha1sum_sum += timed(sha1sum);
                    openssl_sum += timed(openssl);
                } else {
                    openssl_sum += timed(openssl);
                    sha1sum_sum += timed(sha1sum);
                    check_sum += ours_check();
                }
                if (!bench.failure.empty())
                    return report_failure(bench.failure);
            }
        }

        Bench::FreshSums small;
        {
            test::FakeFileHost host;
            std::vector<std::size_t> sizes(kSmallFiles);
            for (int i = 0; i < kSmallFiles; ++i)
                sizes[i] = 256 + static_cast<std::size_t>((i * 7919) % 3840);
            const sync::PackIndex index = bench.publish(host, sizes, [](int i) {
                return fmt::format("mods/{:02}/{:02}/s{:05}.dat", i % 30, (i / 30) % 20, i);
            });
            small = bench.compare_fresh(index, true);
            if (!bench.failure.empty())
                return report_failure(bench.failure);
        }
        if (bench.status != 0)
            return report_failure("a baseline tool failed");

        line("pack_sync_fresh", large.ours, "curl", large.curl);
        line("pack_sync_fresh_durable", large.ours, "curl + sync -f", large.durable);
        line("pack_sync_recheck", check_sum, "sha1sum", sha1sum_sum);
        line("pack_sync_recheck_4way", check_sum, "openssl sha1 x4", openssl_sum);
        line("pack_sync_fresh_small_files", small.ours, "curl + sync -f", small.durable);
        line("pack_sync_fresh_small_files_flush_each", small.ours, "curl + a flush per file", small.flushed_each);
        std::fflush(stdout);
    }
    runtime::shutdown();
    http::shutdown();
    return 0;
}
