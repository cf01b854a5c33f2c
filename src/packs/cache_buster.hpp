// Requests for files that a cache in between must not answer from an old copy: the catalogue and the
// packs' published file indexes.
#pragma once

#include <string>
#include <string_view>

namespace vtx::packs {

// The URL with the query pair `vtxr` = a random unsigned 64-bit number in decimal after any
// existing pairs; a text that does not parse as a URL comes back unchanged. Never fails.
[[nodiscard]] std::string add_cache_buster(std::string_view url);

}  // namespace vtx::packs
