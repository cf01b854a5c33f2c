// The one download path: a request, a sink (a file or memory), checks (the final address, the size,
// a digest) and progress. A file is streamed into a temporary file (base/temp_file.hpp) while its
// digest is computed, checked once complete and flushed to disk, and only then moved onto its target;
// on any failure the temporary file is removed and the target is left as it was. The transfer
// thread only gathers a file's body: the temporary file is opened before the request goes out, and
// the hashing and writing run in order on a strand of the blocking pool, the transfer held back
// while too much waits for the disk.
//
// Failures carry a `Failure` payload saying at which step they happened and with what values, so
// that each caller words its own texts (the self-update's Portuguese ones, the pack sync's, ...);
// the error's own text is the cause alone (the HTTP client's text, the system's text, ...).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "base/write_back.hpp"

namespace vtx::download {

// Bytes of the body received so far, and the length the answer declared (none when it declared none
// or the body arrives content-encoded). Runs on the HTTP thread after each piece: keep it short.
using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> declared)>;

struct ExpectedDigest {
    digest::Algorithm algorithm = digest::Algorithm::sha1;
    std::string hex;  // compared byte for byte with the lower-case digest of the body
};

// The body goes to a file.
struct ToFile {
    std::filesystem::path target;
    // Where the temporary file is made under a fresh name; the target's folder when empty. It must be
    // on the target's file system.
    std::filesystem::path temp_folder;
    // When set, the temporary file is exactly this path (whatever is there is replaced first).
    std::filesystem::path temp_path;
    // Each file is flushed to disk before it is moved onto its target; a caller that writes many
    // files that a crash may lose (a length check fetches them again) may turn this off.
    bool to_disk = true;
    // When set, the file is moved into place unflushed and handed to this set, which makes it
    // durable together with the others (to_disk is then not looked at).
    std::shared_ptr<WriteBack> write_back;
};

// The body is kept in memory (Downloaded::body), at most `limit` bytes of it.
struct ToMemory {
    std::size_t limit = 32 * 1024 * 1024;
};

using Sink = std::variant<ToFile, ToMemory>;

struct Options {
    // The body must have exactly this many bytes.
    std::optional<std::uint64_t> expected_size;
    // The body must have at least, and may have at most, this many bytes (whatever the sink); a
    // longer body is stopped as soon as it passes the bound.
    std::optional<std::uint64_t> min_size;
    std::optional<std::uint64_t> max_size;
    // The body must have this digest; its algorithm is computed while the body streams.
    std::optional<ExpectedDigest> expected_digest;
    // A digest to compute and answer without checking it (when no digest is expected).
    std::optional<digest::Algorithm> compute_digest;
    // The address the answer finally came from (after redirects) must pass this; null takes any.
    std::function<bool(std::string_view effective_url)> accept_final_url;
    Progress progress;
    // An unsuccessful status keeps at most this much of its body in Failure::error_body.
    std::size_t max_error_body = 64 * 1024;
};

struct Downloaded {
    int status = 0;
    std::string effective_url;
    std::optional<std::uint64_t> declared_length;
    std::uint64_t size = 0;  // bytes received
    std::string digest_hex;  // lower case; empty when no digest was computed
    std::string body;        // ToMemory only
};

// The step a download failed at, in the order they run.
enum class Stage {
    request,  // no answer (connection, time-out, protocol); `transfer` says which
    status,   // an answer outside 200..299: `status`, and the start of its body in `error_body`
    create,   // the temporary file could not be made (`os_code`)
    body,     // the body broke off after a successful status; `transfer` says why
    write,    // writing a piece failed (`os_code`, 0 for a write that took nothing)
    address,  // accept_final_url refused `effective_url`
    finish,   // flushing or closing the temporary file failed (`os_code`)
    size,     // `received` is not `expected_size`, is below `min_size`, or passed `max_size` or the
              // memory sink's limit
    digest,   // `obtained_digest` is not `expected_digest`
    commit,   // the temporary file could not be moved onto the target (`os_code`)
};

struct Failure {
    Stage stage = Stage::request;
    int status = 0;
    std::string error_body;
    std::optional<http::TransferError> transfer;
    int os_code = 0;
    std::string effective_url;
    std::uint64_t received = 0;
    std::uint64_t expected_size = 0;
    std::string expected_digest;
    std::string obtained_digest;
};

// The download failure inside an error chain, if there is one.
[[nodiscard]] inline const Failure* failure_of(const Error& e) noexcept {
    return e.find<Failure>();
}

inline constexpr std::size_t kStageCount = static_cast<std::size_t>(Stage::commit) + 1;

// One caller's wording of a failed download: an fmt pattern per step, in the order of Stage, over
// named values. Every pattern may name {cause} (the error's own text), {status} (the answer's status
// number), {status_text} (http::status_text of it), {error_body} (the start of an unsuccessful
// answer's body, as UTF-8), {final_url}, {received}, {expected_size}, {expected_digest} and
// {obtained_digest}, and the values the caller adds (its address, its file, ...).
struct StageTexts {
    std::array<std::string_view, kStageCount> by_stage;
    // For an error that carries no Failure.
    std::string_view without_failure;
};

struct StageText {
    Stage stage;
    std::string_view pattern;
};

// A table from rows naming their step, one row per step: `constexpr auto t = stage_texts({...})`
// does not compile when a step is missing or given twice.
constexpr StageTexts stage_texts(std::initializer_list<StageText> rows, std::string_view without_failure) {
    StageTexts texts{.without_failure = without_failure};
    std::array<bool, kStageCount> given{};
    for (const StageText& row : rows) {
        const auto at = static_cast<std::size_t>(row.stage);
        if (given[at])
            throw "a download step has two texts";
        given[at] = true;
        texts.by_stage[at] = row.pattern;
    }
    for (bool g : given) {
        if (!g)
            throw "a download step has no text";
    }
    return texts;
}

// A value a caller adds to the patterns; the name is a string literal.
struct TextValue {
    const char* name;
    std::string value;
};

// The text `texts` gives the failure in `error` (the pattern of its step, or `without_failure`).
[[nodiscard]] std::string failure_text(const StageTexts& texts,
                                       const Error& error,
                                       std::initializer_list<TextValue> values = {});

// A failed download as the step that made it reports it: the step's text alone where it says it all
// (a refused address, a wrong digest), "HTTP {status}" under it for an unsuccessful answer, and the
// error's own chain under it otherwise. `step` is usually failure_text's answer.
[[nodiscard]] Error step_failure(std::string step, const Error& error);

// Sends the request (normally a GET) and streams its body into the sink, checked as `options` says.
// The request's own on_data and on_headers are replaced. Build the request in a named variable and
// move it in (see http::Client::send).
[[nodiscard]] boost::asio::awaitable<Result<Downloaded>> fetch(http::Client& client,
                                                               http::Request request,
                                                               Sink sink,
                                                               Options options = {});

}  // namespace vtx::download
