// What reading a catalogue costs in memory: a document of many small values must not take many
// times its own size, whether the reader refuses it or reads it whole.
//
// How the memory is measured depends on the build. The address sanitizer reserves terabytes of
// address space up front and its allocator maps inside that reservation, so a limit on the address
// space says nothing there: its allocator's hooks count the bytes the reading holds at once, in this
// process. Without it, the reading runs in a child process under an address-space limit
// (setrlimit(RLIMIT_AS)), where holding more than the room given fails the allocation.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "base/runtime.hpp"
#include "launch/discord_presence.hpp"
#include "packs/catalogue.hpp"
#include "packs/manifest_fetch.hpp"
#include "support/temp_home.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator interface (its header is not always installed with the compiler).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*, std::size_t),
                                              void (*on_free)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const void* block);
}
#endif

namespace vtx {
namespace {

constexpr std::size_t kCatalogueMiB = 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__)

std::atomic<bool> heap_counting{false};
std::atomic<std::int64_t> heap_held{0};
std::atomic<std::int64_t> heap_most_held{0};

void on_heap_allocation(const volatile void*, std::size_t size) {
    if (!heap_counting.load(std::memory_order_relaxed))
        return;
    const std::int64_t now =
        heap_held.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = heap_most_held.load();
    while (now > peak && !heap_most_held.compare_exchange_weak(peak, now)) {
    }
}

void on_heap_release(const volatile void* block) {
    if (!heap_counting.load(std::memory_order_relaxed) || block == nullptr)
        return;
    heap_held.fetch_sub(
        static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(block))));
}

// True when `work` answers true while holding at most `room` bytes of heap beyond what was held
// before it started.
bool read_within_memory(std::size_t room, const std::function<bool()>& work) {
    static const bool installed = [] {
        __sanitizer_install_malloc_and_free_hooks(on_heap_allocation, on_heap_release);
        return true;
    }();
    (void)installed;
    heap_held = 0;
    heap_most_held = 0;
    heap_counting = true;
    const bool ok = work();
    heap_counting = false;
    EXPECT_LE(heap_most_held.load(), static_cast<std::int64_t>(room)) << "bytes held at most";
    return ok && heap_most_held.load() <= static_cast<std::int64_t>(room);
}

#else

// The address space this process holds now, in bytes.
std::uint64_t own_address_space() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmSize:"))
            return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// True when `work` answers true in a child process that may map at most `room` bytes more than
// this one holds now.
bool read_within_memory(std::size_t room, const std::function<bool()>& work) {
    const std::uint64_t limit = own_address_space() + room;
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit memory{limit, limit};
        if (::setrlimit(RLIMIT_AS, &memory) != 0)
            ::_exit(3);
        try {
            ::_exit(work() ? 0 : 1);
        } catch (const std::bad_alloc&) {
            ::_exit(2);
        }
    }
    if (child < 0)
        return false;
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return false;
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 2) << "the reading ran out of room";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif

TEST(CatalogueMemory, ManySmallValuesCostLittleMoreThanTheirText) {
    // 16 MB of the smallest news entries: refused at the news bound after reading a few thousand.
    std::string tiny = R"({"packs":[{"id":"p","name":"P","version":"1"}],"news":[)";
    while (tiny.size() < 16 * kCatalogueMiB)
        tiny += R"({"id":"n"},)";
    tiny += R"({"id":"n"}]})";
    EXPECT_TRUE(read_within_memory(32 * kCatalogueMiB, [&tiny] { return !packs::parse_manifest(tiny); }));

    // 28 MB in 2,000 entries, each with a long body and a few change lines: read whole, and its view
    // moves the texts instead of copying them.
    std::string large = R"({"packs":[{"id":"p","name":"P","version":"1"}],"news":[)";
    for (int i = 0; i < 2000; ++i) {
        large += fmt::format(R"({}{{"id":"n{}","date":"2024-01-{:02}","body":"{}","changes":["a","b","c"]}})",
                             i == 0 ? "" : ",", i, 1 + i % 28, std::string(14000, 'x'));
    }
    large += "]}";
    ASSERT_GT(large.size(), 28'000'000u);
    EXPECT_TRUE(read_within_memory(2 * large.size() + 32 * kCatalogueMiB, [&large] {
        auto view = packs::build_manifest_view(large);
        return view && view->news.size() == 2000 && view->news.front().body.size() == 14000;
    }));
}

TEST(CatalogueMemory, TheDiscordPresenceReadsItsMemberWithoutATreeOfTheRest) {
    // The presence gets every fetched catalogue; of 16 MB of small news entries it builds nothing.
    test::TempHome home;
    ASSERT_TRUE(atomic_file::create_dirs(home.data()));
    std::string tiny = R"({"discord_presence":{"enabled":true,"application_id":"123456789012345678"},"news":[)";
    while (tiny.size() < 16 * kCatalogueMiB)
        tiny += R"({"id":"n"},)";
    tiny += R"({"id":"n"}]})";
    // The presence is looked at inside the work: without the sanitizer the work runs in a child
    // process, whose presence never reaches this one. The presence starts its refresh timer on the
    // runtime, whose threads are made here first: a child under the memory limit could not make them.
    (void)runtime::executor();
    EXPECT_TRUE(read_within_memory(32 * kCatalogueMiB, [&tiny] {
        launch::apply_manifest_discord_presence(tiny);
        return launch::discord_presence_snapshot().has_value();
    }));
    launch::shutdown_discord_presence();
}

}  // namespace
}  // namespace vtx
