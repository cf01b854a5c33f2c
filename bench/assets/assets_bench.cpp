// Asset download: a vanilla-size asset set (3,600 objects, 200 MB) on a loopback host, fetched into
// an empty store by download_assets and, side by side, by curl with 32 parallel transfers. A second
// download_assets over the filled store must send no request. Prints
//   assets: vantorix X s, curl Y s, ratio R
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/http.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "config/outside_urls.hpp"
#include "game/assets.hpp"
#include "support/fake_game_vendor.hpp"

namespace fs = std::filesystem;
using namespace vtx;

namespace {

constexpr std::size_t kObjects = 3600;
constexpr std::uint64_t kTotalBytes = 200ull * 1000 * 1000;

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "vtx-bench-assets-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the string itself, so the pattern returned
    // below is the name of the folder just created.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// Sizes like a vanilla set: many small objects and a few large ones, summing to the total.
std::vector<std::size_t> object_sizes() {
    std::vector<std::size_t> sizes(kObjects);
    double weight_sum = 0;
    std::vector<double> weights(kObjects);
    for (std::size_t i = 0; i < kObjects; ++i) {
        // A fixed scramble of the index, so every run gets the same sizes. The product is taken in
        // std::size_t: i = 1 gives 2654435761 % 1000 = 761, so r = 0.761 and the weight is about
        // 3.58, while i = 0 gets the minimum of 0.05.
        const double r = static_cast<double>((i * 2654435761u) % 1000) / 1000.0;
        weights[i] = 0.05 + r * r * r * 8;  // a long tail
        weight_sum += weights[i];
    }
    // Scales the weights to shares of kTotalBytes. The cast rounds down and the added 1 keeps
    // every object non-empty, so the sum stays within about 3,600 bytes of the target.
    for (std::size_t i = 0; i < kObjects; ++i)
        sizes[i] = static_cast<std::size_t>(weights[i] / weight_sum * static_cast<double>(kTotalBytes)) + 1;
    return sizes;
}

// Repeatable xorshift filler that differs by seed. The + 1 gives seed 0 a non-zero state, since
// xorshift never leaves zero.
std::string bytes_for(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The last step copies only what is left: for a size of 13, the second step writes 5
        // bytes.
        std::memcpy(out.data() + i, &x, std::min<std::size_t>(8, size - i));
    }
    return out;
}

template <class T>
T run(boost::asio::awaitable<T> task) {
    // Blocks the calling thread until the coroutine ends and rethrows what it threw. Calling it
    // from a thread that the executor needs could deadlock.
    return boost::asio::co_spawn(runtime::executor(), std::move(task), boost::asio::use_future).get();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    // Only warnings and errors: the figures line is what the harness reads.
    log::logger(game::kAssetsTarget)->set_level(spdlog::level::warn);
    test::FakeGameVendor vendor;
    game::AssetIndex index;
    const auto sizes = object_sizes();
    for (std::size_t i = 0; i < kObjects; ++i) {
        std::string hash = vendor.put_asset(bytes_for(sizes[i], static_cast<std::uint32_t>(i)));
        index.objects[fmt::format("minecraft/sounds/object{}.ogg", i)] = game::AssetObject{hash, sizes[i]};
    }

    // The environment is set before the client exists and before any download, so both see the
    // temporary home and the loopback host's addresses.
    const fs::path work = make_temp_dir();
    ::setenv("HOME", (work / "home").c_str(), 1);
    ::unsetenv("APPDATA");
    ::setenv(std::string(config::kOutsideUrlsVariable).c_str(), vendor.outside_urls().c_str(), 1);
    auto client = *http::Client::create(http::ClientOptions{.user_agent = "Vantorix/2.0.11"});

    auto start = std::chrono::steady_clock::now();
    auto report = run(game::download_assets(*client, index));
    const double ours = seconds_since(start);
    if (report.missing != 0) {
        std::fprintf(stderr, "assets: %zu objects missing after download_assets\n", report.missing);
        return 1;
    }

    // Clears the first run's requests, so that the check below counts the second run alone.
    vendor.reset_counts();
    auto second = run(game::download_assets(*client, index));
    if (second.missing != 0 || vendor.requests_under("/") != 0) {
        std::fprintf(stderr, "assets: the second run sent %zu requests\n", vendor.requests_under("/"));
        return 1;
    }

    const fs::path config_file = work / "curl.config";
    {
        // The inner block closes the stream, which flushes the list to disk before curl reads it.
        std::ofstream out(config_file);
        for (const auto& [name, object] : index.objects) {
            // Objects are laid out by the first two characters of their hash: "ab12" would be
            // fetched from /assets/ab/ab12.
            const std::string hh = object.hash.substr(0, 2);
            out << "url = \"" << vendor.url(fmt::format("/assets/{}/{}", hh, object.hash)) << "\"\n";
            out << "output = \"" << (work / "curl" / hh / object.hash).string() << "\"\n";
        }
    }
    const std::string command = fmt::format(
        "curl --silent --no-progress-meter --fail --noproxy '*' --create-dirs --parallel --parallel-max 32 "
        "--config '{}'",
        config_file.string());
    start = std::chrono::steady_clock::now();
    // The time includes starting the shell and curl. With --fail, an HTTP error gives a non-zero
    // status and ends the benchmark.
    const int status = std::system(command.c_str());
    const double theirs = seconds_since(start);
    if (status != 0) {
        std::fprintf(stderr, "assets: curl failed (%d)\n", status);
        return 1;
    }

    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing and losing the result.
    fs::remove_all(work, ec);
    // A ratio below 1 means download_assets was faster: 1 s against 2 s prints 0.50.
    std::printf("assets: vantorix %.3f s, curl %.3f s, ratio %.2f\n", ours, theirs, ours / theirs);
    vendor.server().stop();
    runtime::shutdown();
    http::shutdown();
    return 0;
}
