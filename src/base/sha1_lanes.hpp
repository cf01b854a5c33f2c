// SHA-1 of many files at once, one file in each of 16 vector lanes, for processors with AVX-512.
// Hashing a whole folder of pack files is bound by the hash, not by the reads of a page-cached disk:
// one core's SHA-1 instructions take one message at a time, while the 512-bit vectors run the same
// rounds on sixteen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace vtx::digest {

inline constexpr std::size_t kSha1Lanes = 16;

// The five words of SHA-1's state for every lane: words[i][lane].
struct Sha1LaneState {
    alignas(64) std::uint32_t words[5][kSha1Lanes];
};

// Whether this processor runs the vector lanes (AVX-512 F and BW).
[[nodiscard]] bool sha1_lanes_supported() noexcept;

// Sets `lane` to SHA-1's initial state.
void sha1_lanes_reset(Sha1LaneState& state, std::size_t lane) noexcept;

// Runs `blocks` 64-byte blocks of every lane, lane i reading from data[i]. Only call when
// sha1_lanes_supported(); every pointer must have `blocks` * 64 readable bytes.
void sha1_lanes_blocks(Sha1LaneState& state,
                       const std::array<const std::uint8_t*, kSha1Lanes>& data,
                       std::size_t blocks) noexcept;

// A lane's digest in lower-case hexadecimal.
[[nodiscard]] std::string sha1_lane_hex(const Sha1LaneState& state, std::size_t lane);

// Hashes open files, up to 16 at a time: a caller adds files while a lane is free and steps until
// each has come out. Every step reads the next piece of each file and hashes what all lanes have.
class Sha1FileLanes {
  public:
    struct Finished {
        std::size_t id = 0;        // as given to add()
        Result<std::string> hex;   // the digest, or the read's error text
    };

    // `piece` is how much of each file one step reads (rounded up to 64 bytes). Most pack files
    // take one read of this size and one of nothing at their end; the buffers of all lanes (2 MiB)
    // still mostly stay in the core's cache between the read and the hash.
    explicit Sha1FileLanes(std::size_t piece = 128 * 1024);
    Sha1FileLanes(const Sha1FileLanes&) = delete;
    Sha1FileLanes& operator=(const Sha1FileLanes&) = delete;
    ~Sha1FileLanes();

    [[nodiscard]] bool has_free_lane() const noexcept { return active_ < kSha1Lanes; }
    [[nodiscard]] std::size_t active() const noexcept { return active_; }

    // Starts the file; `id` names it in its Finished. Needs a free lane.
    void add(UniqueFd file, std::size_t id);

    // Reads and hashes; files that ended (digest) or failed (error) are appended to `finished`.
    void step(std::vector<Finished>& finished);

  private:
    struct Lane {
        UniqueFd file;
        std::size_t id = 0;
        bool busy = false;
        bool last = false;        // the buffer ends with the padding: the file is read whole
        std::uint64_t length = 0;  // bytes read so far
        std::size_t filled = 0;    // bytes in the buffer
        std::size_t used = 0;      // bytes of it already hashed
    };

    [[nodiscard]] std::uint8_t* buffer(std::size_t lane) noexcept;
    Result<void> refill(std::size_t lane);

    std::size_t piece_;
    std::size_t stride_;
    std::size_t arena_size_ = 0;
    std::uint8_t* arena_ = nullptr;
    std::array<Lane, kSha1Lanes> lanes_{};
    std::size_t active_ = 0;
    Sha1LaneState state_{};
};

}  // namespace vtx::digest
