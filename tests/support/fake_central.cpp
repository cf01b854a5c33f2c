#include "support/fake_central.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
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
           key.find("secret") != std::string::npos;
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
    }
};

FakeCentral::FakeCentral() : state_(std::make_shared<State>()) {
    state_->base_url = server_.url("");
    install_routes();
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

    route("GET", "/api/badges", [state](const TestRequest&) {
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
        "reset",    "update", "version",      "channel", "notes",         "pub_date",
        "sha256",   "size",   "download_url", "digest",  "status",        "body",
        "download", "ws",     "push",         "badges",  "badges_status", "update_delay_ms",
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
