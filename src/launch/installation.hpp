// Installing a pack from the catalogue, installing it again from scratch, and removing it: the
// instance record, the sync step that brings the game folder up to the pack's index, then the
// shared game files its game version needs. Every operation here holds the one pack-operation
// permit for its whole run (the core functions are callable without it, for callers that hold it).
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/events.hpp"
#include "base/http.hpp"
#include "packs/instance.hpp"

namespace vtx::launch {

inline constexpr std::string_view kStopBeforeInstall = "Pare o modpack antes de instalar.";
inline constexpr std::string_view kStopBeforeReinstall = "Pare o modpack antes de reinstalar.";
inline constexpr std::string_view kStopBeforeDelete = "Pare o modpack antes de excluir.";
// The game version of a pack whose bin/version.json names none.
inline constexpr std::string_view kDefaultGameVersion = "1.7.10";

// Creates the pack's record from the catalogue, syncs the game folder and fetches the game's
// metadata, client jar, libraries, natives and assets, reporting each stage as "install_progress"
// to `sink`; answers the final record. Only a failed sync step also reports the "error" stage.
// The pack id must pass config::check_pack_id.
[[nodiscard]] boost::asio::awaitable<Result<packs::Instance>> install_modpack(events::Sink sink,
                                                                              http::Client& client,
                                                                              std::string pack_id);

// Ends the pack's running game (clearing the friends' and Discord's activity and sending
// "instance_stopped" {packId} when one was ended), deletes its instance folder and clears the
// settings' `last_played` when it names the pack. A pack without a folder succeeds.
[[nodiscard]] boost::asio::awaitable<Result<void>> remove_instance(events::Sink sink, std::string pack_id);

// The commands' flows, each under the permit: the id check, the busy and running refusals, then
// the work above.
[[nodiscard]] boost::asio::awaitable<Result<packs::Instance>> install_pack(events::Sink sink,
                                                                           http::Client& client,
                                                                           std::string pack_id);
// Removes the pack before anything is looked up in the catalogue, then installs it afresh.
[[nodiscard]] boost::asio::awaitable<Result<packs::Instance>> reinstall_pack(events::Sink sink,
                                                                             http::Client& client,
                                                                             std::string pack_id);
// True when the instance folder was removed; false when the pack has none.
[[nodiscard]] boost::asio::awaitable<Result<bool>> delete_instance(events::Sink sink, std::string pack_id);

}  // namespace vtx::launch
