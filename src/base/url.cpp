/*
 * Both functions load text into a fresh libcurl URL handle, let the parser edit or resolve it, and
 * copy the result out as a std::string. The handle and the string libcurl allocates sit in
 * unique_ptrs with libcurl's own release functions, so an early return leaks neither. A refusal at
 * any step ends in nullopt, without the reason.
 */
#include "base/url.hpp"

#include <memory>

#include <curl/curl.h>

namespace vtx::url {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const noexcept { curl_free(s); }
};

}  // namespace

std::optional<std::string> append_query_pair(std::string_view url,
                                             std::string_view name,
                                             std::string_view value) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle)
        return std::nullopt;
    // The parser wants null-terminated text, which a string_view does not promise.
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // With URLENCODE the parser encodes the name and the value but keeps the "=" between them.
    const std::string pair = std::string(name) + "=" + std::string(value);
    if (curl_url_set(handle.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE) !=
        CURLUE_OK)
        return std::nullopt;
    char* joined = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK)
        return std::nullopt;
    // Owned before the copy below, which may throw.
    std::unique_ptr<char, CurlStringDeleter> owner(joined);
    return std::string(joined);
}

std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle)
        return std::nullopt;
    const std::string base_text(base);
    const std::string reference_text(reference);
    // A URL set on a handle that holds one already is read relative to it.
    if (curl_url_set(handle.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, reference_text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* joined = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK)
        return std::nullopt;
    std::unique_ptr<char, CurlStringDeleter> owner(joined);
    return std::string(joined);
}

}  // namespace vtx::url
