#include "packs/cache_buster.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/random.hpp"
#include "base/url.hpp"

namespace vtx::packs {
namespace {

std::uint64_t random_u64() {
    std::array<std::byte, sizeof(std::uint64_t)> bytes{};
    std::uint64_t value = 0;
    if (random::fill(bytes)) {
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    }
    // Only a cache key: without the secure generator, a value that changes on every call will do.
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

std::string add_cache_buster(std::string_view url) {
    auto busted = url::append_query_pair(url, "vtxr", std::to_string(random_u64()));
    return busted ? std::move(*busted) : std::string(url);
}

}  // namespace vtx::packs
