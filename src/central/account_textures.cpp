#include "central/account_textures.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/http_status.hpp"
#include "base/log.hpp"
#include "central/http.hpp"
#include "central/requests.hpp"

namespace vtx::central {
namespace {

namespace asio = boost::asio;

struct Prepared {
    std::shared_ptr<http::Client> client;
    http::Request request;
};

// The stored session's token on a request to "/api/player/{kind}" on the chosen client.
asio::awaitable<TextResult<Prepared>> prepare(TextureKind kind,
                                              std::string method,
                                              std::shared_ptr<http::Client> CentralClients::*member) {
    auto session = co_await load_signed_in(kTexturesNotLoggedInText);
    if (!session)
        co_return std::unexpected(std::move(session.error()));
    auto clients = clients_for_text();
    if (!clients)
        co_return std::unexpected(std::move(clients.error()));
    const std::string url =
        co_await central_url_async(fmt::format("/api/player/{}", texture_kind_segment(kind)));
    Prepared prepared{(*clients).*member,
                      central_build_request(std::move(method), url, session->access_token, std::nullopt)};
    co_return prepared;
}

// The HTTP client's own description of a failed transfer, with no prefix.
asio::awaitable<TextResult<http::Response>> send_plain(Prepared prepared) {
    auto sent = co_await prepared.client->send(std::move(prepared.request));
    if (!sent)
        co_return std::unexpected(sent.error().render());
    co_return std::move(*sent);
}

std::string error_http(int status) {
    return fmt::format("Error HTTP {}", http::status_text(status));
}

}  // namespace

std::string_view texture_kind_segment(TextureKind kind) noexcept {
    return kind == TextureKind::skin ? "skin" : "cape";
}

asio::awaitable<TextResult<TextureInfo>> fetch_texture_info(TextureKind kind) {
    auto prepared = co_await prepare(kind, "GET", &CentralClients::quick);
    if (!prepared)
        co_return std::unexpected(std::move(prepared.error()));
    auto sent = co_await send_plain(std::move(*prepared));
    if (!sent)
        co_return std::unexpected(std::move(sent.error()));
    if (!sent->success())
        co_return std::unexpected(error_http(sent->status));
    auto info = json::read<TextureInfo>(sent->body);
    if (!info)
        co_return std::unexpected(std::string("error decoding response body"));
    co_return std::move(*info);
}

asio::awaitable<TextResult<void>> upload_texture(TextureKind kind,
                                                 std::string bytes,
                                                 std::optional<std::string> model,
                                                 TextureContext context) {
    auto prepared = co_await prepare(kind, "POST", &CentralClients::upload);
    if (!prepared)
        co_return std::unexpected(std::move(prepared.error()));
    prepared->request.form.push_back(http::FormPart{"file", "texture.png", "image/png", std::move(bytes)});
    if (model)
        prepared->request.form.push_back(http::FormPart{"model", "", "", std::move(*model)});
    auto sent = co_await send_plain(std::move(*prepared));
    if (!sent)
        co_return std::unexpected(std::move(sent.error()));
    if (!sent->success())
        co_return std::unexpected(fmt::format("Erro ao enviar textura: {}", sent->body));
    co_await after_texture_change(std::move(context));
    co_return TextResult<void>{};
}

asio::awaitable<TextResult<void>> delete_texture(TextureKind kind, TextureContext context) {
    auto prepared = co_await prepare(kind, "DELETE", &CentralClients::quick);
    if (!prepared)
        co_return std::unexpected(std::move(prepared.error()));
    auto sent = co_await send_plain(std::move(*prepared));
    if (!sent)
        co_return std::unexpected(std::move(sent.error()));
    if (!sent->success())
        co_return std::unexpected(error_http(sent->status));
    co_await after_texture_change(std::move(context));
    co_return TextResult<void>{};
}

asio::awaitable<void> after_texture_change(TextureContext context) {
    auto loaded = co_await load_session_async();
    if (!loaded || !*loaded)
        co_return;
    AuthSession session = std::move(**loaded);
    const bool game_running = context.running_games && !context.running_games().empty();
    if (game_running) {
        // The running game keeps the session it started with.
        log::debug(kTexturesTarget, "Textura alterada com jogo aberto: pulando refresh Yggdrasil");
    } else if (auto renewed = co_await refresh_yggdrasil_session(session); !renewed) {
        log::warn(kTexturesTarget, "Yggdrasil refresh após textura: {}", renewed.error());
    }
    auto clients = clients_for_text();
    if (!clients) {
        log::warn(kTexturesTarget, "Export VTXCore textures após alteração: {}", clients.error());
        co_return;
    }
    auto exported =
        co_await export_vtxcore_textures(clients->general, std::move(session), std::move(context));
    if (!exported)
        log::warn(kTexturesTarget, "Export VTXCore textures após alteração: {}", exported.error());
}

}  // namespace vtx::central
