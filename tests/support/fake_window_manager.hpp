// The window manager of an X display, played by a test: it holds the root's SubstructureRedirect, so
// the client messages by which applications ask a window manager for something (EWMH) come to it
// and are recorded; it keeps the root's client list of the windows it was given; and it lets every
// other client's window map and move as that client asks, so programs on the same display go on
// as they would without it.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vtx::test {

class FakeWindowManager {
  public:
    struct Message {
        std::string type;  // the message type's atom name
        std::uint64_t window = 0;
        std::array<long, 5> data{};
    };
    struct Client {
        std::optional<pid_t> pid;  // its _NET_WM_PID
        bool mapped = true;
        bool minimized = false;  // _NET_WM_STATE_HIDDEN in its _NET_WM_STATE
    };

    // Connects to the display DISPLAY names and takes the root; the reason when it cannot.
    [[nodiscard]] static std::expected<std::unique_ptr<FakeWindowManager>, std::string> start();
    ~FakeWindowManager();
    FakeWindowManager(const FakeWindowManager&) = delete;
    FakeWindowManager& operator=(const FakeWindowManager&) = delete;

    // A new top-level window of its own, listed last in _NET_CLIENT_LIST.
    std::uint64_t add_client(Client client);
    // Destroys the windows made here and empties the list; drops the messages not taken.
    void remove_clients();
    // Lists the id of a window that no longer exists, as a list can hold for a moment.
    void add_vanished_client();

    [[nodiscard]] std::string atom_name(long atom) const;

    // Handles the events that came so far without waiting.
    void pump();
    // Every client message that reached the server before this call and not taken yet, in order.
    [[nodiscard]] std::vector<Message> take_messages();

  private:
    struct Connection;
    explicit FakeWindowManager(std::unique_ptr<Connection> connection);
    void publish_client_list();

    std::unique_ptr<Connection> x_;
};

}  // namespace vtx::test
