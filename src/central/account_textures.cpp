/*
 * Requests for a skin or cape are built by texture_request, which puts the kind into the path, and
 * go out with the stored session's token. An upload or removal the service accepts then runs
 * after_texture_change, which renews the game session if no game runs and exports the textures
 * again. That follow-up only logs its failures, so the accepted change still answers success.
 */
#include "central/account_textures.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/http_status.hpp"
#include "base/log.hpp"
#include "central/door.hpp"

namespace vtx::central {
namespace {

namespace asio = boost::asio;

// "/api/player/{kind}" with the stored session's token on the chosen client; a failed transfer
// reads as the HTTP client's own description, with no prefix.
CentralRequest texture_request(TextureKind kind, std::string method, CentralClient client) {
    return CentralRequest{
        .method = std::move(method),
        .path = fmt::format("/api/player/{}", texture_kind_segment(kind)),
        .client = client,
        .access = Access::SignedIn,
        .not_signed_in = std::string(kTexturesNotLoggedInText),
        .words = kPlainWords,
    };
}

std::string error_http(int status) {
    return fmt::format("Error HTTP {}", http::status_text(status));
}

// The hook fetch_texture_info hands to send_for for a refused answer; it uses the status and
// leaves the body out.
Error refused_texture_request(const http::Response& answer) {
    return message_error(error_http(answer.status));
}

}  // namespace

// Any kind other than skin reads as "cape".
std::string_view texture_kind_segment(TextureKind kind) noexcept {
    return kind == TextureKind::skin ? "skin" : "cape";
}

asio::awaitable<Result<TextureInfo>> fetch_texture_info(TextureKind kind) {
    CentralRequest request = texture_request(kind, "GET", CentralClient::Quick);
    AnswerWords words{.unreadable = "", .short_account = true, .refused = refused_texture_request};
    co_return co_await send_for<TextureInfo>(std::move(request), std::move(words));
}

asio::awaitable<Result<void>> upload_texture(TextureKind kind,
                                             std::string bytes,
                                             std::optional<std::string> model,
                                             TextureContext context) {
    CentralRequest request = texture_request(kind, "POST", CentralClient::Upload);
    // File name and type are fixed for both kinds; only the path tells a skin from a cape.
    request.form.push_back(http::FormPart{"file", "texture.png", "image/png", std::move(bytes)});
    if (model)
        request.form.push_back(http::FormPart{"model", "", "", std::move(*model)});
    auto sent = co_await send(std::move(request));
    if (!sent)
        co_return fail(std::move(sent.error()));
    // A refused upload shows the service's body, while a refused removal shows only the status.
    if (!sent->success())
        co_return fail(message_error(fmt::format("Erro ao enviar textura: {}", sent->body)));
    // Awaited, so the caller gets its answer only once the renewal and the export have ended, well
    // or badly.
    co_await after_texture_change(std::move(context));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> delete_texture(TextureKind kind, TextureContext context) {
    CentralRequest request = texture_request(kind, "DELETE", CentralClient::Quick);
    auto sent = co_await send(std::move(request));
    if (!sent)
        co_return fail(std::move(sent.error()));
    if (!sent->success())
        co_return fail(message_error(error_http(sent->status)));
    co_await after_texture_change(std::move(context));
    co_return Result<void>{};
}

// Works on the session as stored now, loaded afresh after the request. Without a readable one
// there is nothing to renew or export with, so it ends quietly.
asio::awaitable<void> after_texture_change(TextureContext context) {
    auto loaded = co_await load_session_async();
    if (!loaded || !*loaded)
        co_return;
    AuthSession session = std::move(**loaded);
    // `running_games` may be unset, so it is tested before the call; unset counts as no game
    // running.
    const bool game_running = context.running_games && !context.running_games().empty();
    if (game_running) {
        // The running game keeps the session it started with.
        log::debug(kTexturesTarget, "Textura alterada com jogo aberto: pulando refresh Yggdrasil");
    } else if (auto renewed = co_await refresh_yggdrasil_session(session); !renewed) {
        // A failed renewal does not end the work: `session` was not moved from, so the export goes
        // on with it as loaded.
        log::warn(kTexturesTarget, "Yggdrasil refresh após textura: {}", renewed.error());
    } else {
        // The export below must carry the renewed session, not the one it replaced.
        session = std::move(*renewed);
    }
    auto client = central_client(CentralClient::General);
    if (!client) {
        log::warn(kTexturesTarget, "Export VTXCore textures após alteração: {}", client.error());
        co_return;
    }
    // `context` is given away only here, since `running_games` was needed above.
    auto exported = co_await export_vtxcore_textures(*client, std::move(session), std::move(context));
    if (!exported)
        log::warn(kTexturesTarget, "Export VTXCore textures após alteração: {}", exported.error());
}

}  // namespace vtx::central
