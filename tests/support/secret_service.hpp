// The Secret Service in tests. The plain run must never reach the desktop's real keyring, so tests
// that touch the session store point the session bus at a socket that does not exist
// (`NoSecretService`). The tests that need a real keyring run in a run of their own, inside a
// private D-Bus session with gnome-keyring (support/with_keyring.sh), which sets VTX_TEST_KEYRING.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace vtx::test

// In a test body: skips unless the run provides a real keyring.
#define VTX_REQUIRE_KEYRING()                                                  \
    do {                                                                       \
        if (!vtx::test::keyring_available())                                   \
            GTEST_SKIP() << "needs the keyring run (support/with_keyring.sh)"; \
    } while (false)
