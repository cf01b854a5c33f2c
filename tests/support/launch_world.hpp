// A world in which a pack can be played end to end, on loopback: the fake central service (signed
// in, its catalogue naming the pack) and the pack's outside world of support/pack_world.hpp. The pack
// starts installed at revision A.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "support/command_fixture.hpp"
#include "support/pack_world.hpp"
#include "support/stand_in.hpp"

namespace vtx::test {

class LaunchWorld : public CommandTest, public PackWorld {
  protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The catalogue names the pack, with `index_url` set (or left out with nullopt).
    void set_catalogue(std::optional<std::string> index_url);

    [[nodiscard]] std::filesystem::path game_dir() const;
    // The "install_progress" payloads so far, as {stage, percent, message}, without the file
    // downloads' chunk steps.
    [[nodiscard]] std::vector<events::Progress> progress() const;
    // How many events of this name were emitted so far.
    [[nodiscard]] std::size_t emitted(std::string_view event) const;
    // The pack's console backlog, one "stream: line" text each.
    [[nodiscard]] std::vector<std::string> console() const;

    Reply launch(bool skip_sync = false);

    // Whether the set-up ran whole (the machine has a JDK for the stand-in and the agent).
    bool ready_ = false;
    std::optional<EnvVar> outside_;
};

}  // namespace vtx::test
