// The pack consoles: sessions and their 5000-line backlog, the console window through the shell (as
// the command bodies wire it),
// the backlog command, and the readers of the game's output over real pipes.
#include "launch/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/launch_windows.hpp"
#include "support/command_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_shell.hpp"

namespace vtx::launch {
namespace {

using commands::console_windows;
using test::FakeShell;
using Json = platform::Json;
using namespace std::chrono_literals;

// Drives the pack consoles through a sink wired to a fake shell and watches them from two sides:
// the backlog that `console_window_ready` returns, and the `console_line` events the shell
// records. Lines enter either directly through `append_console_line` or as bytes in a pipe that a
// reader splits. Sessions are found by pack id alone, without the sink, so they are shared by the
// whole process; the tests use ids of their own and remove the sessions they start. Holding both
// pipe ends as owned descriptors lets a test decide when a reader sees the end of its input, by
// closing the write end.
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Pipe make_pipe() {
    int fds[2];
    // EXPECT is used because a failed ASSERT returns no value, which does not compile in a
    // function with a result. O_CLOEXEC keeps the ends out of programs the process may start,
    // where a stray write end would hold back the reader's end of file.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A single write may take fewer bytes than offered, so the loop drops what was taken and goes on.
// It blocks once the pipe is full, so a text larger than the pipe's buffer needs a reader on
// another thread. The assertion also guards the cast below: a result of -1 would become a huge
// unsigned count.
void write_all(const UniqueFd& fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        ASSERT_GT(n, 0);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The backlog's lines of one stream, or of all of them.
std::vector<std::string> backlog_lines(std::string_view pack_id, std::string_view stream = {}) {
    std::vector<std::string> out;
    auto ready = console_window_ready(pack_id);
    // A missing session gives an empty list, the same as an empty backlog. Tests that must tell
    // the two apart ask `console_window_ready` themselves.
    if (!ready)
        return out;
    for (const auto& l : (*ready)["lines"]) {
        if (stream.empty() || l["stream"] == stream)
            out.push_back(l["line"].get<std::string>());
    }
    return out;
}

std::vector<Json> console_events(FakeShell& shell) {
    std::vector<Json> out;
    for (const auto& e : shell.events()) {
        // Other events the shell recorded are passed over, so counts speak of lines alone. The
        // target is put in before the payload because one test compares the dumped text, where the
        // order of members shows.
        if (e.event == "console_line")
            out.push_back(Json{{"to", e.target}, {"payload", e.payload}});
    }
    return out;
}

TEST(ConsoleSessions, BacklogKeepsTheNewest5000LinesAndEveryLineIsEmitted) {
    FakeShell shell;
    const ConsoleSink console = console_windows(shell);
    start_console_session(console, "cap", "Pack Cap", false, false, false);
    // One line more than the backlog holds. Odd numbers go to stdout and even ones to stderr, so
    // after "linha 1" is dropped the front must be "linha 2" on stderr and the back "linha 5001"
    // on stdout.
    for (int i = 1; i <= 5001; ++i)
        append_console_line(console, "cap", i % 2 ? "stdout" : "stderr", "linha " + std::to_string(i));

    auto ready = console_window_ready("cap");
    ASSERT_TRUE(ready) << ready.error().render();
    // The first 40 characters end just inside the name of the third member, which checks the order
    // of the members without comparing 5000 lines of text.
    EXPECT_EQ(ready->dump().substr(0, 40), R"({"packId":"cap","packName":"Pack Cap","l)");
    const auto& lines = (*ready)["lines"];
    ASSERT_EQ(lines.size(), 5000u);
    EXPECT_EQ(lines.front(), (Json{{"stream", "stderr"}, {"line", "linha 2"}}));
    EXPECT_EQ(lines.back(), (Json{{"stream", "stdout"}, {"line", "linha 5001"}}));

    auto events = console_events(shell);
    ASSERT_EQ(events.size(), 5001u);
    // The first number is read from the event and not taken to be 1, because the numbering goes on
    // from one session to the next.
    const auto first_seq = events.front()["payload"]["seq"].get<std::uint64_t>();
    EXPECT_EQ(events.front().dump(),
              fmt::format(R"({{"to":"console-cap","payload":{{"packId":"cap","stream":"stdout","line":"linha 1","seq":{}}}}})",
                          first_seq));
    // Every line is numbered one above the one before; the backlog names the latest number.
    for (std::size_t i = 1; i < events.size(); ++i)
        ASSERT_EQ(events[i]["payload"]["seq"].get<std::uint64_t>(), first_seq + i);
    EXPECT_EQ((*ready)["lastSeq"], events.back()["payload"]["seq"]);

    // A new session of the pack starts with an empty backlog, and its numbers go on rising: a window
    // kept open from the last launch shows the new lines.
    start_console_session(console, "cap", "Pack Cap", false, false, false);
    append_console_line(console, "cap", "stdout", "outra vez");
    auto again = console_window_ready("cap");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["lines"].size(), 1u);
    // The 5001 earlier lines took the numbers from first_seq to first_seq + 5000, so the single
    // line of the new session is first_seq + 5001.
    EXPECT_EQ((*again)["lastSeq"], first_seq + 5001);
    remove_console_session("cap");
    EXPECT_FALSE(console_window_ready("cap"));
}

TEST(ConsoleSessions, BacklogOfLongLinesKeepsTheNewestWithinItsByteBound) {
    FakeShell shell;
    const ConsoleSink console = console_windows(shell);
    start_console_session(console, "heavy", "H", false, false, false);
    // 80 lines of the longest size a reader hands over: 5 MiB, far fewer than 5000 lines.
    const auto long_line = [](int i) {
        // The padded number at the front, such as "0001 ", makes the lines distinct, so the check
        // below can tell which ones were dropped. The filling brings each to exactly the longest
        // size.
        std::string line = fmt::format("{:04} ", i);
        line.resize(kMaxConsoleLineBytes, 'x');
        return line;
    };
    constexpr int kLines = 80;
    for (int i = 1; i <= kLines; ++i)
        append_console_line(console, "heavy", "stdout", long_line(i));

    auto lines = backlog_lines("heavy");
    ASSERT_FALSE(lines.empty());
    // The bound counts the stream's name along with the text, so each line here costs its length
    // plus the 6 bytes of "stdout".
    std::size_t bytes = 0;
    for (const auto& l : lines)
        bytes += l.size() + std::string_view("stdout").size();
    EXPECT_LE(bytes, kMaxConsoleBacklogBytes);
    // The last line dropped must have been one too many: what is left plus one more line and its 6
    // bytes would exceed the bound. The 8 leaves two bytes of slack in that sum.
    EXPECT_GT(bytes, kMaxConsoleBacklogBytes - kMaxConsoleLineBytes - 8);  // only what had to go went
    // The oldest went first: what is left is the unbroken run of the newest lines.
    ASSERT_LT(lines.size(), static_cast<std::size_t>(kLines));
    const int first = kLines - static_cast<int>(lines.size()) + 1;
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], long_line(first + static_cast<int>(i))) << i;
    // Every line still reached the window.
    EXPECT_EQ(console_events(shell).size(), static_cast<std::size_t>(kLines));

    // A single line over the whole bound stays, as the newest, until the next one comes.
    const std::string huge(kMaxConsoleBacklogBytes + 1, 'h');
    append_console_line(console, "heavy", "launcher", huge);
    EXPECT_EQ(backlog_lines("heavy"), std::vector<std::string>{huge});
    // The short line would fit by itself, but together with the huge one it is over the bound, so
    // the older one goes.
    append_console_line(console, "heavy", "launcher", "depois");
    EXPECT_EQ(backlog_lines("heavy"), std::vector<std::string>{"depois"});
    remove_console_session("heavy");
}

TEST(ConsoleSessions, WithoutASessionLinesAreOnlyEmitted) {
    FakeShell shell;
    const ConsoleSink console = console_windows(shell);
    append_console_line(console, "ghost", "launcher", "só emitida");
    // Both outcome calls write a line when there is a session, as a later test shows. Without one
    // they emit nothing, so the count below stays at the single line appended directly.
    console_launch_error(console, "ghost", "falhou");
    console_launch_succeeded(console, "ghost");

    auto events = console_events(shell);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["payload"]["line"], "só emitida");
    auto ready = console_window_ready("ghost");
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().render(), "Sessao de console nao encontrada.");
    auto opened = open_console_window(console, "ghost");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().render(), "Sessao de console nao encontrada.");
    EXPECT_TRUE(shell.created.empty());
    EXPECT_FALSE(console_show_on_error("ghost"));
}

TEST(ConsoleSessions, OpeningTwiceMakesOneWindowOnAnEncodedAddress) {
    FakeShell shell;
    const ConsoleSink console = console_windows(shell);
    // These characters have a meaning of their own in a query string. Left bare, `&` would end the
    // parameter, `#` would start a fragment, and `+` could be read back as a space. The window's
    // label, by contrast, keeps the id as given.
    const std::string id = "a&b#c?d e+f";
    start_console_session(console, id, "Aventura", false, false, false);
    ASSERT_TRUE(open_console_window(console, id));

    ASSERT_EQ(shell.created.size(), 1u);
    const auto& config = shell.created[0];
    EXPECT_EQ(config.label, "console-" + id);
    EXPECT_EQ(config.page, "console.html?packId=a%26b%23c%3Fd%20e%2Bf");
    EXPECT_EQ(config.title, "Console — Aventura");
    EXPECT_EQ((std::vector<double>{config.width, config.height, config.min_width, config.min_height}),
              (std::vector<double>{860, 540, 480, 280}));
    EXPECT_TRUE(config.resizable);
    EXPECT_TRUE(config.center);
    EXPECT_FALSE(config.decorations);

    auto window = shell.fake_window("console-" + id);
    ASSERT_TRUE(window);
    (void)window->hide();
    // The window was hidden just before, so its being visible and focused afterwards shows that
    // the second call brought back the existing window instead of merely finding it.
    ASSERT_TRUE(open_console_window(console, id));
    EXPECT_EQ(shell.created.size(), 1u);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);

    close_console_window(console, id);
    EXPECT_TRUE(window->close_requested);
    EXPECT_TRUE(console_window_ready(id));  // the session outlives its window
    remove_console_session(id);
}

// A shell whose main thread is a thread of its own, as the hosts' is; windows are looked up and
// made on it only (the fake's records are not shared between threads).
class ThreadedShell final : public platform::Shell {
  public:
    ThreadedShell() : main_([this] { loop(); }) {}
    // The flag is set under the lock so that the loop cannot test it, miss the change and then
    // sleep through the notification. Functions already queued still run before the join returns,
    // since the loop ends only on an empty queue.
    ~ThreadedShell() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        main_.join();
    }
    void run_on_main(std::function<void()> fn) override {
        // A call from the main thread runs at once. Were it queued, a function on that thread that
        // waits for its outcome would wait forever, because the loop could not reach it.
        if (on_main_thread())
            return fn();
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        wake_.notify_all();
    }
    [[nodiscard]] bool on_main_thread() const override {
        return std::this_thread::get_id() == main_.get_id();
    }
    void emit(std::string_view event, const Json& payload) override { inner.emit(event, payload); }
    void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        inner.emit_to(label, event, payload);
    }
    [[nodiscard]] std::shared_ptr<platform::Window> window(std::string_view label) override {
        // A call from the wrong thread is counted and still answered, so the test runs to its end
        // and can report the number of such calls.
        if (!on_main_thread())
            ++off_main;
        return inner.window(label);
    }
    Result<std::shared_ptr<platform::Window>> create_window(const platform::WindowConfig& config) override {
        if (!on_main_thread())
            ++off_main;
        return inner.create_window(config);
    }
    Result<void> open_url(std::string_view url) override { return inner.open_url(url); }
    void exit(int code) override { inner.exit(code); }

    FakeShell inner;
    std::atomic<int> off_main{0};

  private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The wait ends for a stop or for work, so an empty queue here means a stop. Testing
            // the queue and not the flag lets remaining work finish first.
            if (queue_.empty())
                return;
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            // The function runs without the lock, so other threads can queue more work meanwhile
            // and are not held up by a slow one.
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    // Declared last because members are built in this order: the thread starts running `loop` at
    // once and needs the mutex, the condition variable, the queue and the flag to exist already.
    std::thread main_;
};

TEST(ConsoleSessions, WindowsAreFoundAndMadeOnTheMainThreadSoTwoOpeningsMakeOne) {
    ThreadedShell shell;
    const ConsoleSink console = console_windows(shell);
    start_console_session(console, "threads", "T", false, false, false);
    std::vector<std::thread> openers;
    std::atomic<int> failures{0};
    // Four threads race to open the same window. If each looked for it and made it on its own
    // thread, two could both find none and make two. On the main thread, looking and making happen
    // as one step, and the later calls find the first one's window.
    for (int i = 0; i < 4; ++i) {
        openers.emplace_back([&] {
            if (!open_console_window(console, "threads"))
                ++failures;
        });
    }
    // The fake's records have no lock of their own, so the list of created windows is read after
    // the openers have ended.
    for (auto& t : openers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(shell.off_main.load(), 0);
    EXPECT_EQ(shell.inner.created.size(), 1u);
    remove_console_session("threads");
}

TEST(ConsoleSessions, LaunchOutcomesFollowTheSessionFlags) {
    // The first three members are the session's flags, the last three what must follow.
    // `opened_on_error` means that a window exists after the error, including one already opened
    // at the start, which is why it is true in the third row although `on_error` is false.
    struct Case {
        bool show_console;
        bool on_error;
        bool auto_close;
        bool opened_at_start;
        bool opened_on_error;
        bool closed_on_success;
    } cases[] = {
        {false, false, false, false, false, false},
        {false, true, false, false, true, false},
        {true, false, true, true, true, true},
        {true, true, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.show_console << c.on_error << c.auto_close);
        FakeShell shell;
        const ConsoleSink console = console_windows(shell);
        // The same id serves all four cases: each start replaces the session and its backlog, and
        // the new shell has no windows, so nothing carries over.
        start_console_session(console, "flags", "F", c.show_console, c.on_error, c.auto_close);
        EXPECT_EQ(shell.created.size(), c.opened_at_start ? 1u : 0u);
        EXPECT_EQ(console_show_on_error("flags"), c.on_error);

        console_launch_error(console, "flags", "Java nao encontrado");
        EXPECT_EQ(shell.fake_window("console-flags") != nullptr, c.opened_on_error);
        console_launch_succeeded(console, "flags");
        auto window = shell.fake_window("console-flags");
        // With no window the expression is false, which is the right answer for the first case,
        // where none is opened and so none can be closed.
        EXPECT_EQ(window && window->close_requested, c.closed_on_success);
        EXPECT_EQ(backlog_lines("flags"),
                  (std::vector<std::string>{"ERRO: Java nao encontrado", "Launch concluido com sucesso."}));
        EXPECT_EQ(backlog_lines("flags", "launcher").size(), 2u);
    }
    remove_console_session("flags");
}

TEST(ConsoleSessions, AWindowThatCannotBeMadeIsReportedOnlyWhenAskedFor) {
    FakeShell shell;
    const ConsoleSink console = console_windows(shell);
    shell.create_failure = "sem display";
    start_console_session(console, "nowin", "N", true, true, false);  // the automatic opening fails quietly
    console_launch_error(console, "nowin", "x");
    auto opened = open_console_window(console, "nowin");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().render(), "Falha ao criar janela de console: sem display");
    // The fake also records attempts that fail. There are three: the start with `show_console`,
    // the error with `on_error`, and the explicit call, which alone hands its failure back.
    EXPECT_EQ(shell.created.size(), 3u);
    remove_console_session("nowin");
}

TEST(ConsoleSessions, ARelaunchReplacesTheSessionWhole) {
    FakeShell shell;
    const ConsoleSink console = console_windows(shell);
    // This session differs from the next in name, error flag and closing flag, and it holds a
    // line, so anything that survived the relaunch would show.
    start_console_session(console, "again", "Antigo", false, true, false);
    append_console_line(console, "again", "stdout", "da primeira vez");
    start_console_session(console, "again", "Novo", false, false, true);

    auto ready = console_window_ready("again");
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["packName"], "Novo");
    EXPECT_TRUE((*ready)["lines"].empty());
    EXPECT_FALSE(console_show_on_error("again"));
    // The new session asks for its window to be closed on success, but none was opened. The call
    // has to cope with that.
    console_launch_succeeded(console, "again");
    remove_console_session("again");
    EXPECT_FALSE(console_show_on_error("again"));
}

// A line ends at a line feed and loses one carriage return before it, so "x\r\r\n" keeps one of
// its two. A last line without a line feed still counts, while empty input gives no line at all.
// In the ill-formed case \xC3 needs a continuation byte and gets "(", so it becomes U+FFFD and the
// "(" stays.
TEST(ConsoleOutputReaders, LinesOfAPipe) {
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"line feeds and CRLF", "um\r\ndois\nfim", {"um", "dois", "fim"}},
        {"empty lines", "\n\r\n\n", {"", "", ""}},
        {"one carriage return only", "x\r\r\n", {"x\r"}},
        {"last line ending in CR", "a\nultima\r", {"a", "ultima"}},
        {"ill-formed UTF-8", "\xC3\x28 ok\n\xC3\xA9\n", {"\xEF\xBF\xBD( ok", "\xC3\xA9"}},
        {"a 20,000-byte line", std::string(20000, 'x') + "\nb\n", {std::string(20000, 'x'), "b"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell shell;
        const ConsoleSink console = console_windows(shell);
        start_console_session(console, "reader", "R", false, false, false);
        Pipe p = make_pipe();
        // Writing everything before anyone reads works here because the longest case, about 20,000
        // bytes, fits in a Linux pipe's default buffer.
        write_all(p.write_end, c.bytes);
        // A reader sees the end of its input once the last write end is closed. Without this, the
        // call below, which reads on this same thread, would not return.
        p.write_end.reset();
        read_game_output(console, "reader", "stdout", std::move(p.read_end));
        EXPECT_EQ(backlog_lines("reader", "stdout"), c.lines);
        EXPECT_EQ(console_events(shell).size(), c.lines.size());
    }
    remove_console_session("reader");
}

TEST(ConsoleOutputReaders, ALineLongerThanTheBoundArrivesInSlicesCutBetweenCharacters) {
    FakeShell shell;
    const ConsoleSink console = console_windows(shell);
    start_console_session(console, "long", "L", false, false, false);
    const std::string first(kMaxConsoleLineBytes - 1, 'a');
    // The first slice would end one byte into the two-byte character, so it is cut one byte
    // earlier and the whole character opens the second slice.
    const std::string second = "\xC3\xA9" + std::string(100, 'b');  // "é" straddles the bound
    Pipe p = make_pipe();
    // The text is longer than the default 64 KiB buffer of a Linux pipe, so writing it on this
    // thread before the read starts would block for good.
    std::thread writer([&] {
        write_all(p.write_end, first + second + "\r\nfim\n");
        p.write_end.reset();
    });
    read_game_output(console, "long", "stderr", std::move(p.read_end));
    writer.join();
    EXPECT_EQ(backlog_lines("long"), (std::vector<std::string>{first, second, "fim"}));
    remove_console_session("long");
}

// A failed read is shown as a line of the stream being read, so it lands in the backlog like the
// game's own output and the reading ends there.
TEST(ConsoleOutputReaders, AReadErrorIsReportedOnItsStream) {
    FakeShell shell;
    const ConsoleSink console = console_windows(shell);
    start_console_session(console, "broken", "B", false, false, false);
    Pipe p = make_pipe();
    // The write end of a pipe cannot be read from.
    read_game_output(console, "broken", "stderr", std::move(p.write_end));
    EXPECT_EQ(backlog_lines("broken", "stderr"),
              std::vector<std::string>{"[erro de leitura: Bad file descriptor (os error 9)]"});
    remove_console_session("broken");
}

TEST(ConsoleOutputReaders, BothStreamsReadOnThreadsOfTheirOwn) {
    FakeShell shell;
    const ConsoleSink console = console_windows(shell);
    start_console_session(console, "both", "B", false, false, false);
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    start_output_readers(console, "both", std::move(out.read_end), std::move(err.read_end));
    write_all(out.write_end, "[INFO] pronto\r\n");
    write_all(err.write_end, "Exception in thread\n");
    out.write_end.reset();
    err.write_end.reset();
    // The two readers run independently, so the order of their lines in the backlog is not fixed.
    // The test waits for the total and then looks at each stream separately.
    EXPECT_TRUE(test::eventually([] { return backlog_lines("both").size() == 2; }));
    EXPECT_EQ(backlog_lines("both", "stdout"), std::vector<std::string>{"[INFO] pronto"});
    EXPECT_EQ(backlog_lines("both", "stderr"), std::vector<std::string>{"Exception in thread"});
    // The readers still send each line to the shell after it is in the backlog: they must be done
    // with it before it goes.
    EXPECT_TRUE(wait_for_output_readers("both", 10s));
    // Absent pipes start nothing.
    start_output_readers(console, "both", UniqueFd(), UniqueFd());
    EXPECT_TRUE(wait_for_output_readers("both", 0ms));
    remove_console_session("both");
}

TEST(ConsoleOutputReaders, StopEndsReadersOfPipesThatStayOpenAndJoinsThem) {
    FakeShell shell;
    const ConsoleSink console = console_windows(shell);
    start_console_session(console, "held", "H", false, false, false);
    Pipe held = make_pipe();
    write_all(held.write_end, "antes\n");
    start_output_readers(console, "held", std::move(held.read_end), UniqueFd());
    ASSERT_TRUE(test::eventually([] { return backlog_lines("held") == std::vector<std::string>{"antes"}; }));
    // A wait of 0 ms is a plain question: are the readers of this pack done? This one has handed
    // over its line and is blocked on a pipe that may still bring more.
    EXPECT_FALSE(wait_for_output_readers("held", 0ms));  // its writer is still open

    // The write end stays open throughout, so no end of file can come and the reader has to be
    // ended by the stop itself. The immediate answer on the next line shows that it has been
    // joined.
    stop_output_readers();
    EXPECT_TRUE(wait_for_output_readers("held", 0ms));
    // Readers started after the stop read to the end as before.
    Pipe next = make_pipe();
    write_all(next.write_end, "de novo\n");
    next.write_end = UniqueFd();
    start_output_readers(console, "held", std::move(next.read_end), UniqueFd());
    EXPECT_TRUE(wait_for_output_readers("held", 10s));
    // Stopping the readers does not touch the session: the line read before the stop is still in
    // the backlog, ahead of the new one.
    EXPECT_EQ(backlog_lines("held"), (std::vector<std::string>{"antes", "de novo"}));
    remove_console_session("held");
}

class ConsoleCommand : public test::CommandTest {};

TEST_F(ConsoleCommand, WindowReadyAnswersTheBacklog) {
    const ConsoleSink console = console_windows(shell_);
    start_console_session(console, "cmd", "", false, false, false);
    append_console_line(console, "cmd", "launcher", "<b>oi</b>");
    auto answered = call("console_window_ready", {{"packId", "cmd"}});
    EXPECT_TRUE(answered.ok);
    // The number is taken from the event just emitted, since earlier sessions in the same process
    // have already advanced the counter.
    const auto seq = shell_.events().back().payload["seq"].get<std::uint64_t>();
    EXPECT_EQ(answered.value.dump(),
              fmt::format(R"({{"packId":"cmd","packName":"","lines":[{{"stream":"launcher","line":"<b>oi</b>"}}],"lastSeq":{}}})",
                          seq));
    remove_console_session("cmd");

    auto missing = call("console_window_ready", {{"packId", "cmd"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "Sessao de console nao encontrada.");
    // Leaving out the argument fails while the arguments are read, with a message naming it, and
    // so differs from the error for an unknown pack above.
    auto no_arg = call("console_window_ready");
    EXPECT_FALSE(no_arg.ok);
    EXPECT_TRUE(no_arg.value.get<std::string>().starts_with(
        "invalid args `packId` for command `console_window_ready`"))
        << no_arg.value;
}

}  // namespace
}  // namespace vtx::launch
