// Times a program from its start to the screen it settles on, read from a virtual display's frame
// buffer (Xvfb -fbdir writes the screen as an XWD file that it keeps mapped, so reading the file
// reads the live screen). The screen is sampled every few milliseconds; every distinct frame is kept
// with its time. Once the screen has not changed for SETTLE seconds (small changes such as a blinking
// caret do not count), that frame is the settled screen, and the answer is the time of the first
// frame that already looked like it. The program is then ended.
//
//   vtx_bench_first_paint FRAMEBUFFER_FILE SETTLE_S BOUND_S PROGRAM [ARGS...]
//
// Prints the seconds from the start to the first such frame, e.g. "1.234".
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStride = 4;                  // every 4th pixel of every 4th row
constexpr int kChannelSlack = 2;  // colour steps that still count as the same pixel
constexpr double kSameFrameShare = 0.001;   // share of sampled pixels that may differ
constexpr auto kPoll = std::chrono::milliseconds(4);

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "first_paint: %s\n", why.c_str());
    std::exit(1);
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

struct FrameBuffer {
    const unsigned char* pixels = nullptr;
    std::uint32_t width = 0, height = 0, bytes_per_line = 0;
};

// The XWD header: big-endian 32-bit fields; the pixels follow it and the colour map.
FrameBuffer map_frame_buffer(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die(std::string("cannot open ") + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 100)
        die("the frame buffer file is too short");
    void* base = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED)
        die("cannot map the frame buffer");
    const auto* h = static_cast<const unsigned char*>(base);
    const std::uint32_t header_size = be32(h), bits_per_pixel = be32(h + 11 * 4);
    FrameBuffer fb;
    fb.width = be32(h + 4 * 4);
    fb.height = be32(h + 5 * 4);
    fb.bytes_per_line = be32(h + 12 * 4);
    const std::uint32_t colours = be32(h + 19 * 4);
    const std::size_t offset = header_size + std::size_t(colours) * 12;
    if (bits_per_pixel != 32 || offset + std::size_t(fb.bytes_per_line) * fb.height > std::size_t(st.st_size))
        die("a frame buffer of 32-bit pixels is needed (Xvfb -screen 0 WxHx24)");
    fb.pixels = h + offset;
    return fb;
}

using Frame = std::vector<std::uint32_t>;

Frame sample(const FrameBuffer& fb) {
    Frame frame;
    frame.reserve((fb.width / kStride + 1) * (fb.height / kStride + 1));
    for (std::uint32_t y = 0; y < fb.height; y += kStride) {
        const unsigned char* row = fb.pixels + std::size_t(y) * fb.bytes_per_line;
        for (std::uint32_t x = 0; x < fb.width; x += kStride) {
            std::uint32_t v;
            std::memcpy(&v, row + std::size_t(x) * 4, 4);
            frame.push_back(v & 0xffffff);
        }
    }
    return frame;
}

std::size_t differing(const Frame& a, const Frame& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        for (int shift = 0; shift < 24; shift += 8) {
            int d = int((a[i] >> shift) & 0xff) - int((b[i] >> shift) & 0xff);
            if (d > kChannelSlack || d < -kChannelSlack) {
                ++n;
                break;
            }
        }
    }
    return n;
}

bool alike(const Frame& a, const Frame& b) {
    return double(differing(a, b)) <= kSameFrameShare * double(a.size());
}

void end_program(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: vtx_bench_first_paint FRAMEBUFFER_FILE SETTLE_S BOUND_S PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    const FrameBuffer fb = map_frame_buffer(argv[1]);
    const auto settle = std::chrono::duration<double>(std::atof(argv[2]));
    const auto bound = std::chrono::duration<double>(std::atof(argv[3]));

    struct Shot {
        Clock::time_point at;
        Frame frame;
    };
    std::vector<Shot> shots;
    shots.push_back({Clock::now(), sample(fb)});
    const Frame empty = shots.front().frame;

    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[4], nullptr, nullptr, argv + 4, environ) != 0)
        die(std::string("cannot start ") + argv[4]);

    // The frame the screen may be settling on, and since when it has looked like that.
    std::size_t candidate = 0;
    Clock::time_point candidate_since = start;
    bool settled = false;
    while (Clock::now() - start < bound) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            die("the program ended before its screen settled");
        Frame now = sample(fb);
        const auto at = Clock::now();
        if (now != shots.back().frame)
            shots.push_back({at, std::move(now)});
        if (!alike(shots.back().frame, shots[candidate].frame)) {
            candidate = shots.size() - 1;
            candidate_since = at;
        }
        if (candidate > 0 && !alike(shots[candidate].frame, empty) && at - candidate_since >= settle) {
            settled = true;
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    end_program(pid);
    if (!settled)
        die("the screen did not settle");
    const Frame& final_frame = shots[candidate].frame;
    // VTX_BENCH_FRAME_LOG=1: every distinct frame's time and how much of it differs from the
    // settled one, on stderr, to see where a start-up spends its time.
    if (const char* log = std::getenv("VTX_BENCH_FRAME_LOG"); log != nullptr && *log == '1') {
        for (const Shot& shot : shots)
            std::fprintf(stderr, "frame %.3f s: %.1f %% unlike the settled one\n",
                         std::chrono::duration<double>(shot.at - start).count(),
                         100.0 * double(differing(shot.frame, final_frame)) / double(final_frame.size()));
    }
    for (const Shot& shot : shots) {
        if (alike(shot.frame, final_frame)) {
            std::printf("%.3f\n", std::chrono::duration<double>(shot.at - start).count());
            return 0;
        }
    }
    die("no frame like the settled one");
}
