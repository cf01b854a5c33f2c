/*
 * Answers name, profile and skin requests from one list of players, through a single fallback
 * handler that picks the branch by path prefix. No profile id is stored: each lookup recomputes it
 * from the player's name, so the answers agree with one another. The list is shared by the test's
 * thread and the server's threads, and one mutex covers its changes and the making of an answer.
 */
#include "support/fake_vendor.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"

namespace vtx::test {

FakeVendor::FakeVendor() {
    // The handler holds a pointer to this object. The server is the last member, so it is
    // destroyed first and joins its threads while the players and the mutex still exist.
    server_.fallback([this](const TestRequest& r) { return answer(r); });
}

std::string FakeVendor::id_of(std::string_view name) {
    // Lower-casing first gives "Alex" and "ALEX" one id, in line with the name lookup.
    return digest::md5_hex(text::ascii_lower(name));
}

void FakeVendor::add_player(std::string name, std::string skin) {
    std::lock_guard lock(mutex_);
    players_.push_back(Player{std::move(name), std::move(skin), std::nullopt});
}

void FakeVendor::set_properties(std::string_view name, Json properties) {
    std::lock_guard lock(mutex_);
    for (Player& p : players_) {
        if (text::ascii_iequals(p.name, name))
            p.properties = std::move(properties);
    }
}

std::string FakeVendor::outside_urls() const {
    return Json{{"vendor_profiles", server_.url("")}, {"vendor_sessions", server_.url("")}}.dump();
}

TestResponse FakeVendor::answer(const TestRequest& r) {
    constexpr std::string_view profiles = "/users/profiles/minecraft/";
    constexpr std::string_view sessions = "/session/minecraft/profile/";
    constexpr std::string_view skins = "/skins/";
    std::lock_guard lock(mutex_);
    // The pointer reaches into players_ and holds only under the lock taken above.
    auto by = [&](auto matches) -> const Player* {
        const auto it = std::ranges::find_if(players_, matches);
        return it == players_.end() ? nullptr : &*it;
    };
    if (r.method == "GET" && r.path.starts_with(profiles)) {
        const std::string name = text::percent_decode(r.path.substr(profiles.size()));
        const Player* p = by([&](const Player& q) { return text::ascii_iequals(q.name, name); });
        if (p == nullptr)
            return TestResponse::text("", 204);  // the service's answer for an unknown name
        // The stored spelling goes back: a query for "alex" finds "Alex" and is answered with
        // "Alex".
        return TestResponse::json(Json{{"id", id_of(p->name)}, {"name", p->name}}.dump());
    }
    if (r.method == "GET" && r.path.starts_with(sessions)) {
        const std::string id = text::percent_decode(r.path.substr(sessions.size()));
        const Player* p = by([&](const Player& q) { return id_of(q.name) == id; });
        if (p == nullptr)
            return TestResponse::text("", 204);
        Json properties = p->properties.value_or(Json::array(
            {Json{{"name", "textures"},
                  {"value",
                   base64::encode(Json{
                       {"timestamp", 0},
                       {"profileId", id},
                       {"textures", {{"SKIN", {{"url", server_.url(fmt::format("{}{}.png", skins, id))}}}}}}
                                      .dump())}}}));
        return TestResponse::json(Json{{"id", id}, {"name", p->name}, {"properties", properties}}.dump());
    }
    if (r.method == "GET" && r.path.starts_with(skins)) {
        const std::string file = r.path.substr(skins.size());
        const Player* p = by([&](const Player& q) { return id_of(q.name) + ".png" == file; });
        if (p != nullptr) {
            // text() sets a plain-text type, so the header list is replaced as a whole.
            TestResponse ok = TestResponse::text(p->skin);
            ok.headers = {{"Content-Type", "image/png"}};
            return ok;
        }
    }
    return TestResponse::text("not found", 404);
}

}  // namespace vtx::test
