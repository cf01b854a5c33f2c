// The skin and cape commands through the dispatcher: the local library, the texture choice, the
// account textures at the fake central service, their export into every skins folder and the
// pictures for the pages (with the fake vendor services behind the skin lookups).
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "base/base64.hpp"
#include "base/runtime.hpp"
#include "central/account_textures.hpp"
#include "central/default_skin.hpp"
#include "central/textures.hpp"
#include "packs/instance.hpp"
#include "support/command_fixture.hpp"
#include "support/fake_vendor.hpp"
#include "support/files.hpp"

namespace vtx {
namespace {

namespace fs = std::filesystem;
using test::FakeCentral;

// Only the eight signature bytes are real PNG; the tag and the 80 dots behind them are no image
// data. The tag lets a test recognise which picture came out at the other end. A tag of three
// letters gives 91 bytes.
std::string png(std::string_view tag) {
    return "\x89PNG\r\n\x1a\n" + std::string(tag) + std::string(80, '.');
}

// Going through unsigned char keeps the bytes between 0 and 255: the first signature byte becomes
// 137, where a signed char would give -119.
std::vector<int> as_array(std::string_view bytes) {
    std::vector<int> out;
    for (unsigned char c : bytes)
        out.push_back(c);
    return out;
}

std::string data_url(std::string_view bytes) {
    return "data:image/png;base64," + base64::encode(bytes);
}

using test::slurp;

class SkinCommands : public test::CommandTest {
  protected:
    // The folder names are plural, skins and capes, while import below takes the singular, because
    // that word becomes part of the command name, as in auth_import_local_skin.
    [[nodiscard]] fs::path library(std::string_view kind, std::string_view user = "Ana") const {
        return home_.data() / kind / user;
    }
    Reply import(std::string_view kind, std::string name, std::string_view bytes) {
        return call(fmt::format("auth_import_local_{}", kind),
                    {{"bytes", as_array(bytes)}, {"filename", name}});
    }
    // Tests pick folders by position: 0 is the shared skins folder, 1 the one under instances, 2
    // belongs to alpha and 3 to beta. The last two match the instances that tests create with
    // install.
    [[nodiscard]] std::vector<fs::path> export_dirs() const {
        return {home_.data() / "skins", home_.data() / "instances" / "skins",
                home_.data() / "instances" / "alpha" / ".minecraft" / "skins",
                home_.data() / "instances" / "beta" / ".minecraft" / "skins"};
    }
    // An ASSERT in a helper ends only the helper. The failure is recorded, but the calling test
    // goes on.
    void install(std::string id) {
        packs::Instance record;
        record.id = std::move(id);
        record.name = record.id;
        ASSERT_TRUE(packs::save_instance(record));
    }

    // Must stay declared before outside_, whose initializer asks it for its addresses; members are
    // built in the order of declaration and destroyed in reverse.
    test::FakeVendor vendor_;
    vtx::test::EnvVar outside_{"VTX_TEST_OUTSIDE_URLS", vendor_.outside_urls()};
};

TEST_F(SkinCommands, OpeningALibraryFolderWaitsOnTheKeyringOffTheMainThread) {
    if (vtx::test::keyring_available())
        GTEST_SKIP() << "the keyring run's process is already on its bus";
    vtx::test::SilentBus bus;
    ASSERT_TRUE(bus.listening());
    // The folder is named by the signed-in account, so the command asks the keyring.
    auto responder = std::make_shared<vtx::test::PromiseResponder>();
    auto future = responder->future();
    // The caller is the main thread: it gets its turn back while the keyring is still silent.
    ASSERT_TRUE(commands::invoke_handler(
        shell_, state(), platform::CommandCall{"auth_open_skins_folder", Json::object(), responder, "main"}));
    // A wait of zero seconds only looks at the state. An answer that is ready here would mean the
    // handler had finished the keyring call before it returned to its caller.
    EXPECT_NE(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The silent keyring ends as no session, so the command answers like a signed-out one and does
    // not report a keyring failure.
    EXPECT_EQ(future.get().value, "Nao logado.");
}

TEST_F(SkinCommands, TheLibraryListsImportsAndDeletesOnlyInsideTheAccountsFolder) {
    for (const char* name : {"auth_list_local_skins", "auth_list_local_capes", "auth_open_skins_folder"})
        EXPECT_EQ(call(name).value, "Nao logado.") << name;
    EXPECT_EQ(import("skin", "a.png", "x").value, "Nao logado.");
    sign_in();

    // All five imports succeed, yet the listing below has one entry. The upper-case ending, the
    // text file, the name that is nothing but an ending, and the folder called folder.png are left
    // out. The second a.png replaces the first, so its new content is the one listed.
    ASSERT_TRUE(import("skin", "a.png", png("old")).ok);
    ASSERT_TRUE(import("skin", "a.png", png("new")).ok);  // replaces
    ASSERT_TRUE(import("skin", "upper.PNG", png("u")).ok);
    ASSERT_TRUE(import("skin", "notes.txt", "text").ok);
    ASSERT_TRUE(import("skin", ".png", png("dot")).ok);
    fs::create_directories(library("skins") / "folder.png");
    Reply listed = call("auth_list_local_skins");
    ASSERT_TRUE(listed.ok) << listed.value;
    ASSERT_EQ(listed.value.size(), 1u) << listed.value;
    EXPECT_EQ(listed.value[0]["name"], "a.png");
    EXPECT_EQ(listed.value[0]["path"], (library("skins") / "a.png").string());
    EXPECT_EQ(listed.value[0]["base64"], data_url(png("new")));
    EXPECT_EQ(call("auth_list_local_capes").value, Json::array());
    // Nobody imported a cape, so the listing itself made this folder.
    EXPECT_TRUE(fs::is_directory(library("capes")));

    // Covers both kinds of slash, a drive prefix and a double dot inside a plain name. Import and
    // delete must refuse the same names; ../a.png would otherwise land in capes/a.png, beside the
    // account's folder.
    for (const char* bad : {"../a.png", "a/b.png", "a\\b.png", "C:a.png", "a..b.png"}) {
        EXPECT_EQ(import("cape", bad, png("c")).value, "Nome de arquivo inválido.") << bad;
        EXPECT_EQ(call("auth_delete_local_skin", {{"filename", bad}}).value, "Nome de arquivo inválido.")
            << bad;
    }
    EXPECT_FALSE(fs::exists(home_.data() / "capes" / "a.png"));
    // Deleting a name that is not there succeeds, and so does deleting one that is a folder, but
    // the folder stays.
    EXPECT_TRUE(call("auth_delete_local_skin", {{"filename", "missing.png"}}).ok);
    EXPECT_TRUE(call("auth_delete_local_skin", {{"filename", "folder.png"}}).ok);
    EXPECT_TRUE(fs::is_directory(library("skins") / "folder.png"));
    EXPECT_TRUE(call("auth_delete_local_skin", {{"filename", "a.png"}}).ok);
    EXPECT_FALSE(fs::exists(library("skins") / "a.png"));
}

TEST_F(SkinCommands, AUsernameThatWouldLeaveTheLibraryNamesNoFolder) {
    FakeCentral::Account odd;
    odd.email = "odd@vantorix.test";
    // The username forms part of the library path: skins/../escape would be the folder escape
    // right under the data folder. The command has to fail before creating it.
    odd.username = "../escape";
    central_.add_account(odd);
    sign_in(odd.email);
    Reply r = call("auth_list_local_skins");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.value.get<std::string>().starts_with("Falha ao criar pasta skins: ")) << r.value;
    EXPECT_FALSE(fs::exists(home_.data() / "escape"));
}

TEST_F(SkinCommands, TheTextureChoiceIsSavedWholeAndReadWithDefaults) {
    const Json defaults =
        Json::parse(R"({"active_skin_path":null,"active_cape_path":null,"use_launcher_default_skin":false})");
    EXPECT_EQ(call("auth_get_active_textures").value, defaults);
    ASSERT_TRUE(
        call("auth_save_active_textures", {{"skinPath", "/x/a.png"}, {"useLauncherDefaultSkin", true}}).ok);
    const std::string text = slurp(home_.data() / "active_textures.json");
    // The exact text matters: keys in this order, two-space indentation and absent values written
    // as null. The account is null because nobody is signed in.
    EXPECT_EQ(text,
              "{\n  \"active_skin_path\": \"/x/a.png\",\n  \"active_cape_path\": null,\n"
              "  \"use_launcher_default_skin\": true,\n  \"account\": null\n}");
    // A path of blanks is stored as no path, so the earlier /x/a.png is gone. The flag is not part
    // of this call and reads back as true, the value from the save before.
    ASSERT_TRUE(call("auth_save_active_textures", {{"skinPath", "   "}}).ok);
    EXPECT_EQ(central::read_active_textures(),
              (central::ActiveTexturesPrefs{std::nullopt, std::nullopt, true}));

    // A null flag, a repeated key, cut-off text and a list each give the defaults as a whole; no
    // field is taken from a damaged file. Unknown keys and missing fields, tried after the loop,
    // are no damage.
    for (const char* damaged : {R"({"use_launcher_default_skin":null})",
                                R"({"active_skin_path":"a","active_skin_path":"b"})", "{", "[1,2"}) {
        std::ofstream(home_.data() / "active_textures.json") << damaged;
        EXPECT_EQ(central::read_active_textures(), central::ActiveTexturesPrefs{}) << damaged;
    }
    std::ofstream(home_.data() / "active_textures.json") << R"({"active_skin_path":"a","extra":1})";
    EXPECT_EQ(central::read_active_textures().active_skin_path, "a");
}

TEST_F(SkinCommands, OnlyTheAccountsOwnLibraryPngsReachTheExportAndThePages) {
    sign_in();
    ASSERT_TRUE(import("skin", "mine.png", png("mine")).ok);
    const fs::path mine = library("skins") / "mine.png";
    ASSERT_TRUE(call("auth_save_active_textures", {{"skinPath", mine.string()}}).ok);
    EXPECT_EQ(call("auth_get_active_textures").value["active_skin_path"], mine.string());
    EXPECT_EQ(call("auth_get_skin_data_url").value, data_url(png("mine")));

    // A picture elsewhere on disk, a link from the library to it, and a non-PNG in the library.
    const fs::path outside = home_.path() / "secret.png";
    std::ofstream(outside, std::ios::binary) << png("secret");
    fs::create_symlink(outside, library("skins") / "link.png");
    // The link ends in .png and sits in the library, but the listing still has mine.png alone.
    EXPECT_EQ(call("auth_list_local_skins").value.size(), 1u);
    ASSERT_TRUE(import("skin", "fake.png", "not a picture at all, only text").ok);
    // The last path begins with the library folder as text, so comparing prefixes would accept it.
    // Its steps go up to skins, into Ana, up to skins and up to the data folder, ending at
    // secret.png there.
    for (const fs::path& refused : {outside, library("skins") / "link.png", library("skins") / "fake.png",
                                    library("skins") / ".." / "Ana" / ".." / ".." / "secret.png"}) {
        // The save accepts these paths without complaint. The refusal comes when the choice is
        // read, so a file edited by hand meets the same check.
        ASSERT_TRUE(call("auth_save_active_textures",
                         {{"skinPath", refused.string()}, {"capePath", refused.string()}})
                        .ok);
        EXPECT_TRUE(call("auth_get_active_textures").value["active_skin_path"].is_null()) << refused;
        // With the choice refused, the account has no skin and the vendor knows no Ana, which
        // leaves the built-in picture. A cape has no such default and stays null.
        EXPECT_EQ(call("auth_get_skin_data_url").value, data_url(central::default_skin_png())) << refused;
        EXPECT_TRUE(call("auth_get_cape_data_url").value.is_null()) << refused;
    }

    // Another account signs in: the previous player's choice is not theirs.
    ASSERT_TRUE(
        call("auth_save_active_textures", {{"skinPath", mine.string()}, {"useLauncherDefaultSkin", true}})
            .ok);
    FakeCentral::Account bob;
    bob.email = "bob@vantorix.test";
    bob.username = "Bob";
    central_.add_account(bob);
    sign_in(bob.email);
    vendor_.add_player("Bob", png("bob-vendor"));
    EXPECT_EQ(call("auth_get_active_textures").value["active_skin_path"], nullptr);
    // The flag for the launcher's default skin was saved as true under Ana. Had it applied to Bob,
    // the vendor would have been passed over, so this answer shows that the flag belongs to the
    // account as well as the path.
    EXPECT_EQ(call("auth_get_skin_data_url").value, data_url(png("bob-vendor")));
    ASSERT_TRUE(call("auth_export_active_textures").ok);
    EXPECT_EQ(slurp(home_.data() / "skins" / "Bob.png"), png("bob-vendor"));
}

TEST_F(SkinCommands, AccountTexturesUploadAsMultipartAndRemovalClearsStaleCapes) {
    for (const char* name :
         {"auth_get_skin_info", "auth_upload_cape", "auth_delete_skin", "auth_apply_default_skin"}) {
        // The cape upload needs its bytes argument even here, so that the answer comes from the
        // missing sign-in and not from a missing argument.
        Json args =
            std::string_view(name) == "auth_upload_cape" ? Json{{"bytes", as_array("x")}} : Json::object();
        EXPECT_EQ(call(name, args).value, "Not logged in") << name;
    }
    EXPECT_TRUE(central_.requests().empty());
    sign_in();
    install("alpha");
    install("beta");

    ASSERT_TRUE(call("auth_upload_skin", {{"bytes", as_array(png("skin"))}, {"model", "slim"}}).ok);
    ASSERT_TRUE(call("auth_upload_skin", {{"bytes", as_array(png("skin2"))}, {"model", nullptr}}).ok);
    ASSERT_TRUE(call("auth_upload_skin", {{"bytes", as_array(png("skin3"))}, {"model", ""}}).ok);
    ASSERT_TRUE(call("auth_upload_cape", {{"bytes", as_array(png("cape"))}}).ok);
    const auto uploads = central_.uploads();
    ASSERT_EQ(uploads.size(), 4u);
    using Part = FakeCentral::UploadPart;
    // A model travels as a second part without file name or content type. A null model sends no
    // part at all, while an empty text sends an empty part; the service can tell the two apart.
    EXPECT_EQ(uploads[0].parts, (std::vector<Part>{{"file", "texture.png", "image/png", png("skin")},
                                                   {"model", "", "", "slim"}}));
    EXPECT_EQ(uploads[1].parts, (std::vector<Part>{{"file", "texture.png", "image/png", png("skin2")}}));
    EXPECT_EQ(uploads[2].parts.at(1), (Part{"model", "", "", ""}));
    EXPECT_EQ(uploads[3].kind, "cape");
    EXPECT_EQ(uploads[3].parts.size(), 1u);

    // Each change renewed the game session (no game runs) and exported the pictures into every folder.
    EXPECT_EQ(central_.requests_to("/authserver/validate").size(), 4u);
    for (const fs::path& dir : export_dirs()) {
        EXPECT_EQ(slurp(dir / "Ana.png"), png("skin3")) << dir;
        EXPECT_EQ(slurp(dir / "Ana_cape.png"), png("cape")) << dir;
    }
    Reply info = call("auth_get_cape_info");
    EXPECT_EQ(info.value["has_cape"], true);
    EXPECT_TRUE(info.value["has_skin"].is_null());
    EXPECT_TRUE(info.value["url"].get<std::string>().ends_with(".png"));

    // Deleting the cape at the service must also remove the exported copies, or the instance
    // folders would go on showing it.
    ASSERT_TRUE(call("auth_delete_cape").ok);
    for (const fs::path& dir : export_dirs())
        EXPECT_FALSE(fs::exists(dir / "Ana_cape.png")) << dir;

    ASSERT_TRUE(call("auth_apply_default_skin").ok);
    EXPECT_EQ(central_.texture("ana@vantorix.test", "skin"), std::string(central::default_skin_png()));
    EXPECT_EQ(central_.uploads().back().parts.at(1).data, "classic");

    // Refusals: the upload's answer body, the status of the others.
    Reply refused = call("auth_upload_skin", {{"bytes", as_array("not a png")}});
    // The bytes lack the PNG signature and the refusal comes from the service. An upload failure
    // passes on the answer's body, where the other commands give only the status.
    EXPECT_EQ(refused.value, R"(Erro ao enviar textura: {"detail":"Arquivo PNG inválido."})");
    central_.expire_access_tokens();
    EXPECT_EQ(call("auth_get_skin_info").value, "Error HTTP 401 Unauthorized");
    EXPECT_EQ(call("auth_delete_skin").value, "Error HTTP 401 Unauthorized");
    // The status is 200 but the body breaks off, so this failure comes from decoding. The fault
    // serves one request.
    central_.set_fault("/api/player/skin", {.status = 200, .body = "[not json", .times = 1});
    EXPECT_EQ(call("auth_get_skin_info").value, "error decoding response body");
}

TEST_F(SkinCommands, AChangeWhileAGameRunsKeepsTheGameSessionButExports) {
    sign_in();
    central::TextureContext running;
    // Replaces the question of which games run, so that the change sees alpha as running without a
    // real process.
    running.running_games = [] { return std::vector<std::string>{"alpha"}; };
    auto change = central::after_texture_change(running);
    std::promise<void> done;
    // The completion handler refers to the local promise, so the test has to wait for it before
    // leaving. It fires on an exception too; the checks below then tell whether the work was done.
    boost::asio::co_spawn(runtime::executor(), std::move(change),
                          [&](std::exception_ptr) { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Renewing the session could invalidate the one the running game uses, so no validate request
    // may go out, while the pictures are still exported.
    EXPECT_TRUE(central_.requests_to("/authserver/validate").empty());
    EXPECT_TRUE(fs::exists(home_.data() / "skins" / "Ana.png"));
}

TEST_F(SkinCommands, TheExportFollowsTheSourceOrderIntoEveryFolder) {
    sign_in();
    install("alpha");
    install("beta");
    // A stale cape in one folder, nothing anywhere else.
    fs::create_directories(export_dirs()[2]);
    // Only alpha holds this file. With no cape at any source, the export has to delete it and not
    // merely refrain from writing one.
    std::ofstream(export_dirs()[2] / "Ana_cape.png") << png("stale");
    vendor_.add_player("Ana", png("vendor"));

    ASSERT_TRUE(call("auth_export_active_textures").ok);
    for (const fs::path& dir : export_dirs()) {
        EXPECT_EQ(slurp(dir / "Ana.png"), png("vendor")) << dir;
        EXPECT_FALSE(fs::exists(dir / "Ana_cape.png")) << dir;
    }
    // The launcher's default skin passes over the vendor; the account skin still wins over it.
    ASSERT_TRUE(call("auth_save_active_textures", {{"useLauncherDefaultSkin", true}}).ok);
    // Forgets the requests of the first export, so that the empty list below speaks for the second
    // alone.
    vendor_.clear_requests();
    ASSERT_TRUE(call("auth_export_active_textures").ok);
    EXPECT_EQ(slurp(export_dirs()[0] / "Ana.png"), std::string(central::default_skin_png()));
    EXPECT_TRUE(vendor_.requests().empty());
    // The flag for the default skin is still set. An account skin comes before both the default
    // and the vendor, so the export changes from the default picture to this one.
    central_.set_texture("ana@vantorix.test", "skin", png("account"));
    ASSERT_TRUE(call("auth_export_active_textures").ok);
    EXPECT_EQ(slurp(export_dirs()[3] / "Ana.png"), png("account"));
    // An empty local skin is passed over.
    ASSERT_TRUE(import("skin", "empty.png", "").ok);
    // The local choice comes first in the order, but its file has no bytes, so the export moves on
    // to the account skin and does not write an empty picture.
    ASSERT_TRUE(
        call("auth_save_active_textures", {{"skinPath", (library("skins") / "empty.png").string()}}).ok);
    ASSERT_TRUE(call("auth_export_active_textures").ok);
    EXPECT_EQ(slurp(export_dirs()[1] / "Ana.png"), png("account"));
}

TEST_F(SkinCommands, SkinPicturesByUuidFallBackToTheVendorOnlyForTheCentralDefault) {
    sign_in();
    const std::string uuid = central_.player("ana@vantorix.test")["uuid"];
    // Blanks at both ends and capital letters must not matter: the request has to reach the same
    // address as the plain form.
    std::string upper = " " + uuid + " ";
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    vendor_.add_player("Ana", png("vendor"));

    // No skin at the service: its default, unless a username lets the vendor answer.
    EXPECT_EQ(call("auth_get_skin_data_url_by_uuid", {{"uuid", upper}}).value,
              data_url(FakeCentral::default_skin()));
    EXPECT_TRUE(vendor_.requests().empty());
    EXPECT_EQ(call("auth_get_skin_data_url_by_uuid", {{"uuid", uuid}, {"username", "Ana"}}).value,
              data_url(png("vendor")));
    std::string id = uuid;
    // The service's texture address uses the id without hyphens. Both lookups above count towards
    // that one address, which makes two requests.
    std::erase(id, '-');
    EXPECT_EQ(central_.requests_to("/textures/skin/" + id + ".png").size(), 2u);

    central_.set_texture("ana@vantorix.test", "skin", png("account"));
    vendor_.clear_requests();
    // The username is given again, but the service has a skin of its own for the player, so the
    // vendor is not asked.
    EXPECT_EQ(call("auth_get_skin_data_url_by_uuid", {{"uuid", uuid}, {"username", "Ana"}}).value,
              data_url(png("account")));
    EXPECT_TRUE(vendor_.requests().empty());

    // Not a uuid, or no answer: the built-in picture, without a request.
    central_.clear_requests();
    // An id has 32 hexadecimal digits once the hyphens are gone. These have 31, 33, and 32 with a
    // g in front, and each must be turned down before a request is made.
    for (const std::string& bad : {id.substr(1), id + "0", "g" + id.substr(1)})
        EXPECT_EQ(call("auth_get_skin_data_url_by_uuid", {{"uuid", bad}}).value,
                  data_url(central::default_skin_png()));
    EXPECT_TRUE(central_.requests().empty());
    // A picture past the download bound counts as none.
    central_.set_texture("ana@vantorix.test", "skin", png(std::string(central::kTextureDownloadLimit, 'x')));
    EXPECT_EQ(call("auth_get_skin_data_url_by_uuid", {{"uuid", uuid}}).value,
              data_url(central::default_skin_png()));
    // A username is given and the vendor knows Ana, yet the built-in picture comes back. Only the
    // service's own default picture opens the way to the vendor; a failed request does not.
    central_.set_fault("/textures/skin/", {.status = 500, .body = "{}", .times = 1});
    EXPECT_EQ(call("auth_get_skin_data_url_by_uuid", {{"uuid", uuid}, {"username", "Ana"}}).value,
              data_url(central::default_skin_png()));

    // The signed-in player's vendor skin as bytes; an unknown name gives null.
    EXPECT_EQ(call("auth_fetch_mojang_skin").value, Json(as_array(png("vendor"))));
    FakeCentral::Account nobody;
    nobody.email = "nobody@vantorix.test";
    nobody.username = "Ninguem";
    central_.add_account(nobody);
    sign_in(nobody.email);
    EXPECT_TRUE(call("auth_fetch_mojang_skin").value.is_null());
}

TEST_F(SkinCommands, AVendorTexturesPropertyThatDoesNotDecodeGivesNoSkin) {
    sign_in();
    vendor_.add_player("Ana", png("vendor"));
    const std::string good =
        base64::encode(Json{{"textures", {{"SKIN", {{"url", "http://127.0.0.1:9/x.png"}}}}}}.dump());
    // The readable property comes second on purpose: the first one named textures decides, and its
    // failure to decode ends the lookup without trying the next.
    vendor_.set_properties("Ana", Json::array({Json{{"name", "textures"}, {"value", "%%%not base64"}},
                                               Json{{"name", "textures"}, {"value", good}}}));
    EXPECT_TRUE(call("auth_fetch_mojang_skin").value.is_null());
    // A picture address of another scheme is not fetched.
    const std::string file =
        base64::encode(Json{{"textures", {{"SKIN", {{"url", "file:///etc/passwd"}}}}}}.dump());
    // This property decodes well, so the null below comes from the address: a file address must
    // not make the launcher read from the local disk.
    vendor_.set_properties("Ana", Json::array({Json{{"name", "textures"}, {"value", file}}}));
    EXPECT_TRUE(call("auth_fetch_mojang_skin").value.is_null());
}

}  // namespace
}  // namespace vtx
