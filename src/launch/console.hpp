// The console of each pack's launch: a buffer of the launcher's own lines about the launch and of
// every line the game writes, handed on to the window that shows it and then follows new lines live
// (through a ConsoleSink: the window itself is the shell's).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "launch/sinks.hpp"

namespace vtx::launch {

// Starts (or replaces, discarding its lines) the pack's console session; opens its window when
// `show_console` is set.
void start_console_session(const ConsoleSink& console,
                           const std::string& pack_id,
                           const std::string& pack_name,
                           bool show_console,
                           bool show_console_on_error,
                           bool auto_close_console);

// Stores the line in the pack's session (when it has one, keeping the newest lines within both
// bounds below, oldest dropped first) and emits
// "console_line" {packId, stream, line, seq} to the pack's console window either way; `seq` numbers
// every line, rising across all packs and sessions.
void append_console_line(const ConsoleSink& console,
                         std::string_view pack_id,
                         std::string_view stream,
                         std::string_view line);

// "ERRO: {message}" on the launcher stream, opening the window when the session asks for it.
void console_launch_error(const ConsoleSink& console, std::string_view pack_id, std::string_view message);

// "Launch concluido com sucesso." on the launcher stream, closing the window when the session asks.
void console_launch_succeeded(const ConsoleSink& console, std::string_view pack_id);

// Shows (restores and focuses) the pack's console window, creating it when there is none; fails with
// "Sessao de console nao encontrada." when the pack has no session.
[[nodiscard]] Result<void> open_console_window(const ConsoleSink& console, std::string_view pack_id);

// Asks the pack's console window to close, when there is one; the session stays.
void close_console_window(const ConsoleSink& console, std::string_view pack_id);

// Whether the pack's session opens its window on an error or a crash; false without a session.
[[nodiscard]] bool console_show_on_error(std::string_view pack_id);

// Forgets the pack's session and its lines.
void remove_console_session(std::string_view pack_id);

// Reads the game's standard output and error (each when present) on threads of their own, a line
// at a time, into the pack's console under "stdout" and "stderr". The threads end with their pipes
// or at stop_output_readers, which joins them; what `console` reaches must outlive them (the relay
// commands hold does).
void start_output_readers(const ConsoleSink& console,
                          std::string_view pack_id,
                          UniqueFd stdout_pipe,
                          UniqueFd stderr_pipe);

// The bounds of a session's backlog: at most this many lines, and at most this many bytes of lines
// and stream names together. A game that writes long lines reaches the byte bound long before the
// line count (5000 lines of 64 KiB would be over 300 MiB, kept after a stop or a crash); the newest
// line is kept whatever its size.
inline constexpr std::size_t kMaxConsoleLines = 5000;
inline constexpr std::size_t kMaxConsoleBacklogBytes = 4 * 1024 * 1024;

// The longest line a reader hands over whole. A game line longer than this (no line feed
// within 64 KiB) reaches the console as several lines of at most this size, cut between characters,
// so a stream without line breaks cannot make the reader grow without end.
inline constexpr std::size_t kMaxConsoleLineBytes = 64 * 1024;

// The body of one reader thread: every line of `pipe` (line feed and then one carriage return
// removed, ill-formed UTF-8 as U+FFFD, empty lines included) goes to append_console_line under
// `stream`, until the end of the pipe. A read error writes "[erro de leitura: {}]" on that stream
// and ends it. Closes the pipe.
void read_game_output(const ConsoleSink& console,
                      std::string pack_id,
                      std::string_view stream,
                      UniqueFd pipe);

// Tells every output reader to end (what its pipe still holds is left unread) and joins them; for the
// end of the program. Readers started afterwards run as before.
void stop_output_readers();

// Waits until every output reader of the pack has reached the end of its pipe, at most `bound`;
// false when one still reads (a process the game left behind may hold its pipes open). The exit
// watcher waits so that the exit or crash line comes after the game's last lines.
bool wait_for_output_readers(std::string_view pack_id, std::chrono::milliseconds bound);

// The backlog a console window asks for when it opens: {packId, packName, lines: [{stream, line}],
// lastSeq}. `lastSeq` is the number of the latest line when the backlog was read: a window that
// subscribed first shows the events numbered above it and drops the rest, which the backlog holds.
// The answer is made straight from the backlog, with no copy of the lines in between.
[[nodiscard]] Result<json::Value> console_window_ready(std::string_view pack_id);

}  // namespace vtx::launch
