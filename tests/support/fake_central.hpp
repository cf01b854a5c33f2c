// A fake of the network's central service for tests: a real HTTP + WebSocket server on 127.0.0.1
// that the launcher reaches through VTX_CENTRAL_URL. Tests pick a scenario per endpoint through
// the setters below (or, from another process, through the control routes of `enable_control_routes`)
// and read back the requests the launcher sent, with their secrets masked.
//
// Endpoints so far: the launcher update check and the installer download, the real-time channel
// "/ws", "/api/badges", the accounts under "/api/auth/" (login with two-factor, registration,
// token renewal, logout, forgot-password, "/api/auth/me"), the game-session service
// ("/authserver/validate", "/authserver/refresh"), the catalogue "/api/launcher/manifest", the
// account's security (two-factor, password, Google link), the Google sign-in, the account textures
// "/api/player/skin" and "/api/player/cape" (multipart uploads, recorded part by part) and the public
// pictures under "/textures/", and the friends' presence report "/api/friends/presence".
// Further endpoints go into the same route table with `route`.
//
// The accounts behave like the real service: login issues an access token (Bearer, expiring after
// `expires_in`), a refresh token that works once (a renewal spends it and issues a new pair) and
// game-session credentials; an unknown, expired or revoked token answers 401 (403 for the game
// session). Switches make the service misbehave on purpose: refusing valid tokens N times, revoking
// refresh tokens, and per-path faults (a status with any body, a slow answer, a body that breaks off, no
// answer).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.hpp"

namespace vtx::test {

class FakeCentral {
  public:
    using Json = nlohmann::ordered_json;

    // An offered launcher build. Unset values follow the installer being served.
    struct Offer {
        std::string version = "2.0.12";
        std::string channel = "client";
        std::string notes = "Correções e melhorias.";
        std::string pub_date = "2024-05-01T12:00:00Z";
        std::optional<std::string> sha256;        // none: the served installer's digest
        std::optional<std::uint64_t> size;        // none: the served installer's size
        std::optional<std::string> download_url;  // none: this server's installer address
        bool wrong_digest = false;                // a well-formed digest of other bytes
    };

    // How the installer download answers.
    struct Download {
        int status = 200;
        std::string error_body;                    // the body of an unsuccessful status
        bool declare_length = true;                // false: chunked, so the answer declares no length
        std::size_t chunk_size = 0;                // send the body in slices of this size (0: at once)
        std::chrono::milliseconds chunk_delay{0};  // between slices: a slow download
    };

    // A player account. The player record answered for it is the full PlayerInfo with `player`'s
    // members laid over the defaults (`email`, `username` and `totp_enabled` follow the account).
    struct Account {
        std::string email = "ana@vantorix.test";
        std::string password = "senha-da-ana";
        std::string username = "Ana";
        std::optional<std::string> totp_code;  // set: two-factor is on and this code signs in
        bool yggdrasil = true;                 // login answers carry game-session credentials
        Json player = Json::object();
        std::int64_t cash = 0;
    };

    // A way for one path to misbehave, for `times` answers (-1: until cleared). Without a status the
    // normal answer is sent after `delay`: a slow service (the answer, and what it changes, such as a
    // spent refresh token, is computed when the request comes).
    struct Fault {
        std::optional<int> status;  // answer this status with `body` instead of the normal answer
        std::string body;
        std::string content_type = "application/json";
        std::chrono::milliseconds delay{0};  // before the status line
        bool cut = false;      // the body breaks off: a longer length is declared and the connection closed
        bool hang_up = false;  // the connection closes before the status line: no answer at all
        int after = 0;         // this many answers of the path go through untouched first
        int times = -1;
        // Runs on the server's thread once the answer is made and before it is sent: a test blocks
        // in it to hold an answer in flight while something else happens.
        std::function<void()> hold;
    };

    // One part of a recorded multipart upload.
    struct UploadPart {
        std::string name;
        std::string filename;
        std::string content_type;
        std::string data;
        friend bool operator==(const UploadPart&, const UploadPart&) = default;
    };
    struct Upload {
        std::string kind;  // "skin" or "cape"
        std::vector<UploadPart> parts;
    };

    // How a Google attempt ends. `done` signs in (or links) the account of `email`; `needs_setup`
    // asks for a registration; `error` ends it with `error`; `expired` answers 400 with a `detail`.
    struct GoogleOutcome {
        std::string result = "done";  // "pending", "done", "needs_setup", "error", "expired"
        std::string email = "ana@vantorix.test";
        std::string google_name = "Ana Google";
        std::string error = "Conta Google recusada.";
        bool refresh_token = true;  // false: a completed sign-in without a refresh token
    };

    // The path the default offer's download address points at.
    static constexpr std::string_view kInstallerPath = "/downloads/launcher-installer";

    FakeCentral();
    ~FakeCentral();
    FakeCentral(const FakeCentral&) = delete;
    FakeCentral& operator=(const FakeCentral&) = delete;

    // The base address for VTX_CENTRAL_URL ("http://127.0.0.1:{port}"), and one of its paths.
    [[nodiscard]] std::string url() const;
    [[nodiscard]] std::string url(std::string_view path) const;
    [[nodiscard]] std::uint16_t port() const;

    // The route table: registers or replaces the handler of a method and path.
    void route(std::string method, std::string path, Handler handler);

    // Launcher update check: no update (204), an offered build, an unsuccessful status with a
    // body, or a successful status with a body that is not an UpdateCheckPayload.
    void update_none();
    void update_offer();  // the default Offer
    void update_offer(Offer offer);
    void update_error(int status, std::string body);
    void update_malformed(std::string body);

    // The bytes served as the installer (the default is a script that only exits).
    void set_installer(std::string bytes);
    [[nodiscard]] std::string installer() const;
    void set_download(Download download);

    // Real-time channel. A {"type":"PING"} frame is answered with a PONG notice unless turned off.
    void set_pong(bool answer);
    // Sends one notice (normally from `notice`) to every connected socket.
    void push(const Json& notice);
    [[nodiscard]] static Json notice(std::string_view kind, Json data);
    // Closes every connected socket normally.
    void close_sockets();
    [[nodiscard]] std::size_t open_sockets() const;
    // Waits until at least `count` sockets are open; false at the end of `limit`.
    [[nodiscard]] bool wait_for_sockets(std::size_t count,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Text frames received from the clients, in order, and the token of each upgrade.
    [[nodiscard]] std::vector<std::string> socket_frames() const;
    [[nodiscard]] std::vector<std::string> socket_tokens() const;

    // "/api/badges": {"badges": [...]}, or an unsuccessful status.
    void set_badges(Json badges);
    void set_badges_status(int status);
    [[nodiscard]] static Json default_badges();

    // "/api/launcher/manifest": the catalogue document (`default_manifest()` until one is set), a
    // text answered as it is (a broken document, say), an unsuccessful status with a small JSON
    // body, or the document after a delay (a slow service). Setting a document or a text ends a status.
    void set_manifest(const Json& manifest);
    void set_manifest_text(std::string text);
    void set_manifest_status(int status);
    void set_manifest_delay(std::chrono::milliseconds delay);
    // One pack "gravemire" on the server "vtx-primary" (127.0.0.1:25565), one news entry, one colour.
    [[nodiscard]] static Json default_manifest();

    // Accounts: `default_account()` exists from the start (and after `reset`). Adding an account
    // whose e-mail exists replaces its data and keeps its id and tokens.
    [[nodiscard]] static Account default_account();
    void add_account(Account account);
    // The PlayerInfo record answered for an account (null for an unknown e-mail).
    [[nodiscard]] Json player(std::string_view email) const;
    // Issues tokens as a successful login would, without a request: the AuthApiResponse body (null
    // for an unknown e-mail). For tests that start signed in.
    [[nodiscard]] Json sign_in(std::string_view email);
    // `expires_in` of the tokens issued from now on (default 900 s).
    void set_expires_in(std::int64_t seconds);
    // Every access token issued so far answers 401 from now on.
    void expire_access_tokens();
    // Every refresh token issued so far is refused (401) from now on.
    void revoke_refresh_tokens();
    // The next `times` requests that carry a valid access token answer 401 anyway (then 200 again).
    void reject_valid_tokens(int times);
    // The game credentials issued so far: no longer valid ("/authserver/validate" answers 403) but
    // still renewable; or, revoked, refused by "/authserver/refresh" too.
    void expire_game_tokens();
    void revoke_game_tokens();
    // Whether an API token renewal also issues new game credentials (default: no, so the launcher
    // keeps the ones it has).
    void set_refresh_issues_yggdrasil(bool issue);

    // The two-factor code that the setup's secret gives (enabling needs it; disabling needs the code
    // of the account, which enabling sets to this one).
    static constexpr std::string_view kTotpCode = "246810";

    // Google attempts: each consent-address request opens one, pending until it is finished here.
    // The state of the latest one, its recorded callback (port, nonce; none without one), and a
    // visit of its loopback address as the browser makes it at the end of the consent (the status
    // answered, 0 when nothing answered).
    [[nodiscard]] std::string last_google_state() const;
    void finish_google(std::string_view state, GoogleOutcome outcome);
    [[nodiscard]] std::optional<std::pair<std::uint16_t, std::string>> google_callback(
        std::string_view state) const;
    [[nodiscard]] int visit_google_callback(std::string_view state) const;

    // Textures: the uploads received, in order; the account's stored pictures (none before an
    // upload, the skin's model beside it); the picture the service answers for a player without a skin.
    [[nodiscard]] std::vector<Upload> uploads() const;
    void set_texture(std::string_view email, std::string_view kind, std::optional<std::string> bytes);
    [[nodiscard]] std::optional<std::string> texture(std::string_view email, std::string_view kind) const;
    [[nodiscard]] static std::string default_skin();

    // "/api/friends/presence": the bodies of the reports taken (signed in, a JSON object), in order.
    [[nodiscard]] std::vector<Json> presence_reports() const;

    // Friends, likes and referrals over the fake's accounts (fake_central_friends.cpp): friendships,
    // requests with ids, presence (online while the last report is younger than the window),
    // search by name, likes and the referral documents. Seeded through the scenario keys
    // "friends" and "referrals"; `reset` empties them. Faults apply to each path as it was sent.
    struct SocialPlayer {
        std::int64_t id = 0;
        std::string uuid;
        std::string username;
    };

    // Faults of one path of the account, game-session, badge, texture, catalogue and presence
    // endpoints (a path that ends with a value, such as a poll's state, takes its fixed beginning).
    void set_fault(std::string path, Fault fault);
    void clear_fault(std::string_view path);

    // Profile cosmetics and nick styles (fake_central_cosmetics.cpp): the catalogue with each
    // account's owned items and equipped slots, the public cosmetics by uuid, the nick unlocks with
    // their prices and the nick style. `scenario` takes the members of the "cosmetics" scenario key
    // (see set_cosmetics); a store purchase of a cosmetic goes through own_cosmetic.
    void set_cosmetics(const Json& scenario);
    // Marks the item owned by the account with this id (equipping it in its slot when `equip` and
    // the item is new to it): the purchase answer's cosmetic members ({item_id, item_name,
    // cosmetic_type, cosmetic_data, auto_equipped, already_owned}), or null for an item that is not
    // in the cosmetics catalogue. Safe to call from a handler that holds the service's lock.
    [[nodiscard]] Json own_cosmetic(std::int64_t account_id, std::string_view item_id, bool equip);
    // The item ids equipped by the account of `email`, by slot ("banner", "frame", "nameplate").
    [[nodiscard]] Json equipped_cosmetics(std::string_view email) const;
    // Requests received, without the control routes, secrets masked (see `mask_secrets`).
    [[nodiscard]] std::vector<TestRequest> requests() const;
    [[nodiscard]] std::vector<TestRequest> requests_to(std::string_view path) const;
    [[nodiscard]] Json requests_json() const;
    void clear_requests();

    // Authorization, Proxy-Authorization and Cookie header values, query values and JSON body
    // members named like a token, password, secret or two-factor code ("totp_code", "code") become
    // "***" (an authorization scheme is kept: "Bearer ***"); empty values stay empty, so a test still
    // sees whether one was sent.
    [[nodiscard]] static TestRequest mask_secrets(TestRequest request);

    // Progression of an account (see fake_central_progression.cpp): the battle pass, its missions, the
    // daily quests and the daily-login campaign, set as the scenario key "progression" takes them.
    [[nodiscard]] std::optional<std::string> apply_progression(const Json& scenario);

    // Applies a scenario object as POST /__fake/scenario takes it; the error text on a bad one.
    [[nodiscard]] std::optional<std::string> apply_scenario(const Json& scenario);
    // Back to the defaults: no update, the default installer and download, PONG on, the badges, only
    // the default account, no token issued, no switch and no fault.
    void reset();

    // Installs the control routes under "/__fake/" for tests in another process.
    void enable_control_routes();

    void stop();

    // The store (fake_central_store.cpp): catalogue, packages and rate, rankings, wallet history,
    // PIX orders, purchases and gifts moving the accounts' cash. The scenario key "store" takes an
    // object of the same settings for tests in another process (see `apply_store_scenario`).
    void set_store_catalog(Json items);
    void set_store_packages(Json packages, std::int64_t cash_per_real);
    void set_store_rankings(Json donators, Json donations);
    void set_store_history(std::string_view email, Json entries);
    void set_mock_orders(bool mock);  // orders created from now on are test orders
    // A status set here as the bank would: "paid" credits the order's cash once.
    void set_order_status(std::string_view order_id, std::string status);
    [[nodiscard]] std::vector<std::string> store_order_ids() const;
    void add_store_gift(std::string_view recipient_email, std::string_view sender_email, std::string item_id,
                        std::string message);
    // The next claims answer this body (a refusal, say) instead of claiming.
    void set_gift_claim_answer(std::optional<Json> answer);
    [[nodiscard]] std::int64_t cash_of(std::string_view email) const;
    [[nodiscard]] static Json default_store_catalog();
    // Chat: a global channel of every account, alliance channels, one direct conversation per pair,
    // groups with owner and roles, messages with rising ids and read markers per player, megaphone
    // balances and the staff commands; "NEW_MESSAGE" and "CHAT_CLEARED" go to the members' sockets.
    // The scenario key "chat" seeds it (see fake_central_chat.cpp); "/__fake/chat" shows it.
    [[nodiscard]] std::optional<std::string> apply_chat_scenario(const Json& chat);
    [[nodiscard]] Json chat_snapshot() const;

    // The account of a signed-in request, as the chat model sees it.
    struct Caller {
        std::int64_t id = 0;
        std::string email;
        std::string username;
        std::string uuid;
        Json player;
    };

    struct State;  // opaque: scenarios, sockets and frames, shared with the handlers

  private:
    void install_routes();
    void install_account_routes();
    void install_catalogue_routes();
    void install_security_routes();
    void install_google_routes();
    void install_texture_routes();
    void install_social_routes();
    void install_chat_routes();
    // The account of a request's Bearer token, or the 401 that refuses it.
    [[nodiscard]] std::expected<Caller, TestResponse> caller(const TestRequest& r) const;
    [[nodiscard]] std::vector<Caller> callers() const;
    // Sends a notice to the sockets opened with one of the player's access tokens.
    void push_to_player(std::int64_t id, const Json& notice);
    struct ChatModel;
    std::shared_ptr<ChatModel> chat_;
    void install_friends_routes();
    [[nodiscard]] std::optional<std::string> apply_friends_scenario(const Json& scenario);
    void reset_friends();
    // A handler for signed-in requests: the requesting player and every account, under the lock.
    using SignedInHandler = std::function<TestResponse(const TestRequest&, const SocialPlayer& me,
                                                       const std::vector<SocialPlayer>& everyone)>;
    [[nodiscard]] Handler signed_in(SignedInHandler handler);
    // A route for the paths that begin with `prefix` (and, when given, end with `suffix`, so two
    // areas can share a beginning); faults are looked up by the whole path.
    void serve_prefix(std::string method, std::string prefix, Handler handler, std::string suffix = {});
    // What a presence report of one account said: called under the lock with the report's body.
    void on_presence(std::function<void(std::int64_t account, const Json& body)> hook);
    void install_progression_routes();
    void reset_progression();
    void install_cosmetics_routes();
    // The id and the player record of the account with this uuid, read under the lock.
    [[nodiscard]] std::optional<std::pair<std::int64_t, Json>> player_by_uuid(std::string_view uuid) const;
    void install_store_routes();
    void reset_store();
    [[nodiscard]] std::optional<std::string> apply_store_scenario(const Json& store);

  public:
    // For the route files of each area (fake_central_<area>.cpp): a signed-in handler that runs
    // under the service's lock with the request's account; `account_ref` finds another account and
    // may only be called inside such a handler.
    struct AccountRef {
        std::int64_t id = 0;
        std::string uuid;
        Account* account = nullptr;  // null: no such account
    };
    using AccountHandler = std::function<TestResponse(const TestRequest&, AccountRef)>;
    [[nodiscard]] Handler signed_in(AccountHandler handler) const;
    [[nodiscard]] AccountRef account_ref(std::int64_t id) const;
    [[nodiscard]] AccountRef account_ref(std::string_view email) const;
    // Runs `f` under the service's lock (for setters that touch accounts).
    void with_lock(const std::function<void()>& f) const;

  private:
    struct StoreState;
    std::shared_ptr<StoreState> store_;
    // A route of an endpoint that the faults of its path apply to.
    void serve(std::string method, std::string path, Handler handler);

    HttpServer server_;
    std::shared_ptr<State> state_;
    struct FriendsModel;
    std::shared_ptr<FriendsModel> friends_;
    struct Progression;
    std::shared_ptr<Progression> progression_;
    struct Cosmetics;
    std::shared_ptr<Cosmetics> cosmetics_;
};

}  // namespace vtx::test
