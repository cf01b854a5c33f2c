// The sinks that carry the subsystems' reports to the pages: the progress payloads as the pages
// read them, and a shell that fails to deliver costing that one event only.
#include "platform/shell_events.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_update/launcher_update.hpp"
#include "support/fake_shell.hpp"
#include "sync/progress.hpp"

namespace vtx::platform {
namespace {

TEST(ShellEvents, ProgressReachesEveryWindowWithThePayloadThePagesRead) {
    test::FakeShell shell;
    const events::Sink sink = emit_to_windows(shell);
    sync::report_sync_progress(sink, 5, "Comparando arquivos locais...");
    sync::report_install_progress(sink, "launching", 100, "Pronto");
    launcher_update::report_launcher_update_progress(sink, "download", 42, "Baixando… 42%");
    events::send(sink, "pack_updates_changed", Json::array());

    struct Expected {
        std::string event;
        std::string payload;
    };
    const std::vector<Expected> expected = {
        {"install_progress", R"({"stage":"syncing_modpack","percent":5,"message":"Comparando arquivos locais..."})"},
        {"install_progress", R"({"stage":"launching","percent":100,"message":"Pronto"})"},
        {"launcher_update_progress", R"({"stage":"download","percent":42,"message":"Baixando… 42%"})"},
        {"pack_updates_changed", "[]"},
    };
    const auto emitted = shell.events();
    ASSERT_EQ(emitted.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(emitted[i].event, expected[i].event) << i;
        EXPECT_EQ(emitted[i].payload.dump(), expected[i].payload) << i;
        EXPECT_TRUE(emitted[i].target.empty()) << i;
    }
}

// Stands in for a host whose windows cannot be reached.
class RefusingShell final : public Shell {
  public:
    int attempts = 0;
    void run_on_main(std::function<void()> fn) override { fn(); }
    [[nodiscard]] bool on_main_thread() const override { return true; }
    void emit(std::string_view, const Json&) override {
        ++attempts;
        throw std::runtime_error("no window");
    }
    void emit_to(std::string_view, std::string_view, const Json&) override {}
    [[nodiscard]] std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
    Result<std::shared_ptr<Window>> create_window(const WindowConfig&) override { return fail("no"); }
    Result<void> open_url(std::string_view) override { return {}; }
    void exit(int) override {}
};

TEST(ShellEvents, AnUndeliveredEventCostsOnlyThatEvent) {
    RefusingShell shell;
    const events::Sink sink = emit_to_windows(shell);
    EXPECT_NO_THROW(sync::report_sync_progress(sink, 3, "Nova versão detectada — sincronizando..."));
    EXPECT_NO_THROW(sync::report_sync_progress(sink, 7, "0 atualização(ões), 0 remoção(ões)"));
    EXPECT_EQ(shell.attempts, 2);
    // A subsystem given no sink at all (a test, a caller that shows nothing) runs the same.
    EXPECT_NO_THROW(sync::report_sync_progress(events::Sink{}, 5, "Comparando arquivos locais..."));
}

}  // namespace
}  // namespace vtx::platform
