// The Secret Service in tests. The plain run must never reach the desktop's real keyring, so tests
// that touch the session store point the session bus at a socket that does not exist
// (`NoSecretService`). The tests that need a real keyring run in a run of their own, inside a
// private D-Bus session with gnome-keyring (support/with_keyring.sh), which sets VTX_TEST_KEYRING.
// `SilentBus` stands for a bus that never answers.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/credential_store.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace vtx::test {

[[nodiscard]] inline bool keyring_available() {
    const char* v = std::getenv("VTX_TEST_KEYRING");
    return v != nullptr && std::string_view(v) == "1";
}

class NoSecretService {
  public:
    NoSecretService()
        : bus_("DBUS_SESSION_BUS_ADDRESS",
               "unix:path=" + (std::filesystem::temp_directory_path() / "vtx-no-bus-here").string()) {}

  private:
    vtx::test::EnvVar bus_;
};

// A session bus that takes connections and never says a word: a client's handshake waits for good.
// While it lives DBUS_SESSION_BUS_ADDRESS points at it (only a process that has not connected to a
// session bus yet looks there). When it ends, it waits until the credential store answers as a
// missing one does again, so the calls it held leave no trace for the next test.
class SilentBus {
  public:
    SilentBus()
        : path_(std::filesystem::temp_directory_path() / ("vtx-silent-bus-" + std::to_string(::getpid()))),
          fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)),
          bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path_.string()) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        // Connections wait in the backlog, never accepted and never answered.
        listening_ = fd_ >= 0 &&
                     ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 64) == 0;
    }
    ~SilentBus() {
        if (fd_ >= 0)
            ::close(fd_);
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        NoSecretService none;
        auto entry = platform::credential_entry("Vantorix-test", "silent-bus");
        (void)eventually([&entry] {
            auto read = platform::read_credential(*entry);
            return !read && read.error().render().find("sem resposta") == std::string::npos;
        });
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    [[nodiscard]] bool listening() const { return listening_; }

  private:
    std::filesystem::path path_;
    int fd_;
    bool listening_ = false;
    EnvVar bus_;
};

}  // namespace vtx::test

// In a test body: skips unless the run provides a real keyring.
#define VTX_REQUIRE_KEYRING()                                                  \
    do {                                                                       \
        if (!vtx::test::keyring_available())                                   \
            GTEST_SKIP() << "needs the keyring run (support/with_keyring.sh)"; \
    } while (false)
