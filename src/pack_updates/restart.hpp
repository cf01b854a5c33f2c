// The update restart: applies a pending pack update while the pack's game may be running. The game
// is asked through its bridge to close, the launcher waits for it to leave the running-game registry
// (never killing it), then starts it again through the launch, whose sync brings the files in step.
// A game that does not close in time changes nothing.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "pack_updates/app_handle.hpp"

namespace vtx::pack_updates {

inline constexpr std::string_view kNoPendingUpdate = "Nenhuma atualização pendente para este modpack.";
inline constexpr std::string_view kCloseNormallyFirst =
    "Feche o Minecraft normalmente e clique em Jogar para atualizar.";
inline constexpr std::string_view kGameDidNotClose =
    "O Minecraft não encerrou a tempo. Feche o jogo normalmente e clique em Jogar; nenhum arquivo foi "
    "atualizado.";

// The whole flow under the pack-operation permit, which it only tries: true once the launch started
// the game again, or the failure's text. Every outcome but a busy permit clears the marks, reports
// "pack_updates_changed" and "pack_update_restart_finished" {packId, error}.
[[nodiscard]] boost::asio::awaitable<Result<bool>> run_pack_update_restart(AppHandle app,
                                                                           std::string pack_id);

// The flow as a task of its own (a restart the game asked for): a failure, the busy permit's
// included, is kept as the pack's bridge error, which state.json shows the game.
boost::asio::awaitable<void> pack_update_restart_task(AppHandle app, std::string pack_id);

}  // namespace vtx::pack_updates
