/*
 * Runs a Unix socket server on its own thread that stands in for the Discord IPC endpoint, so
 * tests can script its replies and inspect what a client sent. Construction creates a temporary
 * folder, listens there and starts the thread; destruction wakes the thread, joins it and deletes
 * the folder. The thread polls its sockets, cuts the incoming bytes into frames, records each one,
 * and then picks a reply from a script or a default. Test threads share the scripts, frames and
 * counters with it under one mutex, while an atomic flag marks a loop pass in progress.
 */
#include "support/fake_discord.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace vtx::test {

namespace {

using Value = json::Value;

// Writes two little-endian 32-bit words, then the body: opcode 1 with length 300 starts 01 00 00
// 00 2C 01 00 00. The length is a separate argument, so a header can announce more than the body
// holds.
std::string frame_bytes(std::uint32_t opcode, std::uint32_t length, const std::string& body) {
    std::string out(8, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((opcode >> (8 * i)) & 0xFF);
        out[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return out + body;
}

// The caller must ensure four bytes exist from `at`. Going through unsigned char stops a byte such
// as 0xFF from being sign-extended and filling the higher bits.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

// mkdtemp replaces the X characters inside the string itself, so `pattern` holds the real folder
// name afterwards. A failure is recorded against the test but does not stop it.
std::filesystem::path make_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vtx-discord-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    return pattern;
}

}  // namespace

struct FakeDiscord::Impl {
    struct Client {
        UniqueFd fd;
        std::size_t id = 0;
        std::string buffer;
    };

    // Must stay declared before runtime_dir, whose initialiser reads it; members are initialised
    // in declaration order.
    std::filesystem::path folder = make_folder();
    EnvVar runtime_dir{"XDG_RUNTIME_DIR", folder.string()};
    UniqueFd listener;
    // A pipe whose only use is to end a poll that otherwise waits without a timeout.
    UniqueFd wake_read, wake_write;
    std::thread thread;

    // Guards the scripts, observer, frames, counters and live_fds, which both the server thread
    // and test threads touch.
    mutable std::mutex mutex;
    std::deque<Reply> handshakes, activities;
    std::function<void(const Frame&)> observer;
    std::vector<Frame> frames;
    std::size_t accepted = 0, closed = 0;
    // Descriptor numbers only, without ownership; the serve loop's Client objects own the sockets.
    // Rebuilt at the end of each pass for settle() to poll.
    std::vector<int> live_fds;
    std::atomic<bool> busy{false};

    void start() {
        listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (folder / "discord-ipc-0").string();
        // Copying at most size minus one keeps the final zero from the zeroed addr, so the path is
        // always terminated; a longer path would be cut short.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener.get(), 8) != 0)
            ADD_FAILURE() << "the fake Discord socket could not listen at " << path;
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            ADD_FAILURE() << "pipe2 failed";
        wake_read = UniqueFd(pipe_fds[0]);
        wake_write = UniqueFd(pipe_fds[1]);
        // Started last, because serve() uses the listener and the pipe straight away.
        thread = std::thread([this] { serve(); });
    }

    void stop() {
        // Makes a second call harmless, since the thread is no longer joinable after the first.
        if (!thread.joinable())
            return;
        (void)::write(wake_write.get(), "x", 1);
        // The join comes before the folder is removed, so the loop has ended by then. The
        // error_code overload keeps a failed removal from throwing.
        thread.join();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Each call uses up one scripted reply. With a script of just Silence, the first request gets
    // Silence and later ones get `otherwise`.
    Reply next(std::deque<Reply>& script, Reply otherwise) {
        std::lock_guard lock(mutex);
        if (script.empty())
            return otherwise;
        Reply r = script.front();
        script.pop_front();
        return r;
    }

    static void write_all(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
            // a departed client into an error return instead of a SIGPIPE that would kill the test
            // process.
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    static void answer(int fd, Reply reply, const Value& request) {
        // Activity replies echo the request's nonce, or null if it carried none, so a client can
        // match reply to request.
        const Value nonce =
            request.is_object() && request.contains("nonce") ? request.at("nonce") : Value(nullptr);
        auto send_json = [fd](std::uint32_t op, const Value& v) {
            const std::string body = v.dump();
            write_all(fd, frame_bytes(op, static_cast<std::uint32_t>(body.size()), body));
        };
        switch (reply) {
            case Reply::Accept:
                send_json(
                    1,
                    Value{{"cmd", "DISPATCH"}, {"data", {{"v", 1}}}, {"evt", "READY"}, {"nonce", nullptr}});
                return;
            case Reply::RejectWithMessage:
                send_json(2, Value{{"code", 4000}, {"message", "Invalid Client ID"}});
                return;
            case Reply::RejectWithoutMessage:
                send_json(2, Value{{"code", 4000}});
                return;
            case Reply::OtherOpcode:
                send_json(3, Value{{"unexpected", true}});
                return;
            case Reply::Applied:
                send_json(1, Value{{"cmd", "SET_ACTIVITY"},
                                   {"data", Value::object()},
                                   {"evt", nullptr},
                                   {"nonce", nonce}});
                return;
            case Reply::RefusedNumericCode:
            case Reply::RefusedTextCode: {
                Value code = reply == Reply::RefusedNumericCode ? Value(4002) : Value("4002");
                send_json(1, Value{{"cmd", "SET_ACTIVITY"},
                                   {"data", {{"code", code}, {"message", "child \"activity\" fails"}}},
                                   {"evt", "ERROR"},
                                   {"nonce", nonce}});
                return;
            }
            case Reply::Silence:
                return;
            case Reply::HugeHeader:
                // Announces a body of 1073741824 bytes and sends none of it.
                write_all(fd, frame_bytes(1, 1u << 30, ""));
                return;
        }
    }

    void handle_frame(Client& client, std::uint32_t opcode, const std::string& body) {
        Frame frame{client.id, opcode, Value()};
        auto parsed = json::parse(body);
        // A body that does not parse as JSON is kept as a plain string, so the frame is still
        // recorded.
        frame.payload = parsed ? std::move(*parsed) : Value(body);
        std::function<void(const Frame&)> watch;
        {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
            watch = observer;
        }
        // Called on the server thread after the lock is released, so an observer may call frames()
        // or change the scripts without deadlock. The reply waits until it returns.
        if (watch)
            watch(frame);
        if (opcode == 0) {
            answer(client.fd.get(), next(handshakes, Reply::Accept), frame.payload);
        } else if (opcode == 1) {
            const Value* activity = frame.payload.is_object() && frame.payload.contains("args") &&
                                            frame.payload["args"].is_object() &&
                                            frame.payload["args"].contains("activity")
                                        ? &frame.payload["args"]["activity"]
                                        : nullptr;
            // An activity of null, or a missing one, gets no reply and uses up no scripted entry.
            if (activity != nullptr && !activity->is_null())
                answer(client.fd.get(), next(activities, Reply::Applied), frame.payload);
        }
    }

    void serve() {
        std::vector<Client> clients;
        for (;;) {
            // Two fixed entries come first, so clients[i] matches fds[i + 2]. The list is rebuilt
            // on each pass as clients come and go.
            std::vector<pollfd> fds{{wake_read.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
            for (const Client& c : clients)
                fds.push_back({c.fd.get(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            // Set before anything is accepted or read, so input never disappears from a socket
            // while the flag still says idle.
            busy = true;
            if (fds[0].revents != 0)
                return;
            if (fds[1].revents & POLLIN) {
                UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (fd) {
                    std::lock_guard lock(mutex);
                    // Ids start at 1. The new client lies beyond the range covered by this pass's
                    // fds and is first read on the next pass.
                    clients.push_back(Client{std::move(fd), ++accepted, {}});
                }
            }
            for (std::size_t i = 0; i + 2 < fds.size(); ++i) {
                if (fds[i + 2].revents == 0)
                    continue;
                Client& c = clients[i];
                char chunk[4096];
                const ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
                // Zero means the peer closed; errors are treated the same way. The entry stays in
                // the vector for now, because erasing it here would shift the indexes that pair
                // clients with fds.
                if (n <= 0) {
                    c.fd.reset();
                    std::lock_guard lock(mutex);
                    ++closed;
                    continue;
                }
                c.buffer.append(chunk, static_cast<std::size_t>(n));
                // One read may hold part of a frame or several. With 33 bytes buffered and a
                // length of 20, 28 are consumed and 5 wait for more. The sum is done in size_t, so
                // on 64-bit builds a huge length cannot wrap round.
                while (c.buffer.size() >= 8 && c.buffer.size() >= 8 + std::size_t{u32_at(c.buffer, 4)}) {
                    const std::uint32_t op = u32_at(c.buffer, 0);
                    const std::size_t length = u32_at(c.buffer, 4);
                    const std::string body = c.buffer.substr(8, length);
                    c.buffer.erase(0, 8 + length);
                    handle_frame(c, op, body);
                }
            }
            std::erase_if(clients, [](const Client& c) { return !c.fd.valid(); });
            {
                std::lock_guard lock(mutex);
                live_fds.clear();
                for (const Client& c : clients)
                    live_fds.push_back(c.fd.get());
            }
            // Cleared only after live_fds is refreshed, so an idle flag goes with an up-to-date
            // list.
            busy = false;
        }
    }
};

// Polls first and reads busy second. Input taken by the loop was taken after busy was set, so the
// opposite order could miss a pass that began between the two checks.
bool FakeDiscord::settle() const {
    return eventually([this] {
        std::vector<pollfd> fds{{impl_->listener.get(), POLLIN, 0}};
        {
            std::lock_guard lock(impl_->mutex);
            for (int fd : impl_->live_fds)
                fds.push_back({fd, POLLIN, 0});
        }
        // Nothing waiting to be accepted or read, and no pass of the loop under way.
        if (::poll(fds.data(), fds.size(), 0) != 0)
            return false;
        return !impl_->busy.load();
    });
}

FakeDiscord::FakeDiscord() : impl_(std::make_shared<Impl>()) {
    impl_->start();
}

FakeDiscord::~FakeDiscord() {
    // Needed before the members go away: destroying a std::thread that is still joinable
    // terminates the process.
    impl_->stop();
}

void FakeDiscord::script_handshakes(std::vector<Reply> replies) {
    std::lock_guard lock(impl_->mutex);
    // Replaces whatever is left of the previous script instead of adding to it.
    impl_->handshakes.assign(replies.begin(), replies.end());
}

void FakeDiscord::script_activities(std::vector<Reply> replies) {
    std::lock_guard lock(impl_->mutex);
    impl_->activities.assign(replies.begin(), replies.end());
}

void FakeDiscord::on_frame(std::function<void(const Frame&)> observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

std::vector<FakeDiscord::Frame> FakeDiscord::frames() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy, so the caller can walk it while the server thread keeps appending.
    return impl_->frames;
}

std::vector<std::string> FakeDiscord::activity_states() const {
    std::vector<std::string> out;
    for (const Frame& f : frames()) {
        if (f.opcode != 1 || !f.payload.is_object() || !f.payload.contains("args") ||
            !f.payload.at("args").contains("activity"))
            continue;
        const Value& activity = f.payload.at("args").at("activity");
        // Activities of {"state": "Paused"}, null and {} give "Paused", "null" and "?", in order
        // of arrival.
        out.push_back(activity.is_null() ? "null" : activity.value("state", std::string("?")));
    }
    return out;
}

std::size_t FakeDiscord::connections() const {
    std::lock_guard lock(impl_->mutex);
    // Counts every connection accepted so far and never goes down; subtract closed_connections()
    // for those still open.
    return impl_->accepted;
}

std::size_t FakeDiscord::closed_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

const std::filesystem::path& FakeDiscord::folder() const {
    return impl_->folder;
}

}  // namespace vtx::test
