#include "launch/console.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"

namespace vtx::launch {
namespace {

constexpr std::string_view kConsoleLog = "vantorix_lib::game_console";
constexpr std::string_view kNoConsoleSession = "Sessao de console nao encontrada.";
constexpr std::string_view kLauncherStream = "launcher";

struct ConsoleLine {
    std::string stream;
    std::string line;
};

struct ConsoleSession {
    std::string pack_name;
    std::deque<ConsoleLine> lines;  // oldest first
    std::size_t bytes = 0;          // of `lines`, as console_line_bytes counts them
    bool show_console_on_error = false;
    bool auto_close_console = false;
};

// Every pack's console session, behind one lock. Each operation holds the lock only for its own
// read or change; windows and events are reached after it is released, and no other lock is taken
// under it.
struct ConsoleSessions {
    std::mutex mutex;
    std::map<std::string, ConsoleSession, std::less<>> sessions;
    // The number of the latest line, over every pack and session: a window that listens before it
    // asks for the backlog drops the events of lines the backlog already holds (numbers up to the
    // backlog's `lastSeq`). It never goes back, so a window kept open across launches still shows
    // the next launch's lines.
    std::uint64_t last_seq = 0;
};

// What a line weighs against the backlog's byte bound.
std::size_t console_line_bytes(const ConsoleLine& line) {
    return line.stream.size() + line.line.size();
}

// Drops the oldest lines while the backlog is over either bound; the newest line stays.
void trim_backlog(ConsoleSession& session) {
    auto& lines = session.lines;
    while (lines.size() > 1 && (lines.size() > kMaxConsoleLines || session.bytes > kMaxConsoleBacklogBytes)) {
        session.bytes -= console_line_bytes(lines.front());
        lines.pop_front();
    }
}

ConsoleSessions& console_sessions() {
    static auto* sessions = new ConsoleSessions;
    return *sessions;
}

// Copies of the flags of the pack's session, when it has one.
std::optional<ConsoleSession> session_flags(std::string_view pack_id) {
    auto& all = console_sessions();
    std::lock_guard lock(all.mutex);
    auto it = all.sessions.find(pack_id);
    if (it == all.sessions.end())
        return std::nullopt;
    ConsoleSession flags;
    flags.pack_name = it->second.pack_name;
    flags.show_console_on_error = it->second.show_console_on_error;
    flags.auto_close_console = it->second.auto_close_console;
    return flags;
}

// One line of game output as the console gets it: the bytes as UTF-8, ill-formed sequences as U+FFFD.
void deliver_output_line(const ConsoleSink& console,
                         const std::string& pack_id,
                         std::string_view stream,
                         std::string_view bytes) {
    append_console_line(console, pack_id, stream, text::lossy_utf8(bytes));
}

// How many leading bytes of an over-long line go out as one slice: at most kMaxConsoleLineBytes,
// never ending inside a UTF-8 character nor between a carriage return and the line feed that may
// follow it.
std::size_t console_slice_length(std::string_view line) {
    std::size_t n = kMaxConsoleLineBytes;
    std::size_t cut = n;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    if ((static_cast<unsigned char>(line[cut]) & 0xC0) != 0x80)
        n = cut;
    if (n > 1 && line[n - 1] == '\r')
        --n;
    return n;
}

// Hands over slices of `line` while it is longer than the bound, keeping the rest in it.
void deliver_overlong_slices(const ConsoleSink& console,
                             const std::string& pack_id,
                             std::string_view stream,
                             std::string& line) {
    while (line.size() > kMaxConsoleLineBytes) {
        const std::size_t n = console_slice_length(line);
        deliver_output_line(console, pack_id, stream, std::string_view(line).substr(0, n));
        line.erase(0, n);
    }
}

// How many output readers of each pack still read, for the exit watcher to wait on.
struct ActiveReaders {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int, std::less<>> count;
};

ActiveReaders& active_readers() {
    static ActiveReaders* readers = new ActiveReaders;
    return *readers;
}

void reader_started(const std::string& pack_id) {
    auto& r = active_readers();
    std::lock_guard lock(r.mutex);
    ++r.count[pack_id];
}

void reader_ended(const std::string& pack_id) {
    auto& r = active_readers();
    {
        std::lock_guard lock(r.mutex);
        auto it = r.count.find(pack_id);
        if (it != r.count.end() && --it->second <= 0)
            r.count.erase(it);
    }
    r.changed.notify_all();
}

// The reader threads, each owned here until it is joined: a finished one when the next readers
// start, every one at stop_output_readers. They wait on their pipe and on `stop`, an event that
// becomes readable when they are told to end.
struct ReaderThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

struct ReaderThreads {
    std::mutex mutex;
    std::list<ReaderThread> threads;
    UniqueFd stop;  // made with the first reader after a stop
};

ReaderThreads& reader_threads() {
    static auto* threads = new ReaderThreads;
    return *threads;
}

// Joins the readers that have finished; called with the lock held.
void join_finished_readers(ReaderThreads& all) {
    for (auto it = all.threads.begin(); it != all.threads.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = all.threads.erase(it);
        } else {
            ++it;
        }
    }
}

// Whether the pipe has something to read (or has ended) before the stop event fires; a stop fd below
// zero is never waited on.
bool wait_for_output(int pipe, int stop) {
    if (stop < 0)
        return true;
    for (;;) {
        pollfd fds[2] = {{.fd = pipe, .events = POLLIN, .revents = 0},
                         {.fd = stop, .events = POLLIN, .revents = 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return true;  // the read reports what went wrong
        }
        if (fds[1].revents != 0)
            return false;
        if (fds[0].revents != 0)
            return true;
    }
}

// read_game_output, ending early (what is left of the pipe unread) once `stop` fires.
void read_output_until_stop(const ConsoleSink& console,
                            const std::string& pack_id,
                            std::string_view stream,
                            UniqueFd pipe,
                            int stop) {
    std::array<char, 8192> buffer{};
    std::string line;
    for (;;) {
        if (!wait_for_output(pipe.get(), stop))
            return;
        const ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
        if (got < 0) {
            const int code = errno;
            if (code == EINTR)
                continue;
            // What was gathered of an unfinished line is dropped with the stream.
            append_console_line(console, pack_id, stream,
                                fmt::format("[erro de leitura: {}]", os_error_text(code)));
            return;
        }
        if (got == 0) {
            // A last line without a line feed still counts; it loses a trailing carriage return.
            if (!line.empty()) {
                if (line.back() == '\r')
                    line.pop_back();
                deliver_output_line(console, pack_id, stream, line);
            }
            return;
        }
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            const auto feed = chunk.find('\n');
            line.append(chunk.substr(0, feed));
            deliver_overlong_slices(console, pack_id, stream, line);
            if (feed == std::string_view::npos)
                break;
            chunk.remove_prefix(feed + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            deliver_output_line(console, pack_id, stream, line);
            line.clear();
        }
    }
}

}  // namespace

void start_console_session(const ConsoleSink& console,
                           const std::string& pack_id,
                           const std::string& pack_name,
                           bool show_console,
                           bool show_console_on_error,
                           bool auto_close_console) {
    {
        auto& all = console_sessions();
        std::lock_guard lock(all.mutex);
        ConsoleSession session;
        session.pack_name = pack_name;
        session.show_console_on_error = show_console_on_error;
        session.auto_close_console = auto_close_console;
        all.sessions.insert_or_assign(pack_id, std::move(session));
    }
    if (show_console)
        (void)open_console_window(console, pack_id);
}

void append_console_line(const ConsoleSink& console,
                         std::string_view pack_id,
                         std::string_view stream,
                         std::string_view line) {
    // A launcher line may carry a path's bytes; the backlog and the event hold UTF-8 only.
    std::string text = text::is_valid_utf8(line) ? std::string(line) : text::lossy_utf8(line);
    std::uint64_t seq = 0;
    {
        auto& all = console_sessions();
        std::lock_guard lock(all.mutex);
        seq = ++all.last_seq;
        if (auto it = all.sessions.find(pack_id); it != all.sessions.end()) {
            auto& session = it->second;
            session.lines.push_back(ConsoleLine{std::string(stream), text});
            session.bytes += console_line_bytes(session.lines.back());
            trim_backlog(session);
        }
    }
    if (console.line) {
        console.line(pack_id, json::Value{{"packId", std::string(pack_id)},
                                          {"stream", std::string(stream)},
                                          {"line", std::move(text)},
                                          {"seq", seq}});
    }
}

void console_launch_error(const ConsoleSink& console, std::string_view pack_id, std::string_view message) {
    auto session = session_flags(pack_id);
    if (!session)
        return;
    append_console_line(console, pack_id, kLauncherStream, fmt::format("ERRO: {}", message));
    if (session->show_console_on_error)
        (void)open_console_window(console, pack_id);
}

void console_launch_succeeded(const ConsoleSink& console, std::string_view pack_id) {
    auto session = session_flags(pack_id);
    if (!session)
        return;
    append_console_line(console, pack_id, kLauncherStream, "Launch concluido com sucesso.");
    if (session->auto_close_console)
        close_console_window(console, pack_id);
}

Result<void> open_console_window(const ConsoleSink& console, std::string_view pack_id) {
    auto session = session_flags(pack_id);
    if (!session)
        return fail(std::string(kNoConsoleSession));
    if (!console.open)
        return {};
    return console.open(pack_id, session->pack_name);
}

void close_console_window(const ConsoleSink& console, std::string_view pack_id) {
    if (console.close)
        console.close(pack_id);
}

bool console_show_on_error(std::string_view pack_id) {
    auto session = session_flags(pack_id);
    return session && session->show_console_on_error;
}

void remove_console_session(std::string_view pack_id) {
    auto& all = console_sessions();
    std::lock_guard lock(all.mutex);
    if (auto it = all.sessions.find(pack_id); it != all.sessions.end())
        all.sessions.erase(it);
}

void read_game_output(const ConsoleSink& console,
                      std::string pack_id,
                      std::string_view stream,
                      UniqueFd pipe) {
    read_output_until_stop(console, pack_id, stream, std::move(pipe), -1);
}

void start_output_readers(const ConsoleSink& console,
                          std::string_view pack_id,
                          UniqueFd stdout_pipe,
                          UniqueFd stderr_pipe) {
    auto& all = reader_threads();
    std::lock_guard lock(all.mutex);
    join_finished_readers(all);
    if (!all.stop) {
        all.stop = UniqueFd(::eventfd(0, EFD_CLOEXEC));
        if (!all.stop)
            log::warn(kConsoleLog, "Evento de parada dos leitores não criado: {}", os_error_text(errno));
    }
    auto start = [&](std::string_view stream, UniqueFd pipe) {
        if (!pipe)
            return;
        std::string id(pack_id);
        reader_started(id);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        try {
            std::thread thread(
                [console, id, stream, pipe = std::move(pipe), stop = all.stop.get(), finished]() mutable {
                    read_output_until_stop(console, id, stream, std::move(pipe), stop);
                    reader_ended(id);
                    finished->store(true);
                });
            all.threads.push_back(ReaderThread{std::move(thread), std::move(finished)});
        } catch (const std::system_error& e) {
            reader_ended(id);
            log::warn(kConsoleLog, "Leitor de saída {} não iniciado ({}): {}", stream, pack_id, e.what());
        }
    };
    start("stdout", std::move(stdout_pipe));
    start("stderr", std::move(stderr_pipe));
}

void stop_output_readers() {
    auto& all = reader_threads();
    std::list<ReaderThread> threads;
    UniqueFd stop;
    {
        std::lock_guard lock(all.mutex);
        threads = std::move(all.threads);
        all.threads.clear();
        stop = std::move(all.stop);
    }
    if (stop) {
        const std::uint64_t one = 1;
        (void)!::write(stop.get(), &one, sizeof one);
    }
    for (auto& reader : threads)
        reader.thread.join();
}

bool wait_for_output_readers(std::string_view pack_id, std::chrono::milliseconds bound) {
    auto& r = active_readers();
    std::unique_lock lock(r.mutex);
    return r.changed.wait_for(lock, bound, [&] { return !r.count.contains(pack_id); });
}

Result<json::Value> console_window_ready(std::string_view pack_id) {
    // The answer is built under the lock from the session's own lines: a copy of the backlog taken
    // first and turned into the answer afterwards would hold every line twice at the peak. The
    // backlog's bounds keep this short for the readers waiting to append.
    auto& all = console_sessions();
    std::lock_guard lock(all.mutex);
    auto it = all.sessions.find(pack_id);
    if (it == all.sessions.end())
        return fail(std::string(kNoConsoleSession));
    json::Value backlog = json::Value::array();
    backlog.get_ref<json::Value::array_t&>().reserve(it->second.lines.size());
    for (const auto& l : it->second.lines)
        backlog.push_back(json::Value{{"stream", l.stream}, {"line", l.line}});
    return json::Value{{"packId", std::string(pack_id)},
                       {"packName", it->second.pack_name},
                       {"lines", std::move(backlog)},
                       {"lastSeq", all.last_seq}};
}

}  // namespace vtx::launch
