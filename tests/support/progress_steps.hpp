// What tests read of the "install_progress" events.
#pragma once

#include <regex>
#include <string>

namespace vtx::test {

// A file download's chunk step ("Baixando {dest} (N%)"). These come on a timer, so how many a run
// sees differs from run to run; tests that compare the steps leave them out.
inline bool is_download_chunk_step(const std::string& message) {
    static const std::regex chunk(R"(^Baixando .* \(\d+%\)$)");
    return std::regex_match(message, chunk);
}

}  // namespace vtx::test
