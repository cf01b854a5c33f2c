// A world in which a pack can be played end to end, on loopback: the fake central service (signed
// in, its catalogue naming the pack), a pack host serving the pack's index, files and base archive
// (bin/1.7.10.json naming the stand-in's main class, minecraft.jar = the stand-in, natives/ with a
// ".so"), the fake game vendor, the Java runtime API with a stub Java 8, and an agent publisher whose
// real agent jar writes its argument into the game folder. The pack starts installed at revision A.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "support/command_fixture.hpp"
#include "support/fake_file_host.hpp"
#include "support/fake_game_vendor.hpp"
#include "support/fake_runtime_api.hpp"
#include "support/http_server.hpp"
#include "support/stand_in.hpp"

namespace vtx::test {

// A Java agent jar whose premain writes its argument to agent-argument.txt in the working folder,
// padded past the launcher's minimum jar size. Empty when this machine has no javac and jar.
[[nodiscard]] const std::string& recording_agent_jar();

// The file the agent writes into the game folder.
inline constexpr const char* kAgentRecordFile = "agent-argument.txt";

// One published state of the pack.
struct PackRevision {
    std::string name;
    std::map<std::string, std::string> files;  // published path → content
    bool with_bin = true;                      // the standard base archive
};

class LaunchWorld : public CommandTest {
  protected:
    static constexpr const char* kPack = "p1";
    static constexpr const char* kPackName = "Pack One";

    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Revision A: mods/modpack.jar and config/a.cfg with the base archive. Revision B adds a file.
    [[nodiscard]] static PackRevision revision_a();
    [[nodiscard]] static PackRevision revision_b();
    void publish(const PackRevision& revision);
    // The catalogue's entry for the pack, with `index_url` set (or left out with nullopt).
    void set_catalogue(std::optional<std::string> index_url);

    [[nodiscard]] std::string index_link() const { return host_.url("p1/index.json"); }
    [[nodiscard]] std::filesystem::path game_dir() const;
    // The "install_progress" payloads so far, as {stage, percent, message}.
    [[nodiscard]] std::vector<events::Progress> progress() const;
    // How many events of this name were emitted so far.
    [[nodiscard]] std::size_t emitted(std::string_view event) const;
    // The pack's console backlog, one "stream: line" text each.
    [[nodiscard]] std::vector<std::string> console() const;

    Reply launch(bool skip_sync = false);

    // Whether the machine can run the world (a JDK for the stand-in and the agent).
    bool ready_ = false;
    FakeFileHost host_;
    FakeGameVendor vendor_;
    FakeRuntimeApi runtime_api_;
    HttpServer publisher_;
    std::optional<EnvVar> outside_;
};

}  // namespace vtx::test
