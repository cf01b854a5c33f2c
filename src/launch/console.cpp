#include "launch/console.hpp"

namespace vtx::launch {

void start_console_session(platform::Shell&, const std::string&, const std::string&, bool, bool, bool) {}
void append_console_line(platform::Shell&, std::string_view, std::string_view, std::string_view) {}
void console_launch_error(platform::Shell&, std::string_view, std::string_view) {}
void console_launch_succeeded(platform::Shell&, std::string_view) {}
Result<void> open_console_window(platform::Shell&, std::string_view) {
    return fail("Sessao de console nao encontrada.");
}
void close_console_window(platform::Shell&, std::string_view) {}
bool console_show_on_error(std::string_view) {
    return false;
}
void remove_console_session(std::string_view) {}
void start_output_readers(platform::Shell&, std::string_view, UniqueFd, UniqueFd) {}
Result<json::Value> console_window_ready(std::string_view) {
    return fail("Sessao de console nao encontrada.");
}

}  // namespace vtx::launch
