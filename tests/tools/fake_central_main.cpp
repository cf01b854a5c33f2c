// vtx_fake_central: the fake central service as a process of its own, for the browser tests.
//
// Start it, read one line from its standard output: {"url": "http://127.0.0.1:PORT", "outside_urls":
// "{...}"}; point the launcher's VTX_CENTRAL_URL at the address and VTX_TEST_OUTSIDE_URLS at the
// text, which names the fake game vendor's profile and session services run beside it. It ends on SIGTERM,
// SIGINT, or when its standard input reaches end of file (so it goes away with the test runner that holds the
// pipe; start it with standard input on a pipe, not on /dev/null, which ends it at once).
//
// The central service's endpoints: the update check and the installer download, "/ws",
// "/api/badges", "/api/auth/login", "/api/auth/register", "/api/auth/refresh" (each refresh token
// works once), "/api/auth/logout", "/api/auth/forgot-password", "/api/auth/me" (Bearer) and the
// game-session service "/authserver/validate" and "/authserver/refresh", and the catalogue
// "/api/launcher/manifest", the security endpoints ("/api/auth/2fa/*", "/api/auth/change-password",
// the Google link "/api/auth/google/url", ".../result/{state}", ".../unlink"; two-factor codes are
// "246810"), the Google sign-in ("/api/auth/google/login/url", ".../login/result/{state}",
// "/api/auth/google/register"), the account textures "/api/player/skin|cape" and the public
// pictures "/textures/skin/{uuid}.png", "/textures/default_skin.png".
//
// Besides them it answers these control routes:
//
//   POST   /__fake/scenario   body: a JSON object; its keys, all optional, are applied in this order:
//            "reset": true                     every scenario back to its default
//            "update": "none"                  the update check answers 204 (the default)
//            "update": "offer"                 the check offers a build; with it, optionally:
//                "version", "channel", "notes", "pub_date", "sha256", "size", "download_url"
//                (unset: the digest, size and address of the installer being served) and
//                "digest": "wrong" (a well-formed digest of other bytes)
//            "update": "error"                 the check answers "status" (500) with "body"
//            "update": "malformed"             the check answers 200 with "body" (a cut-off offer)
//            "update_delay_ms": N              the check answers only after N ms (a slow service)
//            "download": {"status": 200, "body": "", "length": true,
//                         "chunk_size": 0, "chunk_delay_ms": 0}
//                                              how the installer download answers; "length": false
//                                              sends it chunked, without a declared length
//            "badges": [...]                   the list "/api/badges" answers
//            "badges_status": 500              "/api/badges" fails with this status
//            "manifest": {...} | "text"        what "/api/launcher/manifest" answers: a catalogue
//                                              document, or a text as it is (a broken one); the
//                                              default offers "gravemire" on "vtx-primary"
//            "manifest_status": 503            the catalogue fails with this status
//            "manifest_delay_ms": N            the catalogue answers only after N ms
//            "accounts": [{"email": ..., "password": ..., "username": ..., "totp_code": "123456",
//                          "yggdrasil": true, "player": {PlayerInfo members}}]
//                                              adds accounts (a known e-mail: replaces its data);
//                                              with "totp_code" login answers 401 "2FA_REQUIRED"
//                                              until that code comes; the default account is
//                                              ana@vantorix.test / senha-da-ana (user Ana)
//            "expires_in": 900                 `expires_in` of the access tokens issued from now on
//            "expire_access_tokens": true      every access token issued so far answers 401
//            "revoke_refresh_tokens": true     every refresh token issued so far is refused (401)
//            "unauthorized": N                 the next N requests with a valid access token answer
//                                              401 anyway (then 200 again)
//            "expire_game_tokens": true        "/authserver/validate" refuses the game tokens issued
//                                              so far (403); "/authserver/refresh" still renews them
//            "revoke_game_tokens": true        both refuse them (403)
//            "refresh_yggdrasil": true         "/api/auth/refresh" also issues game credentials
//            "faults": {"/api/auth/me": {"status": 503, "body": "...", "content_type": "...",
//                                        "delay_ms": 0, "cut": false, "times": -1}, "/x": null}
//                                              how a path of the account, game-session, badge
//                                              and catalogue endpoints misbehaves, for "times"
//                                              answers (-1: until cleared; null clears it):
//                                              "status" answers it with
//                                              "body" (text, or JSON written out) instead of the
//                                              normal answer; without "status" the normal answer
//                                              comes after "delay_ms"; "cut" breaks the body off
//            "google_finish": {"state": latest attempt, "result": "done" | "needs_setup" | "error" |
//                              "expired" | "pending", "email": ..., "google_name": ..., "error": ...,
//                              "refresh_token": true, "visit_callback": false}
//                                              how a Google sign-in or link attempt ends; with
//                                              "visit_callback" the fake then calls the launcher's
//                                              loopback address as the browser would; the state
//                                              "next" gives the outcome to the next attempt as it
//                                              opens
//            "textures": {"ana@vantorix.test": {"skin": base64 | null, "cape": base64 | null}}
//                                              the account's pictures at the service
//            "progression": {"email": (the default account), "battle_pass": {BattlePassState},
//                            "battle_pass_missions": [...], "battle_pass_bump_revision": true,
//                            "quests": {QuestsToday}, "quest_claim_ok": false,
//                            "rewards": {CurrentRewards}, "rewards_bump_revision": true}
//                                              the account's battle pass, quests and campaign; the
//                                              actions change them (see fake_central_progression.cpp)
//            "push": {"event": ..., "data": ...}
//                                              sent at once to every connected WebSocket
//            "ws": "close" | "silent" | "pong" close every socket now; stop / resume answering
//                                              {"type":"PING"} with a PONG notice
//          answers {"ok": true}, or 400 {"error": "..."} for an unknown key or a wrong type
//   GET    /__fake/requests   the requests received, in order, secrets masked (tokens, passwords,
//                             two-factor codes: "***", "Bearer ***"): a JSON array of
//                             {"method", "path", "query", "target", "headers", "body"} with the
//                             header names in lower case
//   DELETE /__fake/requests   forgets them
//   POST   /__fake/installer  body: the bytes to serve as the installer download; answers
//                             {"ok": true, "size": N, "sha256": "..."}
//   GET    /__fake/uploads    the texture uploads received, in order: [{"kind": "skin" | "cape",
//                             "parts": [{"name", "filename", "content_type", "data": base64}]}]
//   GET    /__fake/ws         {"open": N, "received": [frames from the clients], "tokens": [...]}
//   POST   /__fake/vendor     body: {"players": [{"name": ..., "skin": base64}]}: players the fake
//                             vendor knows from now on, with their skin pictures
//   GET    /__fake/vendor/requests  the requests the fake vendor received, as /__fake/requests
//
// Started with --pack-world, it also runs the outside world of a playable pack (see
// support/pack_world.hpp: the pack host, the game vendor's versions, libraries and assets, the Java
// runtime API with a stub Java 8 and the agent publisher whose jar writes its argument into the game
// folder); the line then names them in "outside_urls" too and carries "pack": the pack's catalogue
// entry. The pack is published at revision A; a scenario's "pack" key, after the others, changes it:
//
//            "pack": {"revision": "A" | "B" | "A2" | "U",
//                                              publishes that revision: B adds config/b.cfg; A2 adds
//                                              mods/old-mod.jar; U, the update from A2, changes
//                                              mods/modpack.jar and config/a.cfg, adds
//                                              mods/new-mod.jar and drops mods/old-mod.jar
//                     "files": {"mods/modpack.jar": {"status": 404, "times": -1,
//                                                    "drip_bytes": 0, "drip_every_ms": 0} | null},
//                                              how a published file answers: "times" answers with
//                                              "status" (-1: every time) and then the file, dripped
//                                              `drip_bytes` at a time; null: normally again
//                     "catalogue": true,       the catalogue is the default one with the pack beside
//                                              "gravemire" and Discord Rich Presence switched on
//                     "index_url": false}      ...and its entry leaves `index_url` out (true: back in)
//          "reset" also puts the pack back to revision A, its files answering normally.
//   GET    /__fake/pack/requests  {"index": N, "total": N}: requests that reached the pack host
//
// Control requests are not part of the recorded requests.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "support/fake_central.hpp"
#include "support/fake_vendor.hpp"
#include "support/pack_world.hpp"

namespace {

using Json = nlohmann::ordered_json;

// The pack world with the control the program gives it.
class ServedPackWorld : public vtx::test::PackWorld {
  public:
    ServedPackWorld() { publish(revision_a()); }

    void reset() {
        std::lock_guard lock(mutex_);
        for (const auto& [path, content] : revision_a().files)
            host_.behave(file_path(path), {});
        revision_ = "A";
        with_index_url_ = true;
        catalogue_set_ = false;
        publish(revision_a());
    }

    // Applies a scenario's "pack" member; a text on a wrong member. The catalogue, when asked for,
    // goes to `central`.
    std::optional<std::string> apply(const Json& pack, vtx::test::FakeCentral& central) {
        if (!pack.is_object())
            return "\"pack\" is an object";
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : pack.items()) {
            if (key != "revision" && key != "files" && key != "catalogue" && key != "index_url")
                return "unknown key pack." + key;
        }
        if (pack.contains("index_url")) {
            if (!pack.at("index_url").is_boolean())
                return "pack.index_url is true or false";
            with_index_url_ = pack.at("index_url").get<bool>();
        }
        if (pack.contains("revision")) {
            const Json& name = pack.at("revision");
            auto revision = name.is_string() ? revision_named(name.get<std::string>()) : std::nullopt;
            if (!revision)
                return "pack.revision is \"A\", \"B\", \"A2\" or \"U\"";
            revision_ = revision->name;
            publish(*revision);
        }
        if (pack.contains("files")) {
            if (!pack.at("files").is_object())
                return "pack.files is an object";
            for (const auto& [path, behaviour] : pack.at("files").items()) {
                vtx::test::FileBehaviour b;
                if (!behaviour.is_null()) {
                    if (!behaviour.is_object())
                        return "pack.files." + path + " is an object or null";
                    const int times = behaviour.value("times", -1);
                    b.failure_status = behaviour.value("status", 404);
                    b.failures = behaviour.contains("status") ? (times < 0 ? INT_MAX : times) : 0;
                    b.drip_bytes = behaviour.value("drip_bytes", std::size_t{0});
                    b.drip_every = std::chrono::milliseconds(behaviour.value("drip_every_ms", 0));
                }
                host_.behave(file_path(path), b);
            }
        }
        if (pack.value("catalogue", false) || (pack.contains("index_url") && catalogue_set_)) {
            Json manifest = vtx::test::FakeCentral::default_manifest();
            manifest["packs"].push_back(entry());
            manifest["discord_presence"] = {{"enabled", true}, {"application_id", "123456789012345678"}};
            central.set_manifest(manifest);
            catalogue_set_ = true;
        }
        return std::nullopt;
    }

    [[nodiscard]] Json entry() const {
        return catalogue_entry(with_index_url_ ? std::optional(index_link()) : std::nullopt);
    }

    [[nodiscard]] Json requests() const {
        return Json{{"index", host_.requests(std::string(kPack) + "/index.json")},
                    {"total", host_.total_requests()}};
    }

  private:
    mutable std::mutex mutex_;
    std::string revision_ = "A";
    bool with_index_url_ = true;
    bool catalogue_set_ = false;
};

}  // namespace

// Usage: vtx_fake_central [--pack-world] [--scenario JSON]   (the scenario is applied before the
// URL line)
int main(int argc, char** argv) {
    // Every thread started from here on inherits the blocked signals, so only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::unique_ptr<ServedPackWorld> world;
    if (argc > 1 && std::string_view(argv[1]) == "--pack-world") {
        if (!vtx::test::PackWorld::machine_ready()) {
            std::fprintf(stderr, "vtx_fake_central: no JDK here for the stand-in game and the agent\n");
            return 3;
        }
        world = std::make_unique<ServedPackWorld>();
        --argc;
        ++argv;
    }

    vtx::test::FakeCentral central;
    central.enable_control_routes();
    vtx::test::FakeVendor vendor;
    central.route("POST", "/__fake/vendor", [&vendor](const vtx::test::TestRequest& r) {
        const Json body = Json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("players") || !body.at("players").is_array())
            return vtx::test::TestResponse::json(R"({"error": "the body is {\"players\": [...]}"})", 400);
        for (const Json& p : body.at("players")) {
            if (!p.is_object() || !p.value("name", Json()).is_string() ||
                !p.value("skin", Json()).is_string())
                return vtx::test::TestResponse::json(R"({"error": "a player is {\"name\", \"skin\"}"})", 400);
            auto skin = vtx::base64::decode(p.at("skin").get<std::string>());
            if (!skin)
                return vtx::test::TestResponse::json(R"({"error": "a player's skin is base64"})", 400);
            vendor.add_player(p.at("name").get<std::string>(), std::move(*skin));
        }
        return vtx::test::TestResponse::json(R"({"ok": true})");
    });
    central.route("GET", "/__fake/vendor/requests", [&vendor](const vtx::test::TestRequest&) {
        Json out = Json::array();
        for (const vtx::test::TestRequest& r : vendor.requests())
            out.push_back(Json{{"method", r.method}, {"path", r.path}, {"query", r.query}});
        return vtx::test::TestResponse::json(out.dump());
    });
    if (world) {
        // The scenario route again, with the pack's member taken out for the pack world.
        central.route("POST", "/__fake/scenario", [&central, &world](const vtx::test::TestRequest& r) {
            Json scenario = Json::parse(r.body, nullptr, false);
            if (!scenario.is_object())
                return vtx::test::TestResponse::json(R"({"error": "the body is a JSON object"})", 400);
            std::optional<Json> pack;
            if (scenario.contains("pack")) {
                pack = scenario.at("pack");
                scenario.erase("pack");
            }
            auto error = central.apply_scenario(scenario);
            if (!error && scenario.value("reset", false))
                world->reset();
            if (!error && pack)
                error = world->apply(*pack, central);
            if (error)
                return vtx::test::TestResponse::json(Json{{"error", *error}}.dump(), 400);
            return vtx::test::TestResponse::json(R"({"ok": true})");
        });
        central.route("GET", "/__fake/pack/requests", [&world](const vtx::test::TestRequest&) {
            return vtx::test::TestResponse::json(world->requests().dump());
        });
    }
    if (argc == 3 && std::string_view(argv[1]) == "--scenario") {
        // Text that is not JSON parses to a discarded value, which is refused as not an object.
        const auto scenario = nlohmann::ordered_json::parse(argv[2], nullptr, false);
        if (auto error = central.apply_scenario(scenario)) {
            std::fprintf(stderr, "vtx_fake_central: bad scenario: %s\n", error->c_str());
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: vtx_fake_central [--pack-world] [--scenario JSON]\n");
        return 2;
    }

    Json announcement{{"url", central.url()}, {"outside_urls", vendor.outside_urls()}};
    if (world) {
        auto urls = Json::parse(vendor.outside_urls());
        urls.update(Json::parse(world->outside_urls()));
        announcement["outside_urls"] = urls.dump();
        announcement["pack"] = world->entry();
    }
    const std::string line = announcement.dump();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);

    std::thread([] {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        ::kill(::getpid(), SIGTERM);
    }).detach();

    int received = 0;
    sigwait(&stop_signals, &received);
    central.stop();
    return 0;
}
