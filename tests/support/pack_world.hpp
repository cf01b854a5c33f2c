// The outside of a playable pack, on loopback: a pack host serving the pack's index, files and base
// archive (bin/1.7.10.json naming the stand-in's main class, minecraft.jar = the stand-in, natives/
// with a ".so"), the fake game vendor, the Java runtime API with a stub Java 8, and an agent
// publisher whose real agent jar writes its argument into the game folder. The C++ launch tests and
// the fake central program share it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/fake_file_host.hpp"
#include "support/fake_game_vendor.hpp"
#include "support/fake_runtime_api.hpp"
#include "support/http_server.hpp"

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

class PackWorld {
  public:
    static constexpr const char* kPack = "p1";
    static constexpr const char* kPackName = "Pack One";

    PackWorld();

    // Whether the machine can run the world (a JDK for the stand-in and the agent).
    [[nodiscard]] static bool machine_ready();

    // Revision A: mods/modpack.jar and config/a.cfg with the base archive. Revision B adds a file.
    [[nodiscard]] static PackRevision revision_a();
    [[nodiscard]] static PackRevision revision_b();
    // An update for a game that runs: revision A2 is A with mods/old-mod.jar; revision U, from there,
    // changes mods/modpack.jar and config/a.cfg, adds mods/new-mod.jar and drops mods/old-mod.jar.
    [[nodiscard]] static PackRevision revision_update_base();
    [[nodiscard]] static PackRevision revision_update();
    // The revision called `name` ("A", "B", "A2" or "U").
    [[nodiscard]] static std::optional<PackRevision> revision_named(std::string_view name);
    void publish(const PackRevision& revision);
    // The catalogue's entry for the pack, with `index_url` set (or left out with nullopt).
    [[nodiscard]] static nlohmann::ordered_json catalogue_entry(std::optional<std::string> index_url);
    // The pack's published files live at "p1/files/{path}" on the host.
    [[nodiscard]] static std::string file_path(const std::string& path) {
        return std::string(kPack) + "/files/" + path;
    }

    [[nodiscard]] std::string index_link() const { return host_.url("p1/index.json"); }
    // The value of VTX_TEST_OUTSIDE_URLS naming the vendor, the runtime API and the publisher.
    [[nodiscard]] std::string outside_urls() const;

  protected:
    FakeFileHost host_;
    FakeGameVendor vendor_;
    FakeRuntimeApi runtime_api_;
    HttpServer publisher_;
};

}  // namespace vtx::test
