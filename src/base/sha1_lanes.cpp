#include "base/sha1_lanes.hpp"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

#include <fmt/format.h>
#include <immintrin.h>

#include "base/error.hpp"

// GCC 12 takes the intrinsics' deliberately undefined start values (_mm512_undefined_*) for
// uninitialised reads wherever they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace vtx::digest {
namespace {

constexpr std::uint32_t kInitial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
constexpr std::size_t kBlock = 64;

#define VTX_LANES_TARGET __attribute__((target("avx512f,avx512bw")))

// One round: `imm` is the ternary-logic table of the round's function of b, c and d (choose 0xCA,
// parity 0x96, majority 0xE8); `kw` is the round constant already added to the message word. The
// rotated `a` is added last: the sum of the rest is ready by then, so one round waits on the one
// before for two operations. The empty asm keeps the compiler from reordering the additions, which
// it otherwise does into a chain of four.
#define VTX_SHA1_ROUND(imm, kw)                                                                   \
    do {                                                                                          \
        const __m512i f = _mm512_ternarylogic_epi32(b, c, d, imm);                                \
        __m512i rest = _mm512_add_epi32(f, _mm512_add_epi32(e, kw));                              \
        __asm__("" : "+v"(rest));                                                                 \
        const __m512i sum = _mm512_add_epi32(_mm512_rol_epi32(a, 5), rest);                       \
        e = d;                                                                                    \
        d = c;                                                                                    \
        c = _mm512_rol_epi32(b, 30);                                                              \
        b = a;                                                                                    \
        a = sum;                                                                                  \
    } while (0)

// Sixteen rows of sixteen words in, their columns out: out[t] holds word t of every lane.
VTX_LANES_TARGET inline void transpose16(__m512i r[16]) {
    __m512i t[16];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    // u[4g + j]: in each 128-bit part k, word 4k + j of rows 4g .. 4g + 3.
    __m512i u[16];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        u[4 * g + 0] = _mm512_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
        u[4 * g + 1] = _mm512_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
        u[4 * g + 2] = _mm512_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
        u[4 * g + 3] = _mm512_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
    }
    // For each j, the 128-bit parts of u[j], u[4 + j], u[8 + j], u[12 + j] transposed.
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const __m512i v0 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);
        const __m512i v1 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xEE);
        const __m512i v2 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44);
        const __m512i v3 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xEE);
        r[0 + j] = _mm512_shuffle_i32x4(v0, v2, 0x88);
        r[4 + j] = _mm512_shuffle_i32x4(v0, v2, 0xDD);
        r[8 + j] = _mm512_shuffle_i32x4(v1, v3, 0x88);
        r[12 + j] = _mm512_shuffle_i32x4(v1, v3, 0xDD);
    }
}

// Word t of the message schedule, which replaces word t - 16 in the ring of sixteen. A macro, as
// the rounds are: the intrinsics' immediates must stay literal at every optimisation level.
#define VTX_SHA1_SCHEDULE(w, t)                                                                          \
    (w[(t) & 15] = _mm512_rol_epi32(                                                                     \
         _mm512_xor_si512(_mm512_ternarylogic_epi32(w[((t) - 3) & 15], w[((t) - 8) & 15], w[((t) - 14) & 15], 0x96), \
                          w[(t) & 15]),                                                                  \
         1))

#define VTX_SHA1_SCHEDULED_ROUNDS(from, to, imm, k)                              \
    _Pragma("GCC unroll 20") for (int t = (from); t < (to); ++t)                 \
        VTX_SHA1_ROUND(imm, _mm512_add_epi32(VTX_SHA1_SCHEDULE(w, t), k))

VTX_LANES_TARGET void blocks_avx512(Sha1LaneState& state,
                                    const std::array<const std::uint8_t*, kSha1Lanes>& data,
                                    std::size_t blocks) {
    // Each 32-bit word is read big-endian.
    const __m512i swap = _mm512_broadcast_i32x4(_mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
    const __m512i k0 = _mm512_set1_epi32(0x5A827999);
    const __m512i k1 = _mm512_set1_epi32(0x6ED9EBA1);
    const __m512i k2 = _mm512_set1_epi32(static_cast<int>(0x8F1BBCDCu));
    const __m512i k3 = _mm512_set1_epi32(static_cast<int>(0xCA62C1D6u));
    // The state stays in memory between blocks: the rounds need every vector register.
    for (std::size_t n = 0; n < blocks; ++n) {
        __m512i w[16];
#pragma GCC unroll 16
        for (std::size_t lane = 0; lane < kSha1Lanes; ++lane)
            w[lane] = _mm512_shuffle_epi8(_mm512_loadu_si512(data[lane] + n * kBlock), swap);
        transpose16(w);
        __m512i a = _mm512_load_si512(state.words[0]);
        __m512i b = _mm512_load_si512(state.words[1]);
        __m512i c = _mm512_load_si512(state.words[2]);
        __m512i d = _mm512_load_si512(state.words[3]);
        __m512i e = _mm512_load_si512(state.words[4]);
#pragma GCC unroll 16
        for (int t = 0; t < 16; ++t)
            VTX_SHA1_ROUND(0xCA, _mm512_add_epi32(w[t], k0));
        // Rounds 16 to 79 take their words from the schedule, twenty to a function and constant.
        VTX_SHA1_SCHEDULED_ROUNDS(16, 20, 0xCA, k0);
        VTX_SHA1_SCHEDULED_ROUNDS(20, 40, 0x96, k1);
        VTX_SHA1_SCHEDULED_ROUNDS(40, 60, 0xE8, k2);
        VTX_SHA1_SCHEDULED_ROUNDS(60, 80, 0x96, k3);
        _mm512_store_si512(state.words[0], _mm512_add_epi32(_mm512_load_si512(state.words[0]), a));
        _mm512_store_si512(state.words[1], _mm512_add_epi32(_mm512_load_si512(state.words[1]), b));
        _mm512_store_si512(state.words[2], _mm512_add_epi32(_mm512_load_si512(state.words[2]), c));
        _mm512_store_si512(state.words[3], _mm512_add_epi32(_mm512_load_si512(state.words[3]), d));
        _mm512_store_si512(state.words[4], _mm512_add_epi32(_mm512_load_si512(state.words[4]), e));
    }
}

#undef VTX_SHA1_ROUND
#undef VTX_SHA1_SCHEDULE
#undef VTX_SHA1_SCHEDULED_ROUNDS

}  // namespace

bool sha1_lanes_supported() noexcept {
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return supported;
}

void sha1_lanes_reset(Sha1LaneState& state, std::size_t lane) noexcept {
    for (std::size_t i = 0; i < 5; ++i)
        state.words[i][lane] = kInitial[i];
}

void sha1_lanes_blocks(Sha1LaneState& state,
                       const std::array<const std::uint8_t*, kSha1Lanes>& data,
                       std::size_t blocks) noexcept {
    blocks_avx512(state, data, blocks);
}

std::string sha1_lane_hex(const Sha1LaneState& state, std::size_t lane) {
    return fmt::format("{:08x}{:08x}{:08x}{:08x}{:08x}", state.words[0][lane], state.words[1][lane],
                       state.words[2][lane], state.words[3][lane], state.words[4][lane]);
}

// ---- files in lanes ------------------------------------------------------------------------------

Sha1FileLanes::Sha1FileLanes(std::size_t piece)
    : piece_((piece + kBlock - 1) / kBlock * kBlock),
      // Room after a piece for the padding: at most two more blocks.
      stride_(piece_ + 2 * kBlock),
      arena_size_(stride_ * kSha1Lanes) {
    // The buffers are mapped with their pages in place: a first touch of each page, in the
    // middle of a read, costs more than the mapping of all of them at once.
    void* arena = ::mmap(nullptr, arena_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (arena == MAP_FAILED)
        throw std::bad_alloc();
    arena_ = static_cast<std::uint8_t*>(arena);
}

Sha1FileLanes::~Sha1FileLanes() {
    ::munmap(arena_, arena_size_);
}

std::uint8_t* Sha1FileLanes::buffer(std::size_t lane) noexcept {
    return arena_ + lane * stride_;
}

void Sha1FileLanes::add(UniqueFd file, std::size_t id) {
    for (std::size_t i = 0; i < kSha1Lanes; ++i) {
        Lane& lane = lanes_[i];
        if (lane.busy)
            continue;
        lane = Lane{.file = std::move(file), .id = id, .busy = true};
        sha1_lanes_reset(state_, i);
        ++active_;
        return;
    }
}

// Reads the lane's next piece. A short read is not the end of a file: only a read of nothing is.
// At the end the buffer gets SHA-1's padding and the message length, and the file is closed.
Result<void> Sha1FileLanes::refill(std::size_t i) {
    Lane& lane = lanes_[i];
    std::uint8_t* buf = buffer(i);
    lane.filled = 0;
    lane.used = 0;
    while (lane.filled < piece_) {
        const ssize_t n = ::read(lane.file.get(), buf + lane.filled, piece_ - lane.filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failf("{}", os_error_text(errno));
        }
        if (n == 0) {
            lane.last = true;
            break;
        }
        lane.filled += static_cast<std::size_t>(n);
        lane.length += static_cast<std::uint64_t>(n);
    }
    if (!lane.last)
        return {};
    lane.file.reset();
    std::size_t end = lane.filled;
    buf[end++] = 0x80;
    const std::size_t padded = (end + 8 + kBlock - 1) / kBlock * kBlock;
    std::memset(buf + end, 0, padded - 8 - end);
    const std::uint64_t bits = lane.length * 8;
    for (int k = 0; k < 8; ++k)
        buf[padded - 1 - k] = static_cast<std::uint8_t>(bits >> (8 * k));
    lane.filled = padded;
    return {};
}

void Sha1FileLanes::step(std::vector<Finished>& finished) {
    auto end_lane = [&](std::size_t i, Result<std::string> hex) {
        finished.push_back(Finished{lanes_[i].id, std::move(hex)});
        lanes_[i] = Lane{};
        --active_;
    };
    std::size_t blocks = SIZE_MAX;
    for (std::size_t i = 0; i < kSha1Lanes; ++i) {
        Lane& lane = lanes_[i];
        if (!lane.busy)
            continue;
        if (lane.used == lane.filled) {
            if (auto read = refill(i); !read) {
                end_lane(i, fail(std::move(read.error())));
                continue;
            }
        }
        blocks = std::min(blocks, (lane.filled - lane.used) / kBlock);
    }
    if (active_ == 0)
        return;
    // Free lanes hash a busy lane's bytes too; their states are never read.
    std::array<const std::uint8_t*, kSha1Lanes> data{};
    const std::uint8_t* spare = nullptr;
    for (std::size_t i = 0; i < kSha1Lanes; ++i) {
        if (lanes_[i].busy) {
            data[i] = buffer(i) + lanes_[i].used;
            spare = data[i];
        }
    }
    for (auto& p : data) {
        if (p == nullptr)
            p = spare;
    }
    sha1_lanes_blocks(state_, data, blocks);
    for (std::size_t i = 0; i < kSha1Lanes; ++i) {
        Lane& lane = lanes_[i];
        if (!lane.busy)
            continue;
        lane.used += blocks * kBlock;
        if (lane.last && lane.used == lane.filled)
            end_lane(i, sha1_lane_hex(state_, i));
    }
}

}  // namespace vtx::digest
