/*
 * Plays the central service for tests, answering HTTP and WebSocket traffic from memory. The
 * shared State holds accounts, tokens, switches and recordings behind one mutex; route handlers
 * keep it by shared_ptr, read it under the lock and build a TestResponse. Routes installed through
 * serve first pass State::answer, where a fault set for the path may replace or spoil the reply.
 * Tests change the state by calling setters or by sending one JSON scenario, which apply_scenario
 * turns into those setters. The mutex is not recursive: code under it must not call a method that
 * locks.
 */
#include "support/fake_central.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <expected>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/digest.hpp"
#include "base/http.hpp"
#include "base/text.hpp"

namespace vtx::test {
namespace {

using Json = FakeCentral::Json;

// Requests whose path begins like this steer the fake itself, so requests() leaves them out of
// what a test sees as the launcher's traffic. A new control route has to keep this beginning or it
// will show up in the recordings.
constexpr std::string_view kControlPrefix = "/__fake/";

// A scenario's picture: base64 text, or the text itself when it is not base64.
std::string base64_bytes(const std::string& text) {
    auto decoded = base64::decode(text);
    return decoded ? *decoded : text;
}
constexpr std::string_view kMask = "***";

// A small script that does nothing: what the download serves until a test sets its own installer.
constexpr std::string_view kDefaultInstaller = "#!/bin/sh\nexit 0\n";

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Matches by substring after lowering the case, so refresh_token, accessToken and totp_code are
// all caught. The bare word code has to match whole: as a substring it would also hide harmless
// names such as status_code.
bool is_secret_name(std::string_view name) {
    const std::string key = lower(name);
    return key.find("token") != std::string::npos || key.find("password") != std::string::npos ||
           key.find("secret") != std::string::npos || key.find("totp") != std::string::npos || key == "code";
}

// An empty value stays empty, so a recording still tells a secret that was sent blank from one
// that was filled in.
std::string masked(std::string_view value) {
    return value.empty() ? std::string() : std::string(kMask);
}

// "a=1&token=xyz" → "a=1&token=***".
std::string mask_query(std::string_view query) {
    std::string out;
    std::size_t at = 0;
    // The bound is inclusive so that a trailing separator survives: for "a=1&" the last round
    // starts at 4, the size of the text, finds an empty pair and still writes the '&'. An empty
    // query runs one round and gives an empty text.
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view pair = query.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        if (at > 0)
            out += '&';
        // The name is decoded for the test alone, so "%74oken=x" is recognised as a token; what
        // goes to the output is the name as it was sent. A pair without '=' has no value to hide
        // and is copied whole.
        if (eq != std::string_view::npos && is_secret_name(text::percent_decode(pair.substr(0, eq), true))) {
            out += pair.substr(0, eq + 1);
            out += masked(pair.substr(eq + 1));
        } else {
            out += pair;
        }
        at = end + 1;
    }
    return out;
}

// Edits the value in place and walks down through objects and arrays. A string under a secret name
// is replaced; anything else under such a name is walked into, so a nested object is masked by the
// names of its own members. Scalars end the recursion.
void mask_json(Json& value) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (is_secret_name(key) && member.is_string()) {
                member = masked(member.get_ref<const std::string&>());
            } else {
                mask_json(member);
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            mask_json(element);
    }
}

Json request_to_json(const TestRequest& r) {
    Json headers = Json::object();
    for (const auto& [name, value] : r.headers) {
        const std::string key = lower(name);
        // Header names are lowered first, so a header sent twice, even in different case, becomes
        // one member with its values joined by a comma: two Accept headers "a" and "b" read as "a,
        // b". Plain assignment would keep the last value and lose the first.
        if (headers.contains(key)) {
            headers[key] = headers[key].get<std::string>() + ", " + value;
        } else {
            headers[key] = value;
        }
    }
    // The body passes through lossy_utf8 because nlohmann's dump throws on text that is not valid
    // UTF-8, and a recorded body can hold any bytes, such as an uploaded picture.
    return Json{{"method", r.method}, {"path", r.path},     {"query", r.query},
                {"target", r.target}, {"headers", headers}, {"body", text::lossy_utf8(r.body)}};
}

TestResponse json_response(const Json& value, int status = 200) {
    return TestResponse::json(value.dump(), status);
}

// Control routes report failure in an "error" member with status 400, unlike the "detail" member
// of the played service, so a test script can tell a bad scenario from a played refusal.
TestResponse control_error(std::string text) {
    return json_response(Json{{"error", std::move(text)}}, 400);
}

// Whole seconds since the epoch, the unit of AccessGrant::expires_at. Being wall-clock time, it
// moves with the system clock.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- how the account endpoints answer bad requests, as the real service's framework does ----------

TestResponse detail(int status, std::string text) {
    return json_response(Json{{"detail", std::move(text)}}, status);
}

// 422 with the list of what is wrong: [{"type", "loc": ["body", field], "msg", "input"}].
TestResponse unprocessable(Json problems) {
    // Takes the array gathered by object_body and text_member. Handlers collect the problems of a
    // body first and answer once, so one reply can name several bad fields.
    return json_response(Json{{"detail", std::move(problems)}}, 422);
}

// With a field the location is two steps long, such as ["body", "email"]; an empty field means the
// body itself is at fault and leaves just ["body"]. The input member echoes the offending value,
// so callers pass "***" where that value is a password.
Json problem(std::string_view type, std::string_view field, std::string_view msg, Json input) {
    Json loc = Json::array({"body"});
    if (!field.empty())
        loc.push_back(std::string(field));
    return Json{
        {"type", std::string(type)}, {"loc", std::move(loc)}, {"msg", std::string(msg)}, {"input", input}};
}

// The request body as a JSON object; a body that is not one is itself the problem.
std::optional<Json> object_body(const TestRequest& r, Json& problems) {
    // With the last argument false, the parser returns a discarded value on bad input instead of
    // throwing. An empty body is discarded too, so it ends in the same 422 as a body that is an
    // array or a number.
    Json body = Json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        problems.push_back(problem("model_attributes_type", "", "Input should be a valid dictionary",
                                   text::lossy_utf8(r.body)));
        return std::nullopt;
    }
    return body;
}

// A text member. Absent gives none (so does null for an optional one); a missing required member or
// one of another type adds a problem.
std::optional<std::string> text_member(const Json& body,
                                       std::string_view name,
                                       Json& problems,
                                       bool required = true) {
    const auto it = body.find(std::string(name));
    // Null is let through for optional members only. A required member that is null falls to the
    // type check below and is reported as string_type with a null input, while one that is absent
    // is reported as missing.
    if (it == body.end() || (!required && it->is_null())) {
        if (required)
            problems.push_back(problem("missing", name, "Field required", nullptr));
        return std::nullopt;
    }
    if (!it->is_string()) {
        problems.push_back(problem("string_type", name, "Input should be a valid string", *it));
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Counts bytes, not letters, and in the default C locale isalnum accepts ASCII alone, so a name
// with an accented letter is refused. "ab" is too short, "abc" passes, and a name of 17 bytes is
// too long.
bool valid_username(std::string_view name) {
    return name.size() >= 3 && name.size() <= 16 &&
           std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; });
}

bool valid_email(std::string_view email) {
    const std::size_t at = email.find('@');
    return at != std::string_view::npos && at > 0 && email.find('.', at) != std::string_view::npos &&
           !email.ends_with('.');
}

// The game-session service's refusals, in its protocol's shape.
TestResponse yggdrasil_error(int status, std::string_view error, std::string_view message) {
    // These two endpoints use error and errorMessage where the account endpoints use detail, so
    // the helpers above do not fit them.
    return json_response(Json{{"error", std::string(error)}, {"errorMessage", std::string(message)}}, status);
}

// One text serves both an unknown address and a wrong password, so the answer does not say which
// of the two was wrong.
constexpr std::string_view kBadCredentials = "E-mail ou senha inválidos.";
// Given for unknown, revoked and expired access tokens alike, and also for a valid one turned away
// by reject_valid, so a client cannot tell a forced refusal from a real one.
constexpr std::string_view kBadAccessToken = "Token inválido ou expirado.";
constexpr std::string_view kBadRefreshToken = "Refresh token inválido ou revogado.";

}  // namespace

// Selects the reply of the update check. Error reads error_status and error_body, Malformed reads
// malformed_body, and Offer builds its reply from the offer and the installer; values set for the
// other modes lie unused until the mode changes.
enum class UpdateMode { None, Offer, Error, Malformed };

// Everything the handlers share. Methods here expect the caller to hold the mutex, except answer
// and the handlers made by for_account, which take it themselves and so must be entered without
// it. Pointers and references to accounts are good for the time the lock is held and until
// put_account grows the vector.
struct FakeCentral::State {
    mutable std::mutex mutex;
    // Signalled when a socket opens or closes; wait_for_sockets sleeps on it together with the
    // mutex.
    mutable std::condition_variable sockets_changed;
    std::string base_url;

    UpdateMode update = UpdateMode::None;
    Offer offer;
    int error_status = 500;
    std::string error_body;
    std::string malformed_body;
    std::chrono::milliseconds update_delay{0};  // before the check answers: a slow service

    std::string installer{kDefaultInstaller};
    Download download;

    bool pong = true;
    // Sockets that are open now. The two lists below are histories instead: a closing socket
    // leaves peers, while its frames and its token stay recorded.
    std::vector<std::shared_ptr<WebSocketPeer>> peers;
    std::vector<std::string> frames;
    std::vector<std::string> tokens;

    Json badges = FakeCentral::default_badges();
    int badges_status = 200;

    // Kept as text, not as JSON, so a test can make the service send a catalogue that does not
    // parse.
    std::string manifest = FakeCentral::default_manifest().dump();
    int manifest_status = 200;
    std::chrono::milliseconds manifest_delay{0};

    struct AccountRecord {
        Account account;
        std::int64_t id = 0;
        std::optional<std::string> referrer;
    };
    // What an access token stands for. It stops working when its time is reached or when revoked
    // is set; the record itself stays in the map, so push_to_player can still find the account
    // behind an expired token.
    struct AccessGrant {
        std::int64_t account = 0;
        std::int64_t expires_at = 0;
        std::string refresh_token;  // issued with it: a logout with that token ends both
        bool revoked = false;
    };
    struct RefreshGrant {
        std::int64_t account = 0;
        bool spent = false;  // renewed once, logged out or revoked
    };
    // The two flags part expiry from revocation. With valid false and renewable true, validation
    // fails but a refresh still succeeds, as after expire_game_tokens; with both false the client
    // has to sign in again, as after revoke_game_tokens.
    struct GameGrant {
        std::int64_t account = 0;
        std::string client_token;
        bool valid = true;
        bool renewable = true;
    };
    std::vector<AccountRecord> accounts;
    std::int64_t next_account_id = 1;
    // The transparent comparator lets these maps be searched with a string_view, so a token cut
    // out of a header needs no string of its own.
    std::map<std::string, AccessGrant, std::less<>> access_tokens;
    std::map<std::string, RefreshGrant, std::less<>> refresh_tokens;
    std::map<std::string, GameGrant, std::less<>> game_tokens;
    // One counter numbers the access, refresh and game tokens together. After a reset the first
    // sign-in gives at-1 and rt-2, and gat-3 if game credentials come with it; tokens are
    // therefore unique between resets and repeat after one.
    std::uint64_t next_token = 1;
    std::int64_t expires_in = 900;
    // How many more requests with a good token are still to be refused; bearer counts it down.
    int reject_valid = 0;
    bool refresh_issues_yggdrasil = false;
    std::map<std::string, Fault, std::less<>> faults;

    // One trip through the Google consent page, kept under the state key that the launcher polls
    // with. It opens as pending and moves on when finish_google replaces the outcome. The port
    // stays empty unless the launcher sent both a callback port and a nonce.
    struct GoogleAttempt {
        bool link = false;         // an account linking (else a sign-in)
        std::int64_t account = 0;  // the linking account
        GoogleOutcome outcome{.result = "pending"};
        std::optional<std::uint16_t> port;
        std::string nonce;
        bool registered = false;
    };
    std::map<std::string, GoogleAttempt, std::less<>> google;
    std::uint64_t next_google = 1;
    std::string last_google;
    // The outcome the next attempt opens with, when a test asked for it before the attempt exists.
    std::optional<GoogleOutcome> next_google_outcome;
    struct Textures {
        std::optional<std::string> skin;
        std::optional<std::string> model;
        std::optional<std::string> cape;
    };
    std::map<std::int64_t, Textures> textures;
    std::vector<Upload> uploads;
    std::vector<Json> presence_reports;
    // Called by the presence route while the mutex is held, with the account id and the reported
    // body.
    std::function<void(std::int64_t, const Json&)> presence_hook;
    // Paths served by their beginning (a path ending in a value): the beginning and its handler.
    struct PrefixRoute {
        std::string method;
        std::string prefix;
        Handler handler;
        std::string suffix;  // empty: any ending
    };
    std::vector<PrefixRoute> prefix_routes;

    // Everything below runs under the lock.

    AccountRecord* find_account(std::string_view email) {
        const auto it = std::ranges::find_if(
            accounts, [&](const AccountRecord& a) { return text::ascii_iequals(a.account.email, email); });
        return it == accounts.end() ? nullptr : &*it;
    }

    // The grant of the game tokens a validate or refresh body names; none when the access token is
    // unknown or the body names a client token other than the grant's. Call with the mutex held.
    GameGrant* game_grant_of(const Json& body) {
        // The body must already be known to hold accessToken as a string: on a const Json,
        // operator[] has no defined result for an absent key. Both callers answer 400 before they
        // get here.
        const auto it = game_tokens.find(body["accessToken"].get<std::string>());
        if (it == game_tokens.end())
            return nullptr;
        // The client token is optional, but once it is named it has to match; a null or a number
        // differs from the stored text and so counts as no match.
        if (body.contains("clientToken") && body["clientToken"] != it->second.client_token)
            return nullptr;
        return &it->second;
    }

    AccountRecord* account_by_id(std::int64_t id) {
        const auto it = std::ranges::find(accounts, id, &AccountRecord::id);
        return it == accounts.end() ? nullptr : &*it;
    }
    // Adds an account or replaces the one with the same address. A replaced account keeps its id,
    // and with it its uuid, its tokens and its textures; a new one takes the next number. The
    // returned reference lasts until the next insertion, since the vector may move its records.
    AccountRecord& put_account(Account account) {
        if (AccountRecord* known = find_account(account.email)) {
            known->account = std::move(account);
            return *known;
        }
        accounts.push_back(AccountRecord{std::move(account), next_account_id++, std::nullopt});
        return accounts.back();
    }

    // The uuid is built from the account id, so it is stable and needs no storage: id 1 ends in
    // 000000000001 and id 26 in 00000000001a. Looking a player up by uuid therefore means
    // computing it for the accounts in turn.
    static std::string uuid_of(const AccountRecord& a) {
        return fmt::format("00000000-0000-4000-8000-{:012x}", a.id);
    }

    // Builds the player as the account endpoints show it, with defaults for whatever the account
    // does not model. Members of account.player are laid over these at the end, so a test can
    // override any of them or add new ones; this is also how a linked google_id becomes visible.
    static Json player_json(const AccountRecord& a) {
        Json p = {
            {"id", a.id},
            {"uuid", uuid_of(a)},
            {"username", a.account.username},
            {"email", a.account.email},
            {"status", "active"},
            {"totp_enabled", a.account.totp_code.has_value()},
            {"google_id", nullptr},
            {"google_avatar", nullptr},
            {"cash", a.account.cash},
            {"cpf_cnpj_saved", false},
            {"cpf_cnpj_last4", nullptr},
            {"role", "player"},
            {"permissions", Json::array()},
            {"badges", Json::array({"founder"})},
            {"nick_color", nullptr},
            {"nick_effect", nullptr},
            {"nick_font", nullptr},
            {"nick_prism_stops", nullptr},
            {"like_count", 0},
            {"account_level", 1},
            {"account_xp", 0},
            {"account_xp_next", 100},
            {"total_playtime_seconds", 0},
        };
        if (a.account.player.is_object()) {
            for (const auto& [key, value] : a.account.player.items())
                p[key] = value;  // a known member keeps its place; a new one goes last
        }
        return p;
    }

    // The game profile: the player's id without dashes and the in-game name.
    static Json profile_json(const AccountRecord& a) {
        std::string id = uuid_of(a);
        std::erase(id, '-');
        return Json{{"id", id}, {"name", a.account.username}};
    }

    std::string new_token(std::string_view kind) { return fmt::format("{}-{}", kind, next_token++); }

    // The access token is new on every call, while the client token is derived from the account
    // id, so it stays the same when a game session is renewed. Earlier game tokens of the account
    // are left as they are.
    Json issue_game_session(const AccountRecord& a) {
        const std::string token = new_token("gat");
        const std::string client = fmt::format("gct-{}", a.id);
        game_tokens[token] = GameGrant{a.id, client, true, true};
        return Json{{"access_token", token}, {"client_token", client}, {"profile", profile_json(a)}};
    }

    // A new token pair (and game credentials when asked): the AuthApiResponse body.
    Json issue(const AccountRecord& a, bool with_yggdrasil) {
        // The two tokens are made in separate statements so that their numbers come in a fixed
        // order, access before refresh. The access grant then remembers its refresh token, which
        // is how a logout finds it.
        const std::string access = new_token("at");
        const std::string refresh = new_token("rt");
        access_tokens[access] = AccessGrant{a.id, unix_now() + expires_in, refresh, false};
        refresh_tokens[refresh] = RefreshGrant{a.id, false};
        Json answer = {{"access_token", access},
                       {"refresh_token", refresh},
                       {"expires_in", expires_in},
                       {"token_type", "bearer"},
                       {"player", player_json(a)}};
        if (with_yggdrasil)
            answer["yggdrasil"] = issue_game_session(a);
        return answer;
    }

    // The account of a request's Bearer token, or the 401 that refuses it.
    std::expected<AccountRecord*, TestResponse> bearer(const TestRequest& r) {
        const std::string header = r.header("Authorization").value_or("");
        constexpr std::string_view scheme = "Bearer ";
        if (!text::ascii_istarts_with(header, scheme))
            return std::unexpected(detail(401, "Not authenticated"));
        const auto it = access_tokens.find(std::string_view(header).substr(scheme.size()));
        // The comparison includes the last second, so a lifetime of 0 gives a token that is
        // refused from the start, and setting expires_at to the current time is enough to expire a
        // grant.
        if (it == access_tokens.end() || it->second.revoked || unix_now() >= it->second.expires_at)
            return std::unexpected(detail(401, std::string(kBadAccessToken)));
        // Checked after the token itself has passed, so bad tokens do not use up the count. With
        // reject_valid at 1, the next good request gets 401 and the one after it goes through,
        // which exercises a client's refresh and retry.
        if (reject_valid > 0) {
            --reject_valid;
            return std::unexpected(detail(401, std::string(kBadAccessToken)));
        }
        AccountRecord* a = account_by_id(it->second.account);
        if (a == nullptr)
            return std::unexpected(detail(401, std::string(kBadAccessToken)));
        return a;
    }

    // A handler for signed-in requests only: it runs under the lock with the account of the
    // request's Bearer token; any other request gets the 401 of `bearer`.
    template <class F>
    static Handler for_account(std::shared_ptr<State> state, F handler) {
        return
            [state = std::move(state), handler = std::move(handler)](const TestRequest& r) -> TestResponse {
                std::lock_guard lock(state->mutex);
                auto account = state->bearer(r);
                if (!account)
                    return std::move(account.error());
                return handler(r, **account);
            };
    }

    // The fault that applies to this answer of a path, counting it.
    std::optional<Fault> take_fault(std::string_view path) {
        const auto it = faults.find(path);
        if (it == faults.end())
            return std::nullopt;
        if (it->second.after > 0) {
            --it->second.after;
            return std::nullopt;
        }
        // Copied before the entry may be erased, since the caller needs the fault after the lock
        // is gone.
        Fault fault = it->second;
        if (it->second.times > 0 && --it->second.times == 0)
            faults.erase(it);
        return fault;
    }

    // The handler's answer, or the fault set for `key` (the path, or a path's fixed beginning).
    TestResponse answer(std::string_view key, const Handler& handler, const TestRequest& r) {
        std::optional<Fault> fault;
        {
            std::lock_guard lock(mutex);
            fault = take_fault(key);
        }
        if (!fault)
            return handler(r);
        TestResponse response;
        if (fault->status) {
            response.status = *fault->status;
            response.body = fault->body;
            if (!fault->content_type.empty())
                response.headers.emplace_back("Content-Type", fault->content_type);
        } else {
            response = handler(r);
        }
        // Runs with no lock held and after the handler, so a test can block this reply while it
        // changes the state through the usual setters.
        if (fault->hold)
            fault->hold();
        response.delay += fault->delay;
        response.hang_up = fault->hang_up;
        if (fault->cut) {
            // Announces 64 bytes more than the body has and then closes the connection, so the
            // client sees a transfer that ends early. Chunking has to be off, because a chunked
            // reply carries no length to fall short of.
            response.content_length = response.body.size() + 64;
            response.chunked = false;
            response.close = true;
        }
        return response;
    }

    // Brings accounts, tokens, faults, Google attempts, textures and presence reports back to a
    // fresh start, with the default account as id 1. The counters restart as well, so tokens
    // issued before and after a reset can have the same text.
    void reset_accounts() {
        accounts.clear();
        next_account_id = 1;
        put_account(FakeCentral::default_account());
        access_tokens.clear();
        refresh_tokens.clear();
        game_tokens.clear();
        next_token = 1;
        expires_in = 900;
        reject_valid = 0;
        refresh_issues_yggdrasil = false;
        faults.clear();
        google.clear();
        next_google = 1;
        last_google.clear();
        next_google_outcome.reset();
        textures.clear();
        uploads.clear();
        presence_reports.clear();
    }

    // Under the lock.
    [[nodiscard]] Json offer_json() const {
        // The digest is worked out when the check is answered, so an installer set after the offer
        // is still described rightly. A wrong digest takes precedence over an explicit one: it
        // hashes the installer plus a newline, giving a well-formed value that does not match the
        // download.
        const std::string digest = offer.wrong_digest ? digest::sha256_hex(installer + "\n")
                                                      : offer.sha256.value_or(digest::sha256_hex(installer));
        return Json{
            {"version", offer.version},
            {"notes", offer.notes},
            {"sha256", digest},
            {"size", offer.size.value_or(installer.size())},
            {"pub_date", offer.pub_date},
            {"channel", offer.channel},
            {"download_url", offer.download_url.value_or(base_url + std::string(kInstallerPath))},
        };
    }

    // Call with the mutex held. The open sockets, the recorded frames and tokens, the presence
    // hook and the prefix routes are left alone, since they belong to live connections and to how
    // the fake was set up.
    void reset() {
        update = UpdateMode::None;
        offer = Offer{};
        error_status = 500;
        error_body.clear();
        malformed_body.clear();
        update_delay = std::chrono::milliseconds(0);
        installer = std::string(kDefaultInstaller);
        download = Download{};
        pong = true;
        badges = FakeCentral::default_badges();
        badges_status = 200;
        manifest = FakeCentral::default_manifest().dump();
        manifest_status = 200;
        manifest_delay = std::chrono::milliseconds(0);
        reset_accounts();
    }
};

FakeCentral::FakeCentral() : state_(std::make_shared<State>()) {
    // The address is taken from the running server and kept in the state, so that handlers can
    // build links to the installer and the textures without reaching back to the FakeCentral
    // object.
    state_->base_url = server_.url("");
    state_->reset_accounts();
    install_routes();
    install_account_routes();
    install_catalogue_routes();
    install_security_routes();
    install_google_routes();
    install_texture_routes();
    install_social_routes();
    install_chat_routes();
    install_friends_routes();
    install_progression_routes();
    install_store_routes();
    install_cosmetics_routes();
    auto state = state_;
    // Catches what no fixed path answered and tries the routes stored by their beginning. The
    // handler is copied out under the lock and called after it is released, because the stored
    // handlers lock the mutex themselves.
    server_.fallback([state](const TestRequest& r) {
        // The most specific route that fits (the longest beginning and ending), the later of equals.
        Handler handler;
        {
            std::lock_guard lock(state->mutex);
            std::size_t best = 0;
            for (const auto& route : state->prefix_routes) {
                const std::size_t fixed = route.prefix.size() + route.suffix.size();
                // The path has to be longer than the fixed parts, so the variable piece cannot be
                // empty: "/textures/skin/" is 15 characters, and a request for exactly that gets
                // 404. With fixed >= best, a later route of equal length wins over an earlier one.
                if (r.method == route.method && r.path.starts_with(route.prefix) &&
                    r.path.ends_with(route.suffix) && r.path.size() > fixed && fixed >= best) {
                    handler = route.handler;
                    best = fixed;
                }
            }
        }
        return handler ? handler(r) : TestResponse::text("not found", 404);
    });
}

FakeCentral::~FakeCentral() {
    // The server stops before the mutex is taken, so a handler still finishing can get the lock.
    // Dropping the routes under the lock cannot destroy the mutex, as state_ still owns the state.
    stop();
    // The prefix routes live in the state and hold the state themselves: drop them so both go.
    std::lock_guard lock(state_->mutex);
    state_->prefix_routes.clear();
}

void FakeCentral::stop() {
    server_.stop();
}

std::string FakeCentral::url() const {
    return server_.url("");
}

std::string FakeCentral::url(std::string_view path) const {
    return server_.url(path);
}

std::uint16_t FakeCentral::port() const {
    return server_.port();
}

// Registers a handler directly, without the fault lookup that serve adds. A fault set for a path
// registered this way has no effect.
void FakeCentral::route(std::string method, std::string path, Handler handler) {
    server_.on(std::move(method), std::move(path), std::move(handler));
}

void FakeCentral::install_routes() {
    auto state = state_;

    // Uses route and not serve: failures of the update check come from the update modes, and
    // set_fault does not reach it.
    route("GET", "/api/update/check", [state](const TestRequest&) {
        std::lock_guard lock(state->mutex);
        TestResponse r;
        switch (state->update) {
            case UpdateMode::None:
                r.status = 204;
                break;
            case UpdateMode::Offer:
                r = json_response(state->offer_json());
                break;
            case UpdateMode::Error:
                r = TestResponse::json(state->error_body, state->error_status);
                break;
            case UpdateMode::Malformed:
                r = TestResponse::json(state->malformed_body);
                break;
        }
        // Set after the switch, since its branches replace the whole response; a delay set earlier
        // would be lost.
        r.delay = state->update_delay;
        return r;
    });

    route("GET", std::string(kInstallerPath), [state](const TestRequest&) {
        std::lock_guard lock(state->mutex);
        const Download& d = state->download;
        // Any status outside 200 to 299 sends the error text in place of the installer, so a
        // failing download does not carry the file's bytes.
        if (d.status < 200 || d.status >= 300)
            return TestResponse::text(d.error_body, d.status);
        TestResponse r;
        r.status = d.status;
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        r.body = state->installer;
        // Without a declared length the body goes out chunked, so the client learns the size when
        // the transfer ends and not before.
        r.chunked = !d.declare_length;
        r.chunk_size = d.chunk_size;
        r.chunk_delay = d.chunk_delay;
        return r;
    });

    serve("GET", "/api/badges", [state](const TestRequest&) {
        std::lock_guard lock(state->mutex);
        if (state->badges_status != 200) {
            return json_response(Json{{"detail", "Falha ao listar badges."}}, state->badges_status);
        }
        return json_response(Json{{"badges", state->badges}});
    });

    server_.on_websocket(
        "/ws",
        WebSocketHandlers{
            .on_open =
                [state](const std::shared_ptr<WebSocketPeer>& peer) {
                    std::lock_guard lock(state->mutex);
                    state->peers.push_back(peer);
                    // A connection without a token is recorded as an empty text, so the list holds
                    // one entry for each socket opened, in order.
                    state->tokens.push_back(text::query_param(peer->request().query, "token").value_or(""));
                    state->sockets_changed.notify_all();
                },
            .on_message =
                [state](const std::shared_ptr<WebSocketPeer>& peer, std::string frame) {
                    const Json value = Json::parse(frame, nullptr, false);
                    bool answer = false;
                    {
                        // The frame is recorded, even when it is not JSON, and the decision to
                        // answer is made under the lock; the PONG itself is sent after the lock is
                        // released, so a slow or closing socket does not hold up the other
                        // handlers.
                        std::lock_guard lock(state->mutex);
                        state->frames.push_back(frame);
                        answer = state->pong && value.is_object() && value.contains("type") &&
                                 value["type"] == "PING";
                    }
                    if (answer)
                        peer->send(FakeCentral::notice("PONG", nullptr).dump());
                },
            .on_close =
                [state](const std::shared_ptr<WebSocketPeer>& peer) {
                    std::lock_guard lock(state->mutex);
                    std::erase(state->peers, peer);
                    state->sockets_changed.notify_all();
                },
        });
}

// Registers a route whose faults are looked up by its path. The path is copied into the handler
// because it is needed twice: by the server for matching and by answer as the key of the fault.
void FakeCentral::serve(std::string method, std::string path, Handler handler) {
    auto state = state_;
    route(std::move(method), path, [state, path, handler = std::move(handler)](const TestRequest& r) {
        return state->answer(path, handler, r);
    });
}

void FakeCentral::install_account_routes() {
    auto state = state_;

    // Checks run from shape to secrets: a malformed body gives 422, then an unknown address or a
    // wrong password gives 401, and the second factor is looked at last. A client therefore learns
    // that a code is needed after the password was right.
    serve("POST", "/api/auth/login", [state](const TestRequest& r) {
        Json problems = Json::array();
        const auto body = object_body(r, problems);
        if (!body)
            return unprocessable(std::move(problems));
        const auto email = text_member(*body, "email", problems);
        const auto password = text_member(*body, "password", problems);
        const auto totp = text_member(*body, "totp_code", problems, false);
        // Past this line both required members are known to be present, which makes the
        // dereferences below valid.
        if (!problems.empty())
            return unprocessable(std::move(problems));
        std::lock_guard lock(state->mutex);
        State::AccountRecord* account = state->find_account(*email);
        if (account == nullptr || account->account.password != *password)
            return detail(401, std::string(kBadCredentials));
        // Until the right code comes, the service only says that one is needed.
        if (account->account.totp_code && totp != account->account.totp_code)
            return detail(401, "2FA_REQUIRED");
        return json_response(state->issue(*account, account->account.yggdrasil));
    });

    serve("POST", "/api/auth/register", [state](const TestRequest& r) {
        Json problems = Json::array();
        const auto body = object_body(r, problems);
        if (!body)
            return unprocessable(std::move(problems));
        const auto username = text_member(*body, "username", problems);
        const auto email = text_member(*body, "email", problems);
        const auto password = text_member(*body, "password", problems);
        const auto referrer = text_member(*body, "referrer_nickname", problems, false);
        if (username && !valid_username(*username)) {
            problems.push_back(problem("value_error", "username",
                                       "Value error, o nome deve ter de 3 a 16 letras, números ou _.",
                                       *username));
        }
        if (email && !valid_email(*email))
            problems.push_back(problem("value_error", "email", "value is not a valid email address", *email));
        if (password && password->size() < 8) {
            // The input is given as "***" so the refused password is not echoed in the reply.
            problems.push_back(
                problem("string_too_short", "password", "String should have at least 8 characters", "***"));
        }
        if (!problems.empty())
            return unprocessable(std::move(problems));
        std::lock_guard lock(state->mutex);
        // The address is tested before the name, so when both are taken the reply is about the
        // address. Both tests ignore ASCII case and run under the same lock as the insertion, so
        // put_account adds a record here and cannot replace one.
        if (state->find_account(*email) != nullptr)
            return detail(409, "E-mail já cadastrado.");
        if (std::ranges::any_of(state->accounts, [&](const State::AccountRecord& a) {
                return text::ascii_iequals(a.account.username, *username);
            })) {
            return detail(409, "Nome de usuário já em uso.");
        }
        Account account;
        account.email = *email;
        account.password = *password;
        account.username = *username;
        State::AccountRecord& created = state->put_account(std::move(account));
        created.referrer = referrer;
        // A new account gets game credentials whatever the refresh setting says, and the status is
        // 201, where a login answers 200.
        return json_response(state->issue(created, true), 201);
    });

    serve("POST", "/api/auth/refresh", [state](const TestRequest& r) {
        Json problems = Json::array();
        const auto body = object_body(r, problems);
        // When the body is unusable the token is empty, but then object_body has already added a
        // problem, so the return below comes before the token is read.
        const auto token = body ? text_member(*body, "refresh_token", problems) : std::nullopt;
        if (!problems.empty())
            return unprocessable(std::move(problems));
        std::lock_guard lock(state->mutex);
        const auto it = state->refresh_tokens.find(*token);
        if (it == state->refresh_tokens.end() || it->second.spent)
            return detail(401, std::string(kBadRefreshToken));
        it->second.spent = true;  // each refresh token renews once
        // Spending the token before the account is looked up means that a refresh which fails here
        // has used it up too. The access token of the earlier pair is not revoked; it runs until
        // its own expiry.
        State::AccountRecord* account = state->account_by_id(it->second.account);
        if (account == nullptr)
            return detail(401, std::string(kBadRefreshToken));
        return json_response(
            state->issue(*account, state->refresh_issues_yggdrasil && account->account.yggdrasil));
    });

    serve("POST", "/api/auth/logout", [state](const TestRequest& r) {
        Json problems = Json::array();
        const auto body = object_body(r, problems);
        const auto token = body ? text_member(*body, "refresh_token", problems) : std::nullopt;
        if (!problems.empty())
            return unprocessable(std::move(problems));
        std::lock_guard lock(state->mutex);
        if (const auto it = state->refresh_tokens.find(*token); it != state->refresh_tokens.end())
            it->second.spent = true;
        // Ends the access token issued together with this refresh token; pairs from other sign-ins
        // of the same account keep working. An unknown token changes nothing and still gets ok, so
        // logging out twice is fine.
        for (auto& [access, grant] : state->access_tokens) {
            if (grant.refresh_token == *token)
                grant.revoked = true;
        }
        return json_response(Json{{"ok", true}});
    });

    serve("POST", "/api/auth/forgot-password", [](const TestRequest& r) {
        Json problems = Json::array();
        const auto body = object_body(r, problems);
        if (body)
            (void)text_member(*body, "email", problems);
        if (!problems.empty())
            return unprocessable(std::move(problems));
        // The same answer whether the address is known or not, as a real service gives.
        return json_response(Json{{"message", "Se o e-mail estiver cadastrado, enviaremos as instruções."}});
    });

    serve("GET", "/api/auth/me",
          State::for_account(state, [](const TestRequest&, State::AccountRecord& account) {
              return json_response(Json{{"player", State::player_json(account)}});
          }));

    // Answers 204 without a body for a token that is still valid and 403 otherwise. No Bearer
    // header is involved: the game token in the body is the whole proof.
    serve("POST", "/authserver/validate", [state](const TestRequest& r) {
        const Json body = Json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("accessToken") || !body["accessToken"].is_string())
            return yggdrasil_error(400, "IllegalArgumentException", "Access token is missing.");
        std::lock_guard lock(state->mutex);
        const State::GameGrant* grant = state->game_grant_of(body);
        if (grant == nullptr || !grant->valid)
            return yggdrasil_error(403, "ForbiddenOperationException", "Invalid token.");
        TestResponse ok;
        ok.status = 204;
        return ok;
    });

    serve("POST", "/authserver/refresh", [state](const TestRequest& r) {
        const Json body = Json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("accessToken") || !body["accessToken"].is_string())
            return yggdrasil_error(400, "IllegalArgumentException", "Access token is missing.");
        std::lock_guard lock(state->mutex);
        State::GameGrant* grant = state->game_grant_of(body);
        // Looks at renewable and not at valid, so a token that has expired can still be exchanged.
        // The old token loses both flags before a new one is issued, so one token renews a single
        // time; the client token in the answer stays the same.
        if (grant == nullptr || !grant->renewable)
            return yggdrasil_error(403, "ForbiddenOperationException", "Invalid token.");
        grant->valid = false;
        grant->renewable = false;
        State::AccountRecord* account = state->account_by_id(grant->account);
        if (account == nullptr)
            return yggdrasil_error(403, "ForbiddenOperationException", "Invalid token.");
        const Json issued = state->issue_game_session(*account);
        return json_response(Json{{"accessToken", issued["access_token"]},
                                  {"clientToken", issued["client_token"]},
                                  {"selectedProfile", issued["profile"]}});
    });
}

FakeCentral::Account FakeCentral::default_account() {
    return Account{};
}

// Adds the account, or replaces the one with the same address while keeping its id; see
// put_account.
void FakeCentral::add_account(Account account) {
    std::lock_guard lock(state_->mutex);
    state_->put_account(std::move(account));
}

FakeCentral::Json FakeCentral::player(std::string_view email) const {
    std::lock_guard lock(state_->mutex);
    const State::AccountRecord* account = state_->find_account(email);
    return account == nullptr ? Json(nullptr) : State::player_json(*account);
}

// Issues tokens as a login would, but with no request, password or second factor, so a test can
// start signed in even with an account that has two-factor on. An unknown address gives a null
// value.
FakeCentral::Json FakeCentral::sign_in(std::string_view email) {
    std::lock_guard lock(state_->mutex);
    const State::AccountRecord* account = state_->find_account(email);
    return account == nullptr ? Json(nullptr) : state_->issue(*account, account->account.yggdrasil);
}

// Takes effect on tokens issued from now on; those already out keep the expiry they were given.
// Zero or less makes new access tokens expired from the start.
void FakeCentral::set_expires_in(std::int64_t seconds) {
    std::lock_guard lock(state_->mutex);
    state_->expires_in = seconds;
}

// Taking the smaller time keeps a token that had already expired at its earlier time. The current
// second is enough, since bearer refuses a token as soon as its time is reached. Refresh tokens
// stay usable, so a client can recover by renewing.
void FakeCentral::expire_access_tokens() {
    std::lock_guard lock(state_->mutex);
    for (auto& [token, grant] : state_->access_tokens)
        grant.expires_at = std::min(grant.expires_at, unix_now());
}

// Marks the tokens as spent, the state they would reach by being renewed. Access tokens go on
// working until they expire; to force a new sign-in at once, expire those as well.
void FakeCentral::revoke_refresh_tokens() {
    std::lock_guard lock(state_->mutex);
    for (auto& [token, grant] : state_->refresh_tokens)
        grant.spent = true;
}

// Sets the count and does not add to it, so 0 cancels refusals that are still outstanding.
void FakeCentral::reject_valid_tokens(int times) {
    std::lock_guard lock(state_->mutex);
    state_->reject_valid = times;
}

void FakeCentral::expire_game_tokens() {
    std::lock_guard lock(state_->mutex);
    for (auto& [token, grant] : state_->game_tokens)
        grant.valid = false;
}

void FakeCentral::revoke_game_tokens() {
    std::lock_guard lock(state_->mutex);
    for (auto& [token, grant] : state_->game_tokens) {
        grant.valid = false;
        grant.renewable = false;
    }
}

// Game credentials come with a refresh when this is on and the account has yggdrasil set; either
// one being off leaves them out. Login looks at the account alone.
void FakeCentral::set_refresh_issues_yggdrasil(bool issue) {
    std::lock_guard lock(state_->mutex);
    state_->refresh_issues_yggdrasil = issue;
}

// A fault replaces the earlier one for the same key, counters included. Zero times would mean a
// fault that does not apply, so it removes the entry; take_fault can then treat a negative number
// as without end and a positive one as a count.
void FakeCentral::set_fault(std::string path, Fault fault) {
    std::lock_guard lock(state_->mutex);
    if (fault.times == 0) {
        state_->faults.erase(path);
    } else {
        state_->faults.insert_or_assign(std::move(path), std::move(fault));
    }
}

void FakeCentral::clear_fault(std::string_view path) {
    std::lock_guard lock(state_->mutex);
    if (const auto it = state_->faults.find(path); it != state_->faults.end())
        state_->faults.erase(it);
}

void FakeCentral::update_none() {
    std::lock_guard lock(state_->mutex);
    state_->update = UpdateMode::None;
}

void FakeCentral::update_offer() {
    update_offer(Offer{});
}

void FakeCentral::update_offer(Offer offer) {
    std::lock_guard lock(state_->mutex);
    state_->update = UpdateMode::Offer;
    state_->offer = std::move(offer);
}

void FakeCentral::update_error(int status, std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->update = UpdateMode::Error;
    state_->error_status = status;
    state_->error_body = std::move(body);
}

void FakeCentral::update_malformed(std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->update = UpdateMode::Malformed;
    state_->malformed_body = std::move(body);
}

void FakeCentral::set_installer(std::string bytes) {
    std::lock_guard lock(state_->mutex);
    state_->installer = std::move(bytes);
}

std::string FakeCentral::installer() const {
    std::lock_guard lock(state_->mutex);
    return state_->installer;
}

void FakeCentral::set_download(Download download) {
    std::lock_guard lock(state_->mutex);
    state_->download = std::move(download);
}

void FakeCentral::set_pong(bool answer) {
    std::lock_guard lock(state_->mutex);
    state_->pong = answer;
}

// The list is copied under the lock and the frames are sent without it, because the close handler
// of a socket takes the same mutex. The shared pointers keep a peer alive even if it leaves the
// list in the meantime. A socket opened after the copy does not get the notice.
void FakeCentral::push(const Json& notice) {
    std::vector<std::shared_ptr<WebSocketPeer>> peers;
    {
        std::lock_guard lock(state_->mutex);
        peers = state_->peers;
    }
    const std::string text = notice.dump();
    for (const auto& peer : peers)
        peer->send(text);
}

Json FakeCentral::notice(std::string_view kind, Json data) {
    return Json{{"event", std::string(kind)}, {"data", std::move(data)}};
}

// Asks the open sockets to close. They leave the list when their close handler runs, so
// open_sockets may still count them right after this returns.
void FakeCentral::close_sockets() {
    std::vector<std::shared_ptr<WebSocketPeer>> peers;
    {
        std::lock_guard lock(state_->mutex);
        peers = state_->peers;
    }
    for (const auto& peer : peers)
        peer->close();
}

std::size_t FakeCentral::open_sockets() const {
    std::lock_guard lock(state_->mutex);
    return state_->peers.size();
}

// Succeeds as soon as at least count sockets are open, which includes those open before the call,
// and answers false when the limit passes first. It waits for sockets to appear; it cannot wait
// for them to go away, as 0 is satisfied at once.
bool FakeCentral::wait_for_sockets(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->sockets_changed.wait_for(lock, limit, [&] { return state_->peers.size() >= count; });
}

std::vector<std::string> FakeCentral::socket_frames() const {
    std::lock_guard lock(state_->mutex);
    return state_->frames;
}

std::vector<std::string> FakeCentral::socket_tokens() const {
    std::lock_guard lock(state_->mutex);
    return state_->tokens;
}

// Also puts the status back to 200, so new badges are served even after a test had the endpoint
// fail. To serve a failure, set the status after the badges.
void FakeCentral::set_badges(Json badges) {
    std::lock_guard lock(state_->mutex);
    state_->badges = std::move(badges);
    state_->badges_status = 200;
}

void FakeCentral::set_badges_status(int status) {
    std::lock_guard lock(state_->mutex);
    state_->badges_status = status;
}

Json FakeCentral::default_badges() {
    // Two badges that have a local image and one that only the service draws.
    return Json::array({
        Json{{"id", "founder"},
             {"name", "Fundador"},
             {"description", "Esteve aqui desde o começo."},
             {"icon_svg", ""},
             {"sort_order", 1}},
        Json{{"id", "staff"},
             {"name", "Equipe"},
             {"description", "Faz parte da equipe do servidor."},
             {"icon_svg", ""},
             {"sort_order", 2}},
        Json{{"id", "evento_verao"},
             {"name", "Evento de Verão"},
             {"description", "Participou do evento de verão."},
             {"icon_svg",
              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
              "<circle cx=\"8\" cy=\"8\" r=\"7\" fill=\"#f5b400\"/></svg>"},
             {"sort_order", 3}},
    });
}

// Works on its own copy of the request and hides secrets in the headers, the query, the target and
// the body, so that recordings can be printed in test output. Names and structure stay, so a test
// can still check that a token was sent.
TestRequest FakeCentral::mask_secrets(TestRequest request) {
    for (auto& [name, value] : request.headers) {
        const std::string key = lower(name);
        if (key == "authorization" || key == "proxy-authorization") {
            // Keeps the scheme and hides what follows: "Bearer at-1" becomes "Bearer ***". A value
            // without a space has no scheme to keep and is masked whole.
            const auto space = value.find(' ');
            value =
                space == std::string::npos ? masked(value) : value.substr(0, space + 1) + std::string(kMask);
        } else if (key == "cookie" || key == "set-cookie") {
            value = masked(value);
        }
    }
    request.query = mask_query(request.query);
    // The target repeats the query, so it is rebuilt from the path and the masked query:
    // "/ws?token=at-1" becomes "/ws?token=***". A bare '?' with nothing after it is kept, as the
    // request did have one.
    request.target = request.query.empty() && request.target.find('?') == std::string::npos
                         ? request.path
                         : request.path + "?" + request.query;
    const std::string type = lower(request.header("Content-Type").value_or(""));
    if (type.find("application/x-www-form-urlencoded") != std::string::npos) {
        request.body = mask_query(request.body);
    } else if (!request.body.empty()) {
        // Tried whatever the content type says, so JSON sent under another type is masked too. A
        // masked body is written out afresh, so its spacing may differ from what was sent; a body
        // that does not parse, such as a multipart upload, is kept as it was.
        Json body = Json::parse(request.body, nullptr, false);
        if (!body.is_discarded() && (body.is_object() || body.is_array())) {
            mask_json(body);
            request.body = body.dump();
        }
    }
    return request;
}

std::vector<TestRequest> FakeCentral::requests() const {
    std::vector<TestRequest> out;
    for (TestRequest& r : server_.requests()) {
        if (!r.path.starts_with(kControlPrefix))
            out.push_back(mask_secrets(std::move(r)));
    }
    return out;
}

// Compares with the path alone, without the query, so "/ws" finds the connections made with a
// token in the query.
std::vector<TestRequest> FakeCentral::requests_to(std::string_view path) const {
    std::vector<TestRequest> out = requests();
    std::erase_if(out, [&](const TestRequest& r) { return r.path != path; });
    return out;
}

Json FakeCentral::requests_json() const {
    Json out = Json::array();
    for (const TestRequest& r : requests())
        out.push_back(request_to_json(r));
    return out;
}

void FakeCentral::clear_requests() {
    server_.clear_requests();
}

void FakeCentral::reset() {
    {
        // The block ends the lock before the other parts are reset, since what follows goes
        // through FakeCentral's own methods.
        std::lock_guard lock(state_->mutex);
        state_->reset();
    }
    (void)apply_chat_scenario(Json{{"reset", true}});
    reset_friends();
    reset_store();
    reset_progression();
    set_cosmetics(Json{{"reset", true}});
}

// Wraps a handler for signed-in requests. The AccountRef it gets points into the accounts and the
// handler runs under the lock, so the reference must not be kept after the handler returns.
Handler FakeCentral::signed_in(AccountHandler handler) const {
    return State::for_account(state_, [handler = std::move(handler)](const TestRequest& r,
                                                                     State::AccountRecord& a) {
        return handler(r, AccountRef{a.id, State::uuid_of(a), &a.account});
    });
}

// Takes no lock, so that it can be used inside with_lock or a signed_in handler, where the mutex
// is already held. Call it from such a place only: the pointer in the result is good while the
// lock is held. An unknown id gives an empty reference.
FakeCentral::AccountRef FakeCentral::account_ref(std::int64_t id) const {
    State::AccountRecord* a = state_->account_by_id(id);
    return a == nullptr ? AccountRef{} : AccountRef{a->id, State::uuid_of(*a), &a->account};
}

FakeCentral::AccountRef FakeCentral::account_ref(std::string_view email) const {
    State::AccountRecord* a = state_->find_account(email);
    return a == nullptr ? AccountRef{} : AccountRef{a->id, State::uuid_of(*a), &a->account};
}

// Runs f with the mutex held, for several steps that must be seen as one. Inside it, account_ref
// may be used; a setter or getter that locks would block for good.
void FakeCentral::with_lock(const std::function<void()>& f) const {
    std::lock_guard lock(state_->mutex);
    f();
}

// Expects the uuid in its dashed form, as player_json shows it. The result is a copy and stays
// good after the lock is gone.
std::optional<std::pair<std::int64_t, FakeCentral::Json>> FakeCentral::player_by_uuid(std::string_view uuid) const {
    std::lock_guard lock(state_->mutex);
    for (const State::AccountRecord& a : state_->accounts) {
        if (State::uuid_of(a) == uuid)
            return std::pair{a.id, State::player_json(a)};
    }
    return std::nullopt;
}

// Applies a JSON description of the wanted behaviour and answers with an error text, or with
// nothing when it was taken. Members are applied in the order written here, not in their order in
// the JSON. An error ends the work at that point, and what was applied before it stays. No lock is
// held across the steps, as the setters take it themselves.
std::optional<std::string> FakeCentral::apply_scenario(const Json& scenario) {
    if (!scenario.is_object())
        return "a scenario is a JSON object";
    static const std::set<std::string, std::less<>> known = {
        "reset",
        "update",
        "version",
        "channel",
        "notes",
        "pub_date",
        "sha256",
        "size",
        "download_url",
        "digest",
        "status",
        "body",
        "download",
        "ws",
        "push",
        "badges",
        "badges_status",
        "manifest",
        "manifest_status",
        "manifest_delay_ms",
        "update_delay_ms",
        "accounts",
        "expires_in",
        "expire_access_tokens",
        "revoke_refresh_tokens",
        "unauthorized",
        "expire_game_tokens",
        "revoke_game_tokens",
        "refresh_yggdrasil",
        "faults",
        "google_finish",
        "textures",
        "chat",
        "friends",
        "referrals",
        "progression",
        "store",
        "cosmetics",
    };
    // Names are checked before anything is applied, so a mistyped key is reported with the state
    // unchanged. A new scenario member has to be added to the set above as well as handled below.
    for (const auto& [key, value] : scenario.items()) {
        if (!known.contains(key))
            return fmt::format("unknown scenario key `{}`", key);
    }
    try {
        // Comes first, so a scenario can ask for a reset and describe the new behaviour in one go.
        if (scenario.value("reset", false))
            reset();
        if (scenario.contains("update")) {
            const std::string mode = scenario.at("update").get<std::string>();
            if (mode == "none") {
                update_none();
            } else if (mode == "offer") {
                Offer offer;
                // Where a member is absent, the default of the Offer struct is passed as the
                // fallback and so stays in place. These members count with update set to offer; in
                // other modes they are accepted but not used.
                offer.version = scenario.value("version", offer.version);
                offer.channel = scenario.value("channel", offer.channel);
                offer.notes = scenario.value("notes", offer.notes);
                offer.pub_date = scenario.value("pub_date", offer.pub_date);
                if (scenario.contains("sha256"))
                    offer.sha256 = scenario.at("sha256").get<std::string>();
                if (scenario.contains("size"))
                    offer.size = scenario.at("size").get<std::uint64_t>();
                if (scenario.contains("download_url"))
                    offer.download_url = scenario.at("download_url").get<std::string>();
                const std::string digest = scenario.value("digest", "right");
                if (digest != "right" && digest != "wrong")
                    return "`digest` is \"right\" or \"wrong\"";
                offer.wrong_digest = digest == "wrong";
                update_offer(std::move(offer));
            } else if (mode == "error") {
                update_error(scenario.value("status", 500),
                             scenario.value("body", std::string(R"({"detail":"Erro interno"})")));
            } else if (mode == "malformed") {
                // The default text has no closing brace, so it fails to parse as JSON.
                update_malformed(scenario.value("body", std::string(R"({"version":"2.0.12")")));
            } else {
                return fmt::format("unknown update scenario `{}`", mode);
            }
        }
        if (scenario.contains("update_delay_ms")) {
            std::lock_guard lock(state_->mutex);
            state_->update_delay =
                std::chrono::milliseconds(scenario.at("update_delay_ms").get<std::int64_t>());
        }
        if (scenario.contains("download")) {
            const Json& d = scenario.at("download");
            if (!d.is_object())
                return "`download` is an object";
            Download download;
            download.status = d.value("status", 200);
            download.error_body = d.value("body", std::string());
            // Turning length off switches the download to chunked transfer. An absent member falls
            // back to the default written here and not to the value of an earlier scenario, since
            // the whole Download is replaced.
            download.declare_length = d.value("length", true);
            download.chunk_size = d.value("chunk_size", std::size_t{0});
            download.chunk_delay = std::chrono::milliseconds(d.value("chunk_delay_ms", 0));
            set_download(std::move(download));
        }
        // Badges go before their status because set_badges puts the status back to 200. A scenario
        // with both members therefore ends with the status it asked for; the other order would
        // undo it. The manifest and its status below follow the same rule.
        if (scenario.contains("badges"))
            set_badges(scenario.at("badges"));
        if (scenario.contains("badges_status"))
            set_badges_status(scenario.at("badges_status").get<int>());
        if (scenario.contains("manifest")) {
            const Json& manifest = scenario.at("manifest");
            // A string is served as it stands, which allows a broken catalogue; anything else is
            // written out as JSON.
            if (manifest.is_string()) {
                set_manifest_text(manifest.get<std::string>());
            } else {
                set_manifest(manifest);
            }
        }
        if (scenario.contains("manifest_status"))
            set_manifest_status(scenario.at("manifest_status").get<int>());
        if (scenario.contains("manifest_delay_ms"))
            set_manifest_delay(
                std::chrono::milliseconds(scenario.at("manifest_delay_ms").get<std::int64_t>()));
        if (scenario.contains("accounts")) {
            const Json& list = scenario.at("accounts");
            if (!list.is_array())
                return "`accounts` is a list";
            // Accounts are added before the token, Google and texture members are applied, so one
            // scenario can create an account and then refer to its address. An error in a later
            // entry leaves the earlier accounts added.
            for (const Json& a : list) {
                if (!a.is_object() || !a.contains("email"))
                    return "an account is an object with an `email`";
                Account account;
                account.email = a.at("email").get<std::string>();
                account.password = a.value("password", account.password);
                account.username = a.value("username", account.username);
                if (a.contains("totp_code") && !a.at("totp_code").is_null())
                    account.totp_code = a.at("totp_code").get<std::string>();
                account.yggdrasil = a.value("yggdrasil", true);
                account.player = a.value("player", Json::object());
                account.cash = a.value("cash", std::int64_t{0});
                if (!account.player.is_object())
                    return "an account's `player` is an object";
                add_account(std::move(account));
            }
        }
        if (scenario.contains("cosmetics"))
            set_cosmetics(scenario.at("cosmetics"));
        if (scenario.contains("expires_in"))
            set_expires_in(scenario.at("expires_in").get<std::int64_t>());
        if (scenario.value("expire_access_tokens", false))
            expire_access_tokens();
        if (scenario.value("revoke_refresh_tokens", false))
            revoke_refresh_tokens();
        if (scenario.contains("unauthorized"))
            reject_valid_tokens(scenario.at("unauthorized").get<int>());
        if (scenario.value("expire_game_tokens", false))
            expire_game_tokens();
        if (scenario.value("revoke_game_tokens", false))
            revoke_game_tokens();
        if (scenario.contains("refresh_yggdrasil"))
            set_refresh_issues_yggdrasil(scenario.at("refresh_yggdrasil").get<bool>());
        // Gets the whole scenario and not one member of it, unlike the progression, store and chat
        // parts below, which are handed their own value.
        if (auto friends_error = apply_friends_scenario(scenario))
            return friends_error;
        if (scenario.contains("faults")) {
            const Json& faults = scenario.at("faults");
            if (!faults.is_object())
                return "`faults` is an object of paths";
            for (const auto& [path, f] : faults.items()) {
                // Null clears the fault of a path, so a scenario can lift one fault without
                // touching the rest.
                if (f.is_null()) {
                    clear_fault(path);
                    continue;
                }
                if (!f.is_object())
                    return fmt::format("the fault of `{}` is an object or null", path);
                Fault fault;
                if (f.contains("status"))
                    fault.status = f.at("status").get<int>();
                // A body given as JSON is written out as text, so a test need not escape it; one
                // given as a string is used unchanged, which also allows a body that is not JSON.
                if (f.contains("body"))
                    fault.body =
                        f.at("body").is_string() ? f.at("body").get<std::string>() : f.at("body").dump();
                fault.content_type = f.value("content_type", fault.content_type);
                fault.delay = std::chrono::milliseconds(f.value("delay_ms", 0));
                fault.cut = f.value("cut", false);
                fault.hang_up = f.value("hang_up", false);
                fault.after = f.value("after", 0);
                // Without a count the fault lasts until it is cleared. An explicit 0 removes a
                // fault already set for the path.
                fault.times = f.value("times", -1);
                set_fault(path, std::move(fault));
            }
        }
        if (scenario.contains("google_finish")) {
            const Json& g = scenario.at("google_finish");
            if (!g.is_object())
                return "`google_finish` is an object";
            // Without a state the most recent attempt is meant. The word next stores the outcome
            // for an attempt that has not been opened yet; open_attempt takes it up and uses it
            // once.
            const std::string key = g.value("state", last_google_state());
            GoogleOutcome outcome;
            outcome.result = g.value("result", outcome.result);
            outcome.email = g.value("email", outcome.email);
            outcome.google_name = g.value("google_name", outcome.google_name);
            outcome.error = g.value("error", outcome.error);
            outcome.refresh_token = g.value("refresh_token", true);
            if (key == "next") {
                std::lock_guard lock(state_->mutex);
                state_->next_google_outcome = std::move(outcome);
            } else {
                // The outcome is in place before the callback is visited, so a launcher that polls
                // as soon as it is called back finds the result and not a pending attempt.
                finish_google(key, std::move(outcome));
                if (g.value("visit_callback", false))
                    (void)visit_google_callback(key);
            }
        }
        if (scenario.contains("textures")) {
            const Json& list = scenario.at("textures");
            if (!list.is_object())
                return "`textures` is an object of e-mails";
            for (const auto& [email, kinds] : list.items()) {
                for (const char* kind : {"skin", "cape"}) {
                    if (kinds.contains(kind)) {
                        const Json& v = kinds.at(kind);
                        // Null removes the picture, while text sets it. The address must belong to
                        // an account already added; for any other, set_texture does nothing.
                        set_texture(
                            email, kind,
                            v.is_null() ? std::nullopt : std::optional(base64_bytes(v.get<std::string>())));
                    }
                }
            }
        }
        if (scenario.contains("progression")) {
            if (auto error = apply_progression(scenario.at("progression")))
                return error;
        }
        if (scenario.contains("store")) {
            if (auto error = apply_store_scenario(scenario.at("store")))
                return error;
        }
        if (scenario.contains("chat")) {
            if (auto error = apply_chat_scenario(scenario.at("chat")))
                return error;
        }
        // Pushed after the state has been changed, so a launcher that reacts to the notice by
        // asking the service sees the new values. The ws member comes last, so a scenario can push
        // a notice and then close the sockets.
        if (scenario.contains("push"))
            push(scenario.at("push"));
        if (scenario.contains("ws")) {
            const std::string ws = scenario.at("ws").get<std::string>();
            if (ws == "close") {
                close_sockets();
            } else if (ws == "pong") {
                set_pong(true);
            } else if (ws == "silent") {
                set_pong(false);
            } else {
                return fmt::format("unknown ws scenario `{}`", ws);
            }
        }
    } catch (const Json::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

void FakeCentral::install_catalogue_routes() {
    auto state = state_;
    serve("GET", "/api/launcher/manifest", [state](const TestRequest&) {
        std::lock_guard lock(state->mutex);
        TestResponse r =
            state->manifest_status == 200
                ? TestResponse::json(state->manifest)
                : json_response(Json{{"detail", "Catálogo indisponível."}}, state->manifest_status);
        r.delay = state->manifest_delay;
        return r;
    });
}

void FakeCentral::set_manifest(const Json& manifest) {
    set_manifest_text(manifest.dump());
}

// Like set_badges, this also ends an earlier failure status. The text is not checked, so it may be
// broken on purpose.
void FakeCentral::set_manifest_text(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->manifest = std::move(text);
    state_->manifest_status = 200;
}

void FakeCentral::set_manifest_status(int status) {
    std::lock_guard lock(state_->mutex);
    state_->manifest_status = status;
}

void FakeCentral::set_manifest_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    state_->manifest_delay = delay;
}

Json FakeCentral::default_manifest() {
    return Json::parse(R"({
        "packs": [{
            "id": "gravemire", "name": "Gravemire Ascent", "version": "2.0.0", "url": "",
            "changelog": "Modpack principal da rede VTX.", "icon": "technic",
            "instance_id": "Gravemire Ascent", "index_url": null, "server_id": "vtx-primary"
        }],
        "news": [{
            "id": "boas-vindas", "title": "Bem-vindo", "summary": "A rede VTX abriu.",
            "body": "<b>Bem-vindo!</b>", "date": "2024-05-01", "kind": "announcement"
        }],
        "news_type_colors": {"update": "#fbbf24"},
        "servers": [{"id": "vtx-primary", "name": "VTX", "address": "127.0.0.1", "port": 25565}]
    })");
}

// Opens the fake to tests in another process, which steer it over HTTP. The handlers capture this,
// not the shared state, since they call public methods; they depend on the destructor stopping the
// server before the object goes. They lock nothing themselves, as those methods do.
void FakeCentral::enable_control_routes() {
    route("POST", "/__fake/scenario", [this](const TestRequest& r) {
        const Json scenario = Json::parse(r.body, nullptr, false);
        if (scenario.is_discarded())
            return control_error("the body is not JSON");
        if (auto error = apply_scenario(scenario))
            return control_error(*error);
        return json_response(Json{{"ok", true}});
    });
    route("GET", "/__fake/requests", [this](const TestRequest&) { return json_response(requests_json()); });
    route("GET", "/__fake/chat", [this](const TestRequest&) { return json_response(chat_snapshot()); });
    route("DELETE", "/__fake/requests", [this](const TestRequest&) {
        clear_requests();
        return json_response(Json{{"ok", true}});
    });
    route("POST", "/__fake/installer", [this](const TestRequest& r) {
        set_installer(r.body);
        // Returns the size and digest of the bytes received, so the sender can compare them with
        // its own file or use them in an offer.
        return json_response(
            Json{{"ok", true}, {"size", r.body.size()}, {"sha256", digest::sha256_hex(r.body)}});
    });
    // The uploads with their parts' bytes in base64: the recorded request bodies are text.
    route("GET", "/__fake/uploads", [this](const TestRequest&) {
        Json out = Json::array();
        for (const Upload& upload : uploads()) {
            Json parts = Json::array();
            for (const UploadPart& part : upload.parts)
                parts.push_back(Json{{"name", part.name},
                                     {"filename", part.filename},
                                     {"content_type", part.content_type},
                                     {"data", base64::encode(part.data)}});
            out.push_back(Json{{"kind", upload.kind}, {"parts", std::move(parts)}});
        }
        return json_response(out);
    });
    route("GET", "/__fake/ws", [this](const TestRequest&) {
        return json_response(
            Json{{"open", open_sockets()}, {"received", socket_frames()}, {"tokens", socket_tokens()}});
    });
}

namespace {

// The parts of a multipart/form-data body; none when the body is not one.
std::optional<std::vector<FakeCentral::UploadPart>> multipart_parts(const TestRequest& r) {
    const std::string type = r.header("Content-Type").value_or("");
    const std::size_t at = type.find("boundary=");
    if (!text::ascii_istarts_with(type, "multipart/form-data") || at == std::string::npos)
        return std::nullopt;
    // The boundary is the rest of the header after "boundary=", which is 9 characters, so it has
    // to be the last parameter. Quotes around it belong to the header and not to the delimiter,
    // and are taken off.
    std::string boundary = type.substr(at + 9);
    if (boundary.size() >= 2 && boundary.front() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    const std::string delimiter = "--" + boundary;
    std::vector<FakeCentral::UploadPart> parts;
    std::size_t pos = r.body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        // Two dashes right after a delimiter mark the end of the body, so the parts gathered so
        // far are complete. With boundary B, parts open with "--B" and the body ends with "--B--".
        if (r.body.compare(pos, 2, "--") == 0)
            return parts;
        const std::size_t head_end = r.body.find("\r\n\r\n", pos);
        // The line break before the next delimiter belongs to the delimiter. Searching for both
        // together keeps those two bytes out of the part's data.
        const std::size_t next = r.body.find("\r\n" + delimiter, head_end);
        if (head_end == std::string::npos || next == std::string::npos)
            return std::nullopt;
        const std::string head = r.body.substr(pos, head_end - pos);
        FakeCentral::UploadPart part;
        auto quoted = [&](std::string_view key) {
            const std::size_t k = head.find(key);
            if (k == std::string::npos)
                return std::string();
            const std::size_t start = k + key.size();
            return head.substr(start, head.find('"', start) - start);
        };
        // The key begins with "; " so that the search for name does not stop inside filename,
        // which ends in the same letters.
        part.name = quoted("; name=\"");
        part.filename = quoted("; filename=\"");
        for (std::string_view line : {std::string_view(head)}) {
            const std::size_t ct = text::ascii_lower(line).find("content-type: ");
            if (ct != std::string_view::npos) {
                const std::size_t end = line.find("\r\n", ct);
                // Skips the 14 characters of "content-type: ". The search runs on a lowered copy
                // while the value is cut from the original, which keeps its case. The last header
                // line has no line break inside head, hence the case for npos, where the rest is
                // taken.
                part.content_type =
                    std::string(line.substr(ct + 14, end == std::string_view::npos ? end : end - ct - 14));
            }
        }
        part.data = r.body.substr(head_end + 4, next - head_end - 4);
        parts.push_back(std::move(part));
        // Moves past the line break onto the next delimiter itself, which is where the top of the
        // loop expects to stand.
        pos = next + 2;
    }
    return std::nullopt;
}

// The form used in picture addresses: for account 1 it is 00000000000040008000000000000001, the 32
// digits without the dashes.
std::string uuid32(std::string uuid) {
    std::erase(uuid, '-');
    return uuid;
}

// A PNG signature and a fixed text: the picture the service answers for a player without a skin.
constexpr std::string_view kCentralDefaultSkin =
    "\x89PNG\r\n\x1a\n-central-default-skin-of-the-fake-service-with-enough-bytes-to-count-as-a-picture";

}  // namespace

void FakeCentral::install_security_routes() {
    auto state = state_;
    // One authenticated endpoint: the account of the Bearer token and the body as a JSON object.
    auto authed = [state](auto body_handler) {
        return State::for_account(state, [body_handler](const TestRequest& r, State::AccountRecord& account) {
            // An empty body counts as an empty object, because some of these endpoints, such as
            // setup and unlink, need no members. Anything else that is not an object gets 422.
            Json body = r.body.empty() ? Json::object() : Json::parse(r.body, nullptr, false);
            if (body.is_discarded() || !body.is_object())
                return unprocessable(
                    Json::array({problem("model_attributes_type", "", "Input should be a valid dictionary",
                                         text::lossy_utf8(r.body))}));
            return body_handler(account, body);
        });
    };
    auto text_of = [](const Json& body, std::string_view key) {
        const auto it = body.find(std::string(key));
        return it != body.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };

    // Changes nothing on the account: two-factor starts when enable is called with the right code.
    // Calling setup again gives the same answer.
    serve("POST", "/api/auth/2fa/setup", authed([](State::AccountRecord& a, const Json&) {
              return json_response(
                  Json{{"secret", "JBFHX9CSUMMI2IFV"},
                       {"qr_code_uri",
                        fmt::format("otpauth://totp/Vantorix:{}?secret=JBFHX9CSUMMI2IFV&issuer=Vantorix",
                                    a.account.username)}});
          }));
    serve("POST", "/api/auth/2fa/enable", authed([text_of](State::AccountRecord& a, const Json& body) {
              const auto code = text_of(body, "code");
              if (!code)
                  return unprocessable(Json::array({problem("missing", "code", "Field required", nullptr)}));
              if (*code != kTotpCode)
                  return detail(400, "Código 2FA inválido.");
              // From here on a login of this account asks for the code and compares it with the
              // value stored here; player_json shows totp_enabled as true for the same reason.
              a.account.totp_code = std::string(kTotpCode);
              return json_response(Json{{"ok", true}});
          }));
    serve("POST", "/api/auth/2fa/disable", authed([text_of](State::AccountRecord& a, const Json& body) {
              const auto password = text_of(body, "password");
              const auto code = text_of(body, "code");
              if (!password || !code)
                  return unprocessable(Json::array(
                      {problem("missing", !password ? "password" : "code", "Field required", nullptr)}));
              // The password is checked before the code, so with both wrong the reply is about the
              // password. The refusals use 400; on these endpoints a 401 comes from the Bearer
              // check, so a client can keep the two apart.
              if (*password != a.account.password)
                  return detail(400, "Senha incorreta.");
              if (!a.account.totp_code || *code != *a.account.totp_code)
                  return detail(400, "Código 2FA inválido.");
              a.account.totp_code.reset();
              return json_response(Json{{"ok", true}});
          }));
    serve(
        "POST", "/api/auth/change-password", authed([text_of](State::AccountRecord& a, const Json& body) {
            const auto current = text_of(body, "current_password");
            const auto next = text_of(body, "new_password");
            if (!current || !next)
                return unprocessable(Json::array({problem(
                    "missing", !current ? "current_password" : "new_password", "Field required", nullptr)}));
            // A wrong current password is reported before a new one that is too short. On success
            // the tokens already issued are left alone, so the launcher stays signed in.
            if (*current != a.account.password)
                return detail(400, "Senha atual incorreta.");
            if (next->size() < 8)
                return unprocessable(Json::array({problem(
                    "string_too_short", "new_password", "String should have at least 8 characters", "***")}));
            a.account.password = *next;
            return json_response(Json{{"ok", true}});
        }));
    serve("POST", "/api/auth/google/unlink", authed([](State::AccountRecord& a, const Json&) {
              if (!a.account.player.is_object() || !a.account.player.contains("google_id") ||
                  a.account.player["google_id"].is_null())
                  return detail(400, "Conta nao vinculada ao Google.");
              // The link lives in the player overlay, where link_poll writes it. Null is stored
              // and the member is not erased, so a second unlink finds null and is refused.
              a.account.player["google_id"] = nullptr;
              return json_response(Json{{"ok", true}});
          }));
}

void FakeCentral::install_google_routes() {
    auto state = state_;
    // A consent address; the attempt remembers the loopback callback the launcher asked for.
    auto open_attempt = [state](const TestRequest& r, bool link, std::int64_t account) {
        State::GoogleAttempt attempt;
        attempt.link = link;
        attempt.account = account;
        const auto port = text::query_param(r.query, "callback_port");
        const auto nonce = text::query_param(r.query, "callback_nonce");
        if (port && nonce) {
            attempt.port = static_cast<std::uint16_t>(std::stoi(*port));
            attempt.nonce = *nonce;
        }
        // The prefix shows the kind, and both kinds share one counter: a sign-in followed by a
        // link gives gs-1 and gl-2.
        const std::string key = fmt::format("{}-{}", link ? "gl" : "gs", state->next_google++);
        // An outcome prepared in advance is moved into this attempt and the slot is emptied, so it
        // applies to one attempt and the following one opens as pending again.
        if (state->next_google_outcome) {
            attempt.outcome = std::move(*state->next_google_outcome);
            state->next_google_outcome.reset();
        }
        state->google[key] = std::move(attempt);
        state->last_google = key;
        return json_response(
            Json{{"url", fmt::format("https://accounts.google.test/o/oauth2/auth?state={}", key)},
                 {"state", key}});
    };
    serve("GET", "/api/auth/google/login/url", [state, open_attempt](const TestRequest& r) {
        std::lock_guard lock(state->mutex);
        return open_attempt(r, false, 0);
    });
    serve("GET", "/api/auth/google/url",
          State::for_account(state, [open_attempt](const TestRequest& r, State::AccountRecord& account) {
              return open_attempt(r, true, account.id);
          }));

    // The completed sign-in of an attempt's account, as the poll and the registration answer it.
    auto signed_in = [state](State::AccountRecord& a, const GoogleOutcome& outcome) {
        Json tokens = state->issue(a, a.account.yggdrasil);
        Json answer = {{"completed", true},
                       {"needs_setup", false},
                       {"google_email", a.account.email},
                       {"google_name", outcome.google_name}};
        for (const auto& [key, value] : tokens.items())
            answer[key] = value;
        if (!outcome.refresh_token)
            answer.erase("refresh_token");
        return answer;
    };

    auto login_poll = [state, signed_in](const TestRequest& r) {
        std::lock_guard lock(state->mutex);
        const std::string key =
            text::percent_decode(r.path.substr(std::string_view("/api/auth/google/login/result/").size()));
        const auto it = state->google.find(key);
        // The attempt of an account link is treated as unknown here, so a state key cannot be
        // carried from one kind of poll to the other.
        if (it == state->google.end() || it->second.link)
            return detail(404, "Tentativa de login Google nao encontrada.");
        const GoogleOutcome& outcome = it->second.outcome;
        if (outcome.result == "pending")
            return json_response(Json{{"completed", false}});
        if (outcome.result == "expired")
            return detail(400, "Sessao expirada. Tente novamente.");
        if (outcome.result == "error")
            return json_response(Json{{"completed", true}, {"error", outcome.error}});
        if (outcome.result == "needs_setup")
            return json_response(Json{{"completed", true},
                                      {"needs_setup", true},
                                      {"google_email", outcome.email},
                                      {"google_name", outcome.google_name}});
        // Any result not named above counts as a finished sign-in for the account with the
        // outcome's address. That account has to exist by then, or the poll ends in 404.
        State::AccountRecord* account = state->find_account(outcome.email);
        if (account == nullptr)
            return detail(404, "Conta nao encontrada.");
        return json_response(signed_in(*account, outcome));
    };
    Handler link_poll =
        State::for_account(state, [state](const TestRequest& r, State::AccountRecord& account) {
            const std::string key =
                text::percent_decode(r.path.substr(std::string_view("/api/auth/google/result/").size()));
            const auto it = state->google.find(key);
            // The attempt must be a link and belong to the account that asks, so one signed-in
            // player cannot finish the link of another.
            if (it == state->google.end() || !it->second.link || it->second.account != account.id)
                return detail(404, "Tentativa de vinculo nao encontrada.");
            const GoogleOutcome& outcome = it->second.outcome;
            if (outcome.result == "pending")
                return json_response(Json::object());
            if (outcome.result == "expired")
                return detail(400, "Sessao expirada. Tente novamente.");
            if (outcome.result == "error")
                return json_response(Json{{"completed", true}, {"linked", false}, {"error", outcome.error}});
            if (!account.account.player.is_object())
                account.account.player = Json::object();
            // The link is written to the account when the poll first sees the finished outcome,
            // not when finish_google is called. Before that poll, the player still appears
            // unlinked.
            account.account.player["google_id"] = fmt::format("google-{}", account.id);
            return json_response(Json{{"completed", true}, {"linked", true}, {"error", nullptr}});
        });
    for (auto [prefix, handler] :
         {std::pair<std::string, Handler>{"/api/auth/google/login/result/", login_poll},
          std::pair<std::string, Handler>{"/api/auth/google/result/", link_poll}}) {
        // The fault key is the fixed beginning and not the whole path, since the state key at the
        // end is not known when a test sets the fault. A fault for "/api/auth/google/result/" thus
        // applies to the poll of any link attempt.
        Handler with_faults = [state, prefix, handler](const TestRequest& r) {
            return state->answer(prefix, handler, r);
        };
        std::lock_guard lock(state->mutex);
        state->prefix_routes.push_back({"GET", prefix, std::move(with_faults)});
    }

    serve("POST", "/api/auth/google/register", [state, signed_in](const TestRequest& r) {
        Json problems = Json::array();
        const auto body = object_body(r, problems);
        if (!body)
            return unprocessable(std::move(problems));
        const auto key = text_member(*body, "state", problems);
        const auto username = text_member(*body, "username", problems);
        const auto password = text_member(*body, "password", problems);
        const auto referrer = text_member(*body, "referrer_nickname", problems, false);
        if (username && !valid_username(*username))
            problems.push_back(problem("value_error", "username",
                                       "Value error, o nome deve ter de 3 a 16 letras, números ou _.",
                                       *username));
        if (!problems.empty())
            return unprocessable(std::move(problems));
        std::lock_guard lock(state->mutex);
        const auto it = state->google.find(*key);
        // An attempt registers one account: it must be waiting for setup, and the flag set below
        // turns a second try into the same refusal as an expired session.
        if (it == state->google.end() || it->second.outcome.result != "needs_setup" || it->second.registered)
            return detail(400, "Sessao expirada. Tente novamente.");
        it->second.registered = true;
        Account account;
        account.email = it->second.outcome.email;
        account.password = *password;
        account.username = *username;
        State::AccountRecord& created = state->put_account(std::move(account));
        created.referrer = referrer;
        return json_response(signed_in(created, it->second.outcome));
    });
}

void FakeCentral::install_texture_routes() {
    auto state = state_;
    for (std::string kind : {"skin", "cape"}) {
        const std::string path = "/api/player/" + kind;
        serve("GET", path,
              State::for_account(state, [state, kind](const TestRequest&, State::AccountRecord& account) {
                  const State::Textures& t = state->textures[account.id];
                  const bool has = kind == "skin" ? t.skin.has_value() : t.cape.has_value();
                  Json answer = {{kind == "skin" ? "has_skin" : "has_cape", has}};
                  // The link carries the uuid without dashes, the form the picture route compares
                  // with. Without a picture the url is null, though the public skin route still
                  // serves the default skin.
                  answer["url"] = has ? Json(fmt::format("{}/textures/{}/{}.png", state->base_url, kind,
                                                         uuid32(State::uuid_of(account))))
                                      : Json(nullptr);
                  return json_response(answer);
              }));
        serve("POST", path,
              State::for_account(state, [state, kind](const TestRequest& r, State::AccountRecord& account) {
                  auto parts = multipart_parts(r);
                  if (!parts)
                      return detail(400, "Envie o arquivo como multipart/form-data.");
                  // Recorded before the checks that follow, so a test can look at uploads the
                  // service refused. A body that is not multipart has no parts to record and does
                  // not get this far.
                  state->uploads.push_back(Upload{kind, *parts});
                  const auto file = std::ranges::find(*parts, std::string("file"), &UploadPart::name);
                  if (file == parts->end())
                      return unprocessable(
                          Json::array({problem("missing", "file", "Field required", nullptr)}));
                  // Looks at the first four bytes alone, so a test can use a short made-up picture
                  // as long as it starts with the PNG signature.
                  if (!file->data.starts_with("\x89PNG"))
                      return detail(400, "Arquivo PNG inválido.");
                  State::Textures& t = state->textures[account.id];
                  if (kind == "skin") {
                      t.skin = file->data;
                      const auto model = std::ranges::find(*parts, std::string("model"), &UploadPart::name);
                      // An upload without a model clears the one stored before, so the model
                      // belongs to the latest skin.
                      t.model = model == parts->end() ? std::optional<std::string>() : model->data;
                  } else {
                      t.cape = file->data;
                  }
                  return json_response(Json{{"ok", true}});
              }));
        serve("DELETE", path,
              State::for_account(state, [state, kind](const TestRequest&, State::AccountRecord& account) {
                  State::Textures& t = state->textures[account.id];
                  (kind == "skin" ? t.skin : t.cape).reset();
                  return json_response(Json{{"ok", true}});
              }));
        // The public pictures, by the player's uuid without dashes.
        const std::string prefix = "/textures/" + kind + "/";
        Handler picture = [state, kind, prefix](const TestRequest& r) {
            std::lock_guard lock(state->mutex);
            std::string id = r.path.substr(prefix.size());
            if (id.ends_with(".png"))
                id.resize(id.size() - 4);
            for (const State::AccountRecord& a : state->accounts) {
                if (uuid32(State::uuid_of(a)) != id)
                    continue;
                const State::Textures& t = state->textures[a.id];
                const std::optional<std::string>& bytes = kind == "skin" ? t.skin : t.cape;
                if (bytes) {
                    // The text helper is used to fill the body, and its headers are then replaced
                    // as a whole so that the picture goes out with one content type.
                    TestResponse ok = TestResponse::text(*bytes);
                    ok.headers = {{"Content-Type", "image/png"}};
                    return ok;
                }
                // A player without a skin gets the default picture. For a cape there is no such
                // default: the loop finds no other match and the request ends in 404, as it does
                // for an unknown uuid.
                if (kind == "skin") {
                    TestResponse fallback = TestResponse::text(std::string(kCentralDefaultSkin));
                    fallback.headers = {{"Content-Type", "image/png"}};
                    return fallback;
                }
            }
            return detail(404, "Textura nao encontrada.");
        };
        Handler with_faults = [state, prefix, picture](const TestRequest& r) {
            return state->answer(prefix, picture, r);
        };
        std::lock_guard lock(state->mutex);
        state->prefix_routes.push_back({"GET", prefix, std::move(with_faults)});
    }
    serve("GET", "/textures/default_skin.png", [](const TestRequest&) {
        TestResponse r = TestResponse::text(std::string(kCentralDefaultSkin));
        r.headers = {{"Content-Type", "image/png"}};
        return r;
    });
}

std::string FakeCentral::last_google_state() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_google;
}

// Replaces the outcome that later polls will see. An unknown key is ignored, so the attempt must
// have been opened first; to decide in advance, use the next outcome of a scenario.
void FakeCentral::finish_google(std::string_view key, GoogleOutcome outcome) {
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->google.find(key); it != state_->google.end())
        it->second.outcome = std::move(outcome);
}

std::optional<std::pair<std::uint16_t, std::string>> FakeCentral::google_callback(
    std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->google.find(key);
    if (it == state_->google.end() || !it->second.port)
        return std::nullopt;
    return std::pair{*it->second.port, it->second.nonce};
}

// Acts as the browser that returns from the consent page and calls the launcher's loopback
// address. It answers the HTTP status, or 0 when the attempt has no callback or the request could
// not be sent. The mutex is free during the request, so the launcher may poll the service while
// answering.
int FakeCentral::visit_google_callback(std::string_view key) const {
    const auto callback = google_callback(key);
    if (!callback)
        return 0;
    auto client = http::Client::create(
        http::ClientOptions{.user_agent = "browser", .total_timeout = std::chrono::seconds(5)});
    if (!client)
        return 0;
    http::Request request;
    request.url =
        fmt::format("http://127.0.0.1:{}/oauth/google/complete?nonce={}", callback->first, callback->second);
    auto sent = (*client)->send_blocking(std::move(request));
    return sent ? sent->status : 0;
}

void FakeCentral::install_social_routes() {
    auto state = state_;
    // The player's presence: any JSON object is taken and answered 204 without a body.
    serve("POST", "/api/friends/presence",
          State::for_account(state, [state](const TestRequest& r, State::AccountRecord& account) {
              Json body = Json::parse(r.body, nullptr, false);
              if (body.is_discarded() || !body.is_object())
                  return unprocessable(
                      Json::array({problem("model_attributes_type", "", "Input should be a valid dictionary",
                                           text::lossy_utf8(r.body))}));
              // The hook runs under the lock and sees the body before it is moved into the
              // reports. It must not call a FakeCentral method that locks.
              if (state->presence_hook)
                  state->presence_hook(account.id, body);
              state->presence_reports.push_back(std::move(body));
              TestResponse taken;
              taken.status = 204;
              return taken;
          }));
}

// Identifies the account of a request and returns copies, so the result can be used after the lock
// is released, which suits handlers that keep their own state. The check goes through bearer and
// therefore also uses up a refusal set by reject_valid_tokens.
std::expected<FakeCentral::Caller, TestResponse> FakeCentral::caller(const TestRequest& r) const {
    std::lock_guard lock(state_->mutex);
    auto account = state_->bearer(r);
    if (!account)
        return std::unexpected(std::move(account.error()));
    const State::AccountRecord& a = **account;
    return Caller{a.id, a.account.email, a.account.username, State::uuid_of(a), State::player_json(a)};
}

std::vector<FakeCentral::Caller> FakeCentral::callers() const {
    std::lock_guard lock(state_->mutex);
    std::vector<Caller> out;
    for (const State::AccountRecord& a : state_->accounts)
        out.push_back(Caller{a.id, a.account.email, a.account.username, State::uuid_of(a), State::player_json(a)});
    return out;
}

// Finds a player's sockets by the token in the query they were opened with. Just the account of
// the grant is compared, so a socket opened with a token that has since expired still gets its
// notices. As in push, sending waits until the lock is released.
void FakeCentral::push_to_player(std::int64_t id, const Json& notice) {
    std::vector<std::shared_ptr<WebSocketPeer>> peers;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& peer : state_->peers) {
            const std::string token = text::query_param(peer->request().query, "token").value_or("");
            const auto grant = state_->access_tokens.find(token);
            if (grant != state_->access_tokens.end() && grant->second.account == id)
                peers.push_back(peer);
        }
    }
    const std::string frame = notice.dump();
    for (const auto& peer : peers)
        peer->send(frame);
}

// Hands the handler copies of the caller and of the whole list of players, the caller included, so
// it needs no further lookups. It still runs under the lock, with the same limits as the other
// signed-in handlers.
Handler FakeCentral::signed_in(SignedInHandler handler) {
    return State::for_account(state_, [state = state_, handler = std::move(handler)](
                                          const TestRequest& r, State::AccountRecord& account) {
        std::vector<SocialPlayer> everyone;
        for (const State::AccountRecord& a : state->accounts)
            everyone.push_back(SocialPlayer{a.id, State::uuid_of(a), a.account.username});
        const SocialPlayer me{account.id, State::uuid_of(account), account.account.username};
        return handler(r, me, everyone);
    });
}

void FakeCentral::serve_prefix(std::string method, std::string prefix, Handler handler, std::string suffix) {
    auto state = state_;
    // The fault key here is the full path of the request, unlike the Google polls and the
    // pictures, whose key is their beginning. A fault for one of these routes has to name the
    // exact path, variable part included.
    Handler with_faults = [state, handler = std::move(handler)](const TestRequest& r) {
        return state->answer(r.path, handler, r);
    };
    std::lock_guard lock(state->mutex);
    state->prefix_routes.push_back(
        {std::move(method), std::move(prefix), std::move(with_faults), std::move(suffix)});
}

void FakeCentral::on_presence(std::function<void(std::int64_t, const Json&)> hook) {
    std::lock_guard lock(state_->mutex);
    state_->presence_hook = std::move(hook);
}

std::vector<FakeCentral::Json> FakeCentral::presence_reports() const {
    std::lock_guard lock(state_->mutex);
    return state_->presence_reports;
}

std::vector<FakeCentral::Upload> FakeCentral::uploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploads;
}

// Stores a picture directly, without the PNG check of the upload route and without recording an
// upload. No bytes means the picture is removed. Any kind other than skin is taken as the cape,
// and an unknown address is ignored.
void FakeCentral::set_texture(std::string_view email,
                              std::string_view kind,
                              std::optional<std::string> bytes) {
    std::lock_guard lock(state_->mutex);
    if (const State::AccountRecord* a = state_->find_account(email))
        (kind == "skin" ? state_->textures[a->id].skin : state_->textures[a->id].cape) = std::move(bytes);
}

// Answers nothing both for an unknown address and for an account without the picture; the default
// skin is not substituted here as it is on the public route.
std::optional<std::string> FakeCentral::texture(std::string_view email, std::string_view kind) const {
    std::lock_guard lock(state_->mutex);
    const State::AccountRecord* a = state_->find_account(email);
    if (a == nullptr)
        return std::nullopt;
    const State::Textures& t = state_->textures[a->id];
    return kind == "skin" ? t.skin : t.cape;
}

std::string FakeCentral::default_skin() {
    return std::string(kCentralDefaultSkin);
}

}  // namespace vtx::test
