// HTTP status codes written for people: the number, a space and its reason phrase.
#pragma once

#include <string>
#include <string_view>

namespace vtx::http {

// The registered reason phrase of a status code ("Not Found" for 404), or empty for a code that
// has none.
[[nodiscard]] std::string_view reason_phrase(int status) noexcept;

// "404 Not Found"; a code without a registered phrase reads "599 <unknown status code>".
[[nodiscard]] std::string status_text(int status);

}  // namespace vtx::http
