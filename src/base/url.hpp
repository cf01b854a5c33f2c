// URL editing through libcurl's URL parser, so that what is changed is what the HTTP client sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vtx::url {

// The URL with the pair `name=value` after its existing query pairs (before any fragment), both
// percent-encoded where a query needs it; none when the text is not an absolute URL of a scheme the
// client speaks. The answer is the parser's normal form ("http://h" comes back as "http://h/").
[[nodiscard]] std::optional<std::string> append_query_pair(std::string_view url,
                                                           std::string_view name,
                                                           std::string_view value);

// The absolute URL that `reference` (a redirect's Location: absolute, or relative to `base`) names,
// in the parser's normal form; none when either does not parse.
[[nodiscard]] std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference);

}  // namespace vtx::url
