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

#include "base/digest.hpp"
#include "base/text.hpp"

namespace vtx::test {
namespace {

using Json = FakeCentral::Json;

constexpr std::string_view kControlPrefix = "/__fake/";
constexpr std::string_view kMask = "***";

// A small script that does nothing: what the download serves until a test sets its own installer.
constexpr std::string_view kDefaultInstaller = "#!/bin/sh\nexit 0\n";

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_secret_name(std::string_view name) {
    const std::string key = lower(name);
    return key.find("token") != std::string::npos || key.find("password") != std::string::npos ||
           key.find("secret") != std::string::npos || key.find("totp") != std::string::npos || key == "code";
}

std::string masked(std::string_view value) {
    return value.empty() ? std::string() : std::string(kMask);
}

// "a=1&token=xyz" → "a=1&token=***".
std::string mask_query(std::string_view query) {
    std::string out;
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view pair = query.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        if (at > 0)
            out += '&';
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
        if (headers.contains(key)) {
            headers[key] = headers[key].get<std::string>() + ", " + value;
        } else {
            headers[key] = value;
        }
    }
    return Json{{"method", r.method}, {"path", r.path},     {"query", r.query},
                {"target", r.target}, {"headers", headers}, {"body", text::lossy_utf8(r.body)}};
}

TestResponse json_response(const Json& value, int status = 200) {
    return TestResponse::json(value.dump(), status);
}

TestResponse control_error(std::string text) {
    return json_response(Json{{"error", std::move(text)}}, 400);
}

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
    return json_response(Json{{"detail", std::move(problems)}}, 422);
}

Json problem(std::string_view type, std::string_view field, std::string_view msg, Json input) {
    Json loc = Json::array({"body"});
    if (!field.empty())
        loc.push_back(std::string(field));
    return Json{
        {"type", std::string(type)}, {"loc", std::move(loc)}, {"msg", std::string(msg)}, {"input", input}};
}

// The request body as a JSON object; a body that is not one is itself the problem.
std::optional<Json> object_body(const TestRequest& r, Json& problems) {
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
    return json_response(Json{{"error", std::string(error)}, {"errorMessage", std::string(message)}}, status);
}

constexpr std::string_view kBadCredentials = "E-mail ou senha inválidos.";
constexpr std::string_view kBadAccessToken = "Token inválido ou expirado.";
constexpr std::string_view kBadRefreshToken = "Refresh token inválido ou revogado.";

}  // namespace

enum class UpdateMode { None, Offer, Error, Malformed };

struct FakeCentral::State {
    mutable std::mutex mutex;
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
    std::vector<std::shared_ptr<WebSocketPeer>> peers;
    std::vector<std::string> frames;
    std::vector<std::string> tokens;

    Json badges = FakeCentral::default_badges();
    int badges_status = 200;

    std::string manifest = FakeCentral::default_manifest().dump();
    int manifest_status = 200;
    std::chrono::milliseconds manifest_delay{0};

    struct AccountRecord {
        Account account;
        std::int64_t id = 0;
        std::optional<std::string> referrer;
    };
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
    struct GameGrant {
        std::int64_t account = 0;
        std::string client_token;
        bool valid = true;
        bool renewable = true;
    };
    std::vector<AccountRecord> accounts;
    std::int64_t next_account_id = 1;
    std::map<std::string, AccessGrant, std::less<>> access_tokens;
    std::map<std::string, RefreshGrant, std::less<>> refresh_tokens;
    std::map<std::string, GameGrant, std::less<>> game_tokens;
    std::uint64_t next_token = 1;
    std::int64_t expires_in = 900;
    int reject_valid = 0;
    bool refresh_issues_yggdrasil = false;
    std::map<std::string, Fault, std::less<>> faults;

    // Everything below runs under the lock.

    AccountRecord* find_account(std::string_view email) {
        const auto it = std::ranges::find_if(
            accounts, [&](const AccountRecord& a) { return text::ascii_iequals(a.account.email, email); });
        return it == accounts.end() ? nullptr : &*it;
    }

    // The grant of the game tokens a validate or refresh body names; none when the access token is
    // unknown or the body names a client token other than the grant's. Call with the mutex held.
    GameGrant* game_grant_of(const Json& body) {
        const auto it = game_tokens.find(body["accessToken"].get<std::string>());
        if (it == game_tokens.end())
            return nullptr;
        if (body.contains("clientToken") && body["clientToken"] != it->second.client_token)
            return nullptr;
        return &it->second;
    }

    AccountRecord* account_by_id(std::int64_t id) {
        const auto it = std::ranges::find(accounts, id, &AccountRecord::id);
        return it == accounts.end() ? nullptr : &*it;
    }
    AccountRecord& put_account(Account account) {
        if (AccountRecord* known = find_account(account.email)) {
            known->account = std::move(account);
            return *known;
        }
        accounts.push_back(AccountRecord{std::move(account), next_account_id++, std::nullopt});
        return accounts.back();
    }

    static std::string uuid_of(const AccountRecord& a) {
        return fmt::format("00000000-0000-4000-8000-{:012x}", a.id);
    }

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
            {"cash", 0},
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

    Json issue_game_session(const AccountRecord& a) {
        const std::string token = new_token("gat");
        const std::string client = fmt::format("gct-{}", a.id);
        game_tokens[token] = GameGrant{a.id, client, true, true};
        return Json{{"access_token", token}, {"client_token", client}, {"profile", profile_json(a)}};
    }

    // A new token pair (and game credentials when asked): the AuthApiResponse body.
    Json issue(const AccountRecord& a, bool with_yggdrasil) {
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
        if (it == access_tokens.end() || it->second.revoked || unix_now() >= it->second.expires_at)
            return std::unexpected(detail(401, std::string(kBadAccessToken)));
        if (reject_valid > 0) {
            --reject_valid;
            return std::unexpected(detail(401, std::string(kBadAccessToken)));
        }
        AccountRecord* a = account_by_id(it->second.account);
        if (a == nullptr)
            return std::unexpected(detail(401, std::string(kBadAccessToken)));
        return a;
    }

    // The fault that applies to this answer of a path, counting it.
    std::optional<Fault> take_fault(std::string_view path) {
        const auto it = faults.find(path);
        if (it == faults.end())
            return std::nullopt;
        Fault fault = it->second;
        if (it->second.times > 0 && --it->second.times == 0)
            faults.erase(it);
        return fault;
    }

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
    }

    // Under the lock.
    [[nodiscard]] Json offer_json() const {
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
    state_->base_url = server_.url("");
    state_->reset_accounts();
    install_routes();
    install_account_routes();
    install_catalogue_routes();
}

FakeCentral::~FakeCentral() {
    stop();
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

void FakeCentral::route(std::string method, std::string path, Handler handler) {
    server_.on(std::move(method), std::move(path), std::move(handler));
}

void FakeCentral::install_routes() {
    auto state = state_;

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
        r.delay = state->update_delay;
        return r;
    });

    route("GET", std::string(kInstallerPath), [state](const TestRequest&) {
        std::lock_guard lock(state->mutex);
        const Download& d = state->download;
        if (d.status < 200 || d.status >= 300)
            return TestResponse::text(d.error_body, d.status);
        TestResponse r;
        r.status = d.status;
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        r.body = state->installer;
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
                    state->tokens.push_back(text::query_param(peer->request().query, "token").value_or(""));
                    state->sockets_changed.notify_all();
                },
            .on_message =
                [state](const std::shared_ptr<WebSocketPeer>& peer, std::string frame) {
                    const Json value = Json::parse(frame, nullptr, false);
                    bool answer = false;
                    {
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

void FakeCentral::serve(std::string method, std::string path, Handler handler) {
    auto state = state_;
    route(std::move(method), path, [state, path, handler = std::move(handler)](const TestRequest& r) {
        std::optional<Fault> fault;
        {
            std::lock_guard lock(state->mutex);
            fault = state->take_fault(path);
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
        response.delay += fault->delay;
        if (fault->cut) {
            response.content_length = response.body.size() + 64;
            response.chunked = false;
            response.close = true;
        }
        return response;
    });
}

void FakeCentral::install_account_routes() {
    auto state = state_;

    serve("POST", "/api/auth/login", [state](const TestRequest& r) {
        Json problems = Json::array();
        const auto body = object_body(r, problems);
        if (!body)
            return unprocessable(std::move(problems));
        const auto email = text_member(*body, "email", problems);
        const auto password = text_member(*body, "password", problems);
        const auto totp = text_member(*body, "totp_code", problems, false);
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
            problems.push_back(
                problem("string_too_short", "password", "String should have at least 8 characters", "***"));
        }
        if (!problems.empty())
            return unprocessable(std::move(problems));
        std::lock_guard lock(state->mutex);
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
        return json_response(state->issue(created, true), 201);
    });

    serve("POST", "/api/auth/refresh", [state](const TestRequest& r) {
        Json problems = Json::array();
        const auto body = object_body(r, problems);
        const auto token = body ? text_member(*body, "refresh_token", problems) : std::nullopt;
        if (!problems.empty())
            return unprocessable(std::move(problems));
        std::lock_guard lock(state->mutex);
        const auto it = state->refresh_tokens.find(*token);
        if (it == state->refresh_tokens.end() || it->second.spent)
            return detail(401, std::string(kBadRefreshToken));
        it->second.spent = true;  // each refresh token renews once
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

    serve("GET", "/api/auth/me", [state](const TestRequest& r) {
        std::lock_guard lock(state->mutex);
        auto account = state->bearer(r);
        if (!account)
            return std::move(account.error());
        return json_response(Json{{"player", State::player_json(**account)}});
    });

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

void FakeCentral::add_account(Account account) {
    std::lock_guard lock(state_->mutex);
    state_->put_account(std::move(account));
}

FakeCentral::Json FakeCentral::player(std::string_view email) const {
    std::lock_guard lock(state_->mutex);
    const State::AccountRecord* account = state_->find_account(email);
    return account == nullptr ? Json(nullptr) : State::player_json(*account);
}

FakeCentral::Json FakeCentral::sign_in(std::string_view email) {
    std::lock_guard lock(state_->mutex);
    const State::AccountRecord* account = state_->find_account(email);
    return account == nullptr ? Json(nullptr) : state_->issue(*account, account->account.yggdrasil);
}

void FakeCentral::set_expires_in(std::int64_t seconds) {
    std::lock_guard lock(state_->mutex);
    state_->expires_in = seconds;
}

void FakeCentral::expire_access_tokens() {
    std::lock_guard lock(state_->mutex);
    for (auto& [token, grant] : state_->access_tokens)
        grant.expires_at = std::min(grant.expires_at, unix_now());
}

void FakeCentral::revoke_refresh_tokens() {
    std::lock_guard lock(state_->mutex);
    for (auto& [token, grant] : state_->refresh_tokens)
        grant.spent = true;
}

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

void FakeCentral::set_refresh_issues_yggdrasil(bool issue) {
    std::lock_guard lock(state_->mutex);
    state_->refresh_issues_yggdrasil = issue;
}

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

TestRequest FakeCentral::mask_secrets(TestRequest request) {
    for (auto& [name, value] : request.headers) {
        const std::string key = lower(name);
        if (key == "authorization" || key == "proxy-authorization") {
            const auto space = value.find(' ');
            value =
                space == std::string::npos ? masked(value) : value.substr(0, space + 1) + std::string(kMask);
        } else if (key == "cookie" || key == "set-cookie") {
            value = masked(value);
        }
    }
    request.query = mask_query(request.query);
    request.target = request.query.empty() && request.target.find('?') == std::string::npos
                         ? request.path
                         : request.path + "?" + request.query;
    const std::string type = lower(request.header("Content-Type").value_or(""));
    if (type.find("application/x-www-form-urlencoded") != std::string::npos) {
        request.body = mask_query(request.body);
    } else if (!request.body.empty()) {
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
    std::lock_guard lock(state_->mutex);
    state_->reset();
}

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
    };
    for (const auto& [key, value] : scenario.items()) {
        if (!known.contains(key))
            return fmt::format("unknown scenario key `{}`", key);
    }
    try {
        if (scenario.value("reset", false))
            reset();
        if (scenario.contains("update")) {
            const std::string mode = scenario.at("update").get<std::string>();
            if (mode == "none") {
                update_none();
            } else if (mode == "offer") {
                Offer offer;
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
            download.declare_length = d.value("length", true);
            download.chunk_size = d.value("chunk_size", std::size_t{0});
            download.chunk_delay = std::chrono::milliseconds(d.value("chunk_delay_ms", 0));
            set_download(std::move(download));
        }
        if (scenario.contains("badges"))
            set_badges(scenario.at("badges"));
        if (scenario.contains("badges_status"))
            set_badges_status(scenario.at("badges_status").get<int>());
        if (scenario.contains("manifest")) {
            const Json& manifest = scenario.at("manifest");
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
                if (!account.player.is_object())
                    return "an account's `player` is an object";
                add_account(std::move(account));
            }
        }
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
        if (scenario.contains("faults")) {
            const Json& faults = scenario.at("faults");
            if (!faults.is_object())
                return "`faults` is an object of paths";
            for (const auto& [path, f] : faults.items()) {
                if (f.is_null()) {
                    clear_fault(path);
                    continue;
                }
                if (!f.is_object())
                    return fmt::format("the fault of `{}` is an object or null", path);
                Fault fault;
                if (f.contains("status"))
                    fault.status = f.at("status").get<int>();
                if (f.contains("body"))
                    fault.body =
                        f.at("body").is_string() ? f.at("body").get<std::string>() : f.at("body").dump();
                fault.content_type = f.value("content_type", fault.content_type);
                fault.delay = std::chrono::milliseconds(f.value("delay_ms", 0));
                fault.cut = f.value("cut", false);
                fault.times = f.value("times", -1);
                set_fault(path, std::move(fault));
            }
        }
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
    route("DELETE", "/__fake/requests", [this](const TestRequest&) {
        clear_requests();
        return json_response(Json{{"ok", true}});
    });
    route("POST", "/__fake/installer", [this](const TestRequest& r) {
        set_installer(r.body);
        return json_response(
            Json{{"ok", true}, {"size", r.body.size()}, {"sha256", digest::sha256_hex(r.body)}});
    });
    route("GET", "/__fake/ws", [this](const TestRequest&) {
        return json_response(
            Json{{"open", open_sockets()}, {"received", socket_frames()}, {"tokens", socket_tokens()}});
    });
}

}  // namespace vtx::test
