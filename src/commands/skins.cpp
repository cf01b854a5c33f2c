/*
 * Registers the skin and cape commands in three groups: the local library, the account's textures
 * and the images the pages draw. Library commands run as blocking main commands, while the other
 * two groups are awaited tasks. Commands that upload, delete or export textures pass a
 * texture_context(), through which the central code can ask for the skin folders of installed
 * packs and for the running games. Many command names are built from the texture kind in a loop,
 * so searching for the full name will not find them.
 */
#include "commands/skins.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "central/account_textures.hpp"
#include "central/default_skin.hpp"
#include "central/door.hpp"
#include "central/session.hpp"
#include "central/skin_images.hpp"
#include "central/skin_library.hpp"
#include "central/texture_export.hpp"
#include "central/textures.hpp"
#include "commands/central_answer.hpp"
#include "commands/dispatch.hpp"
#include "commands/types.hpp"
#include "config/paths.hpp"
#include "game/instance_runtime.hpp"
#include "packs/instance.hpp"

namespace vtx::commands {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using central::TextureKind;

// The length is passed explicitly, so zero bytes inside an image do not cut the text short. An
// empty vector gives an empty string.
std::string byte_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The stored session, none when there is none or it cannot be read.
std::optional<central::AuthSession> session_or_none() {
    auto loaded = central::load_session();
    return loaded ? std::move(*loaded) : std::nullopt;
}

void register_library_commands() {
    // Each turn registers four commands. For skins they are auth_list_local_skins,
    // auth_import_local_skin, auth_delete_local_skin and auth_open_skins_folder; capes follow the
    // same pattern.
    for (auto [kind, noun] : {std::pair{TextureKind::skin, "skins"}, std::pair{TextureKind::cape, "capes"}}) {
        // The singular serves the commands that act on one file, the plural noun those that act on
        // the whole folder. The handlers capture only the kind, by value, because they run long
        // after this loop has ended.
        const std::string one = kind == TextureKind::skin ? "skin" : "cape";
        on_main_blocking("auth_list_local_" + std::string(noun), [kind](Invocation&) -> Answer {
            auto listed = central::list_library(kind);
            if (!listed)
                return rejected(listed);
            return json::to_value(*listed);
        });
        on_main_blocking(
            "auth_import_local_" + one,
            [kind](Invocation&, std::vector<std::uint8_t> bytes, std::string filename) -> Answer {
                // The bytes and the file name are handed on as received; any refusal of them comes
                // from the library import.
                return null_or_rejected(central::import_library_file(kind, bytes, filename));
            });
        on_main_blocking("auth_delete_local_" + one, [kind](Invocation&, std::string filename) -> Answer {
            return null_or_rejected(central::delete_library_file(kind, filename));
        });
        // The signed-in account names the folder: the session load may wait on the keyring.
        on_main_blocking("auth_open_" + std::string(noun) + "_folder", [kind](Invocation&) -> Answer {
            return null_or_rejected(central::open_library_folder(kind));
        });
    }
    // The session is optional here, so being signed out is passed on as "no session" and does not
    // refuse the command.
    on_main_blocking("auth_get_active_textures", [](Invocation&) -> Answer {
        return json::to_value(central::active_textures_for(session_or_none()));
    });
    // The three values stay optional all the way down. The flag therefore has three states, true,
    // false and not given, and replacing the last with false here would lose the difference.
    on_main_blocking(
        "auth_save_active_textures",
        [](Invocation&, std::optional<std::string> skin_path, std::optional<std::string> cape_path,
           std::optional<bool> use_launcher_default_skin) -> Answer {
            return null_or_rejected(central::save_active_textures(
                std::move(skin_path), std::move(cape_path), use_launcher_default_skin, session_or_none()));
        });
}

void register_account_texture_commands() {
    for (auto kind : {TextureKind::skin, TextureKind::cape}) {
        // The command names depend on the text this call returns, so changing that text would also
        // rename the commands the pages use.
        const std::string one(central::texture_kind_segment(kind));
        on_task("auth_get_" + one + "_info", [kind](Invocation&) -> asio::awaitable<Answer> {
            auto info = co_await central::fetch_texture_info(kind);
            if (!info)
                co_return rejected(info);
            co_return json::to_value(*info);
        });
        on_task("auth_delete_" + one, [kind](Invocation&) -> asio::awaitable<Answer> {
            // A new context is built for each call.
            auto done = co_await central::delete_texture(kind, texture_context());
            co_return null_or_rejected(done);
        });
    }
    on_task("auth_upload_skin",
            [](Invocation&, std::vector<std::uint8_t> bytes,
               std::optional<std::string> model) -> asio::awaitable<Answer> {
                // The model is passed on as given, and stays absent when the page names none; no
                // default is chosen here.
                auto done = co_await central::upload_texture(TextureKind::skin, byte_text(bytes),
                                                             std::move(model), texture_context());
                co_return null_or_rejected(done);
            });
    on_task("auth_upload_cape", [](Invocation&, std::vector<std::uint8_t> bytes) -> asio::awaitable<Answer> {
        // Capes go through the same upload as skins, but the command takes no model, so that
        // argument is always empty.
        auto done = co_await central::upload_texture(TextureKind::cape, byte_text(bytes), std::nullopt,
                                                     texture_context());
        co_return null_or_rejected(done);
    });
    on_task("auth_apply_default_skin", [](Invocation&) -> asio::awaitable<Answer> {
        // The built-in image follows the same route as an uploaded skin, with the model fixed to
        // "classic". The PNG is copied into a string because that is the form the upload calls
        // here pass.
        auto done =
            co_await central::upload_texture(TextureKind::skin, std::string(central::default_skin_png()),
                                             std::string("classic"), texture_context());
        co_return null_or_rejected(done);
    });
    on_task("auth_export_active_textures", [](Invocation&) -> asio::awaitable<Answer> {
        // The session is settled before the client is made, so a player who is not signed in is
        // refused without creating one.
        auto session = co_await central::load_signed_in();
        if (!session)
            co_return rejected(session);
        auto client = central::central_client(central::CentralClient::General);
        if (!client)
            co_return rejected(client);
        // The client is a local of the coroutine, so it stays alive while the export is suspended.
        // The session is moved in and must not be used afterwards.
        auto done =
            co_await central::export_vtxcore_textures(*client, std::move(*session), texture_context());
        co_return null_or_rejected(done);
    });
}

void register_skin_image_commands() {
    on_task("auth_get_skin_data_url", [](Invocation&) -> asio::awaitable<Answer> {
        // A missing skin image is refused with its error, unlike the cape below.
        auto url = co_await central::own_skin_data_url();
        if (!url)
            co_return rejected(url);
        co_return Json(std::move(*url));
    });
    on_task("auth_get_cape_data_url", [](Invocation&) -> asio::awaitable<Answer> {
        auto url = co_await central::own_cape_data_url();
        // Having no cape image to show is answered with null, so a page can treat it as an
        // ordinary case and not as a failure.
        co_return url ? Json(std::move(*url)) : Json(nullptr);
    });
    on_task(
        "auth_get_skin_data_url_by_uuid",
        [](Invocation&, std::string uuid, std::optional<std::string> username) -> asio::awaitable<Answer> {
            // There is no refusal branch: the lookup's result goes straight into the answer.
            auto url = co_await central::skin_data_url_by_uuid(std::move(uuid), std::move(username));
            co_return Json(std::move(url));
        });
    on_task("auth_fetch_mojang_skin", [](Invocation&) -> asio::awaitable<Answer> {
        auto bytes = co_await central::own_mojang_skin();
        if (!bytes)
            co_return rejected(bytes);
        // The outer layer is the failure handled above; an empty inner one means there is no skin
        // and answers null. Only after both tests is the double dereference below valid.
        if (!*bytes)
            co_return Json(nullptr);
        Json array = Json::array();
        // The image goes out as an array of numbers. Reading through unsigned char keeps them
        // between 0 and 255: a byte 0x89 is sent as 137, not as -119.
        for (unsigned char c : **bytes)
            array.push_back(static_cast<int>(c));
        co_return array;
    });
}

}  // namespace

// Both members are callbacks, so nothing is listed until the texture code calls them, and each
// call sees the state of that moment. They capture nothing and stay valid after this function
// returns.
central::TextureContext texture_context() {
    central::TextureContext context;
    context.instance_skin_dirs = [] {
        std::vector<fs::path> dirs;
        auto instances = packs::list_installed_instances();
        // A failed listing gives no folders rather than an error, so a texture command is not
        // refused by this step.
        if (!instances)
            return dirs;
        for (const packs::Instance& instance : *instances) {
            // An instance whose game folder cannot be determined is left out and the others are
            // kept. With three instances and one such failure, two paths are returned.
            if (auto game = config::instance_minecraft_dir(instance.id))
                dirs.push_back(*game / "skins");
        }
        return dirs;
    };
    context.running_games = [] { return game::list_running_instances(); };
    return context;
}

void register_skin_commands() {
    register_library_commands();
    register_account_texture_commands();
    register_skin_image_commands();
}

}  // namespace vtx::commands
