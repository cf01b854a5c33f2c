// A fake of the game vendor's public profile and session services on 127.0.0.1: a player name to
// its profile id ("/users/profiles/minecraft/{name}"), a profile id to the profile with its
// "textures" property ("/session/minecraft/profile/{id}", base64 of {"textures": {"SKIN": {"url"}}})
// and the skin pictures themselves ("/skins/{id}.png"). The launcher reaches it through the
// outside-address override (`outside_urls`).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.hpp"

namespace vtx::test {

class FakeVendor {
  public:
    using Json = nlohmann::ordered_json;

    FakeVendor();
    FakeVendor(const FakeVendor&) = delete;
    FakeVendor& operator=(const FakeVendor&) = delete;

    // A player the services know (names compared without regard to case), with its skin picture.
    void add_player(std::string name, std::string skin);
    // Replaces the "properties" list the session service answers for the player (a broken property,
    // say).
    void set_properties(std::string_view name, Json properties);
    // The profile id the services give the player.
    [[nodiscard]] static std::string id_of(std::string_view name);

    // {"vendor_profiles": url, "vendor_sessions": url}: the value of the outside-address override.
    [[nodiscard]] std::string outside_urls() const;
    [[nodiscard]] std::vector<TestRequest> requests() const { return server_.requests(); }
    void clear_requests() { server_.clear_requests(); }

  private:
    struct Player {
        std::string name;
        std::string skin;
        std::optional<Json> properties;
    };
    [[nodiscard]] TestResponse answer(const TestRequest& r);

    mutable std::mutex mutex_;
    std::vector<Player> players_;
    HttpServer server_;
};

}  // namespace vtx::test
