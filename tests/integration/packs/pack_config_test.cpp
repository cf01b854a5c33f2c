// Reading and saving a pack's configuration files, and opening the editor window, through the
// dispatcher.
#include <sys/stat.h>

#include <mutex>

#include <gtest/gtest.h>

#include "local_pack_fixture.hpp"
#include "commands/window.hpp"
#include "packs/pack_config.hpp"

namespace vtx::test {
namespace {

// Checks the commands that read and save a pack's configuration files, and the editor window they
// are opened in. The file tests install a pack in a temporary home, send the commands through the
// dispatcher and then look at the disk, since a refused name must leave every file as it was. The
// window tests call the opening function directly with a shell that records its requests, and a
// last test goes through the command. The first opening passes the file in the page's address,
// while later ones send an event to the window already open.
class PackConfig : public LocalPackTest {
  protected:
    // Only the path is set: the config folder does not exist until a test writes a file in it or
    // creates it.
    void SetUp() override { config_ = install("vtx") / "config"; }

    Reply read(std::string name) {
        return call("read_pack_config", {{"packId", "vtx"}, {"fileName", std::move(name)}});
    }
    Reply save(std::string name, std::string content) {
        return call("save_pack_config",
                    {{"packId", "vtx"}, {"fileName", std::move(name)}, {"content", std::move(content)}});
    }

    fs::path config_;
};

TEST_F(PackConfig, ReadsAndSavesUtf8TextUnchanged) {
    const std::string text = "# ç\r\nS:name=Olá\n\tB:on=true";
    write_file(config_ / "forge" / "sub.cfg", text);
    EXPECT_EQ(read("forge/sub.cfg"), ok(text));
    // A backslash separates folders just as a slash does, so both names reach the same file.
    EXPECT_EQ(read("forge\\sub.cfg"), ok(text));

    // The literal is split because a hex escape takes in all hex digits that follow: joined, the
    // "a" of "a=1" would become part of the last escape. The byte order mark must be saved like
    // any other bytes.
    const std::string edited =
        "\xEF\xBB\xBF"
        "a=1\r\nb=ção";
    EXPECT_EQ(save("forge/sub.cfg", edited), ok(true));
    EXPECT_EQ(read_whole(config_ / "forge" / "sub.cfg"), edited);
    EXPECT_EQ(save("new.toml", ""), ok(true));
    EXPECT_EQ(read_whole(config_ / "new.toml"), "");
    // read_whole also gives an empty text for a missing file; file_size throws for one, so this
    // proves the empty file was created.
    EXPECT_EQ(fs::file_size(config_ / "new.toml"), 0u);
}

TEST_F(PackConfig, SavingReplacesTheFileAtomicallyAndKeepsItsMode) {
    write_file(config_ / "a.cfg", "old");
    fs::permissions(config_ / "a.cfg",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat before {};
    ASSERT_EQ(::stat((config_ / "a.cfg").c_str(), &before), 0);
    EXPECT_EQ(save("a.cfg", "new"), ok(true));
    struct stat after {};
    ASSERT_EQ(::stat((config_ / "a.cfg").c_str(), &after), 0);
    // A new file took the old one's place: a reader never sees it half-written.
    EXPECT_NE(before.st_ino, after.st_ino);
    // The mask drops the file type bits. Owner read and write with group read is 0640, which the
    // new file must take over from the old one.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // No temporary file may stay beside the saved one.
    EXPECT_EQ(tree(config_), std::vector<std::string>{"a.cfg"});
}

TEST_F(PackConfig, FailuresAnswerTheirTexts) {
    // The bytes ff and fe cannot occur in UTF-8, so the file exists but cannot be answered as
    // text.
    write_file(config_ / "bad.cfg", "ok\xff\xfe");
    fs::create_directories(config_ / "folder.cfg");
    const Reply traversal = rejected("Caminho inválido (directory traversal bloqueado).");
    // The commands run while the array is being filled, in the order written, so the loop only
    // compares and the checks after it see the disk as all the calls left it.
    struct Case {
        Reply got, expected;
    } cases[] = {
        {read("missing.cfg"), rejected("Arquivo de configuração não encontrado.")},
        {read("folder.cfg"), rejected("Arquivo de configuração não encontrado.")},
        {read("bad.cfg"), rejected("Erro ao ler arquivo: stream did not contain valid UTF-8")},
        {read("../instance.json"), traversal},
        {read("/etc/passwd"), traversal},
        {read("C:x.cfg"), traversal},
        {save("..\\..\\instance.json", "x"), traversal},
        {read(""), rejected("Nome de arquivo inválido.")},
        {save("", "x"), rejected("Nome de arquivo inválido.")},
        {save("forge/", "x"), rejected("Nome de arquivo inválido.")},
        {save("nodir/a.cfg", "x"),
         rejected("Erro ao salvar arquivo: No such file or directory (os error 2)")},
        {save("folder.cfg", "x"), rejected("Erro ao salvar arquivo: not a regular file")},
        {call("read_pack_config", {{"packId", "absent"}, {"fileName", "a.cfg"}}),
         rejected("Serverpack não instalado.")},
        {call("save_pack_config", {{"packId", "absent"}, {"fileName", "a.cfg"}, {"content", ""}}),
         rejected("Serverpack não instalado.")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
    // Saving does not create missing folders, not even when it fails for want of one.
    EXPECT_FALSE(fs::exists(config_ / "nodir"));
    EXPECT_TRUE(fs::is_directory(config_ / "folder.cfg"));
    // From the config folder, "..\..\instance.json" climbs past .minecraft to the pack's own
    // record, so an unchanged record shows that the refused save wrote nothing there.
    EXPECT_EQ(read_whole(home_.data() / "instances" / "vtx" / "instance.json"),
              packs::instance_file_text(instance_record("vtx")));
}

TEST_F(PackConfig, ALinkedFileIsNeitherReadNorReplaced) {
    // The target lies outside the data folder, so following the link would let a pack's config
    // folder reach any file.
    write_file(home_.path() / "outside.cfg", "secret");
    fs::create_directories(config_);
    fs::create_symlink(home_.path() / "outside.cfg", config_ / "link.cfg");
    EXPECT_EQ(read("link.cfg"), rejected("Arquivo de configuração não encontrado."));
    EXPECT_EQ(save("link.cfg", "x"), rejected("Erro ao salvar arquivo: not a regular file"));
    EXPECT_EQ(read_whole(home_.path() / "outside.cfg"), "secret");
}

// A shell that keeps what was asked of it: the configurations of created windows, in order.
class RecordingShell final : public platform::Shell {
  public:
    // Runs the function at once on the calling thread, so its effects are there when the call
    // returns.
    void run_on_main(std::function<void()> fn) override { fn(); }
    [[nodiscard]] bool on_main_thread() const override { return false; }
    void emit(std::string_view, const platform::Json&) override {}
    void emit_to(std::string_view label, std::string_view event, const platform::Json& payload) override {
        std::lock_guard lock(mutex_);
        emitted.push_back({std::string(event), payload, std::string(label)});
    }
    // Gives nothing until create_window has succeeded, which is how the code under test tells a
    // first opening from a later one.
    [[nodiscard]] std::shared_ptr<platform::Window> window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        return label == "config-editor-window" ? editor : nullptr;
    }
    Result<std::shared_ptr<platform::Window>> create_window(const platform::WindowConfig& config) override {
        std::lock_guard lock(mutex_);
        // Recorded before the refusal, so a test can still inspect the configuration of a window
        // that was never made.
        created.push_back(config);
        if (refuse)
            return fail("sem tela");
        editor = std::make_shared<test::FakeWindow>(config.label);
        editor->minimized = true;
        return std::shared_ptr<platform::Window>(editor);
    }
    Result<void> open_url(std::string_view) override { return {}; }
    void exit(int) override {}

    std::mutex mutex_;
    std::vector<platform::WindowConfig> created;
    std::vector<test::Emitted> emitted;
    std::shared_ptr<test::FakeWindow> editor;
    bool refuse = false;
};

TEST(ConfigEditorWindow, OpensOnceOnTheFileAndHandsTheNextFileToTheOpenWindow) {
    RecordingShell shell;
    ASSERT_TRUE(commands::open_config_editor_window(shell, "a b", "x&y.cfg", false));
    ASSERT_EQ(shell.created.size(), 1u);
    const platform::WindowConfig& c = shell.created[0];
    EXPECT_EQ(c.label, "config-editor-window");
    // Names are form-encoded: the blank becomes "+" and the ampersand "%26", so a file name cannot
    // add a parameter to the page's address. With repo false, no repo parameter appears.
    EXPECT_EQ(c.page, "config-editor.html?packId=a+b&fileName=x%26y.cfg");
    EXPECT_EQ(c.title, "Editor de Configuração");
    EXPECT_EQ(std::tuple(c.width, c.height, c.min_width, c.min_height),
              std::tuple(900.0, 600.0, 600.0, 400.0));
    EXPECT_TRUE(c.resizable);
    EXPECT_TRUE(c.center);
    EXPECT_FALSE(c.decorations);
    // The page already has the file in its address, so the first opening sends no event.
    EXPECT_TRUE(shell.emitted.empty());

    ASSERT_TRUE(commands::open_config_editor_window(shell, "vtx", "forge/b.cfg", true));
    // Still one creation: the second file reaches the open window as an event, after the window is
    // shown and focused.
    EXPECT_EQ(shell.created.size(), 1u);
    EXPECT_TRUE(shell.editor->visible);
    EXPECT_TRUE(shell.editor->focused);
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].target, "config-editor-window");
    EXPECT_EQ(shell.emitted[0].event, "open-config-file");
    EXPECT_EQ(shell.emitted[0].payload.dump(), R"({"pack_id":"vtx","file_name":"forge/b.cfg","repo":true})");
}

TEST(ConfigEditorWindow, ACreationFailureAnswersItsText) {
    RecordingShell shell;
    shell.refuse = true;
    auto opened = commands::open_config_editor_window(shell, "vtx", "a.cfg", true);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().render(), "Falha ao criar janela do editor: sem tela");
    // A true repo adds "&repo=1" to the address, where the false one above adds nothing.
    EXPECT_EQ(shell.created.at(0).page, "config-editor.html?packId=vtx&fileName=a.cfg&repo=1");
}

TEST_F(PackConfig, TheCommandOpensTheWindowThenSendsTheEvent) {
    // An explicit null for repo is accepted here, and the second call leaves it out altogether;
    // that one arrives in the event as false.
    EXPECT_EQ(
        call("open_config_editor_window", {{"packId", "vtx"}, {"fileName", "a.cfg"}, {"repo", nullptr}}),
        ok(nullptr));
    ASSERT_NE(shell_.window("config-editor-window"), nullptr);
    EXPECT_EQ(call("open_config_editor_window", {{"packId", "vtx"}, {"fileName", "b.cfg"}}), ok(nullptr));
    auto events = shell_.events();
    // Two commands but one event, since only the second found the window open.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, Json({{"pack_id", "vtx"}, {"file_name", "b.cfg"}, {"repo", false}}));
}

}  // namespace
}  // namespace vtx::test
