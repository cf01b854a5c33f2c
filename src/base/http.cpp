/*
 * Runs HTTP requests through libcurl on one background thread. A request is checked and turned
 * into a transfer on the caller's side, then queued under a mutex; the engine's loop adds it to
 * the multi handle, drives it, watches its cancel flag, gate and time limits, and hands the
 * outcome to its completion. The coroutine path posts that outcome to the waiter's executor, the
 * blocking path waits on a future. The request's callbacks run on the transfer thread, so a slow
 * one holds up the other transfers. Once stopped, the engine does not start again and later
 * requests fail.
 */
#include "base/http.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/env.hpp"
#include "base/text.hpp"

namespace vtx::http {
namespace {

namespace asio = boost::asio;

// --- RAII for libcurl's handles -------------------------------------------------------------------

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const noexcept { curl_mime_free(m); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
    void operator()(char* s) const noexcept { curl_free(s); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// The static makes curl_global_init run once even when several threads get here together. Later
// calls answer from the stored code, so a failure is not retried.
Result<void> global_init() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
        return failf("curl_global_init: {}", curl_easy_strerror(code));
    return {};
}

// Appends to a list; the list stays owned by `list` even when curl_slist_append fails.
bool slist_append(Slist& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr)
        return false;
    (void)list.release();
    // For a list that already has entries libcurl returns the same head again. That is why the old
    // pointer is released first: reset alone would free the very list it is about to keep.
    list.reset(grown);
    return true;
}

// Strips spaces and tabs at both ends but line ends only at the back, so "\tx \r\n" gives "x". The
// result is a view into the caller's bytes and lives no longer than they do.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// --- URLs and proxies -----------------------------------------------------------------------------

struct UrlParts {
    std::string scheme;
    std::string host;
};

// Scheme and host in lower case, so callers can compare them directly. No flags are passed to
// curl_url_set, so text without a scheme is refused and gives nothing.
std::optional<UrlParts> parse_url(std::string_view url) {
    UrlHandle handle(curl_url());
    if (!handle)
        return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return std::nullopt;
    // Strings from curl_url_get are the caller's to free. Each gets its owner before the next
    // call, so the early return for a missing host does not leak the scheme.
    CurlString scheme_owner(scheme);
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return std::nullopt;
    CurlString host_owner(host);
    return UrlParts{text::ascii_lower(scheme), text::ascii_lower(host)};
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host.ends_with(".localhost"))
        return true;
    // libcurl's URL interface keeps the brackets around an IPv6 host; the bare spelling is
    // accepted as well.
    if (host == "[::1]" || host == "::1")
        return true;
    in_addr v4{};
    const std::string text(host);
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return false;
}

// Counts an empty variable as not set, so the lookup goes on to the next spelling: with
// https_proxy empty and HTTPS_PROXY filled, the second one is used.
std::optional<std::string> env_value(const char* name) {
    auto value = env::get(name);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

std::optional<std::string> env_either(const char* lower_name, const char* upper_name) {
    if (auto v = env_value(lower_name))
        return v;
    return env_value(upper_name);
}

// libcurl reads the lower-case proxy variables, and on purpose never HTTP_PROXY (a CGI concern). A
// desktop user expects either spelling to work, so the proxy is resolved here and handed over.
void apply_proxy(CURL* easy, std::string_view url) {
    const auto parts = parse_url(url);
    if (!parts)
        return;  // libcurl reports the bad URL itself
    if (is_loopback_host(parts->host)) {
        // "*" matches every host and so turns proxying off. Merely setting no proxy would not do,
        // because libcurl reads some of the proxy variables by itself.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        return;
    }
    // The variable for the URL's scheme comes before all_proxy, and within each pair the
    // lower-case name wins.
    std::optional<std::string> proxy = parts->scheme == "https" ? env_either("https_proxy", "HTTPS_PROXY")
                                                                : env_either("http_proxy", "HTTP_PROXY");
    if (!proxy)
        proxy = env_either("all_proxy", "ALL_PROXY");
    if (!proxy)
        return;
    // libcurl copies string options such as this one, so the local strings may go when the
    // function returns.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
    if (auto no_proxy = env_either("no_proxy", "NO_PROXY"))
        curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy->c_str());
}

// --- Transfers ------------------------------------------------------------------------------------

using Completion = std::move_only_function<void(Result<Response>)>;

// All that one request needs from preparation to completion. libcurl keeps raw pointers to this
// object and into its members, so it lives on the heap and only the unique_ptr to it is passed
// around.
struct Transfer {
    // The handle is declared last of these so that it goes first: it points into the others.
    Request request;
    Slist header_list;
    Mime mime;
    EasyHandle easy;
    Response response;
    char error_buffer[CURL_ERROR_SIZE] = {};
    bool headers_reported = false;
    bool cancelled = false;  // the cancel flag or a callback asked to stop
    bool held = false;       // paused at the request's gate
    // The request's own limits: when it started, when its answer arrived (the end of a header
    // block), when a body byte last came, and which limit ended it.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> answered;
    std::chrono::steady_clock::time_point last_activity = started;
    Deadline expired = Deadline::none;
    std::optional<Error> callback_error;  // a callback threw
    Completion done;

    // The cancel flag is optional; a request without one can still be stopped by its data callback
    // or a time limit.
    [[nodiscard]] bool cancel_requested() const { return request.cancel && request.cancel->load(); }

    // The limit that has run out at `now`, if any, and otherwise how long until the next one may.
    [[nodiscard]] Deadline deadline_passed(std::chrono::steady_clock::time_point now,
                                           std::chrono::milliseconds& until_next) const {
        auto check = [&](std::chrono::steady_clock::time_point from, std::chrono::milliseconds limit) {
            // The cast drops fractions, so less than one millisecond left already counts as run
            // out. With a limit of 5000 ms and a start 4960 ms ago, left is 40 and until_next
            // falls from 100 to 40.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(from + limit - now);
            if (left.count() <= 0)
                return true;
            until_next = std::min(until_next, left);
            return false;
        };
        // Only one limit applies at a time: the answer limit, counted from the start, until the
        // server has answered, and after that the stall limit, counted from the last activity.
        if (!answered) {
            if (request.answer_timeout && check(started, *request.answer_timeout))
                return Deadline::answer;
        } else if (request.stall_timeout && check(last_activity, *request.stall_timeout)) {
            return Deadline::stall;
        }
        return Deadline::none;
    }
};

// Sorts libcurl's codes into the coarse kinds callers act on. Stops asked for by the callbacks or
// the loop do not depend on this table, because transfer_failure looks at the recorded reasons
// first.
TransferErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return TransferErrorKind::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
            return TransferErrorKind::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return TransferErrorKind::Tls;
        case CURLE_ABORTED_BY_CALLBACK:
            return TransferErrorKind::Cancelled;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_SEND_ERROR:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_LOGIN_DENIED:
            return TransferErrorKind::Request;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WRITE_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
            return TransferErrorKind::Body;
        default:
            return TransferErrorKind::Other;
    }
}

Error cancelled_error(bool headers_reported = false, int status = 0) {
    return Error::with_payload(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK),
                               TransferError{TransferErrorKind::Cancelled, CURLE_ABORTED_BY_CALLBACK,
                                             Deadline::none, headers_reported, status});
}

// The status is read from libcurl only in report_headers; an error from before that point carries
// 0.
int reported_status(const Transfer& t) {
    return t.headers_reported ? t.response.status : 0;
}

// libcurl's short text for the code, then its detail when it adds something, for example
// "Timeout was reached: Operation timed out after 300 milliseconds with 0 bytes received".
Error transfer_failure(const Transfer& t, CURLcode code) {
    // The order matters. When a callback or the loop ends a transfer, the code only says that it
    // was aborted or that a write failed, so the recorded reasons come first: a callback's error,
    // then a limit that ran out, then cancellation. libcurl's own code speaks only when none of
    // them is set.
    if (t.callback_error)
        return *t.callback_error;
    if (t.expired != Deadline::none) {
        return Error::with_payload(t.expired == Deadline::answer ? "no answer within the time limit"
                                                                 : "no data within the time limit",
                                   TransferError{TransferErrorKind::Timeout, CURLE_OPERATION_TIMEDOUT,
                                                 t.expired, t.headers_reported, reported_status(t)});
    }
    if (t.cancelled)
        return cancelled_error(t.headers_reported, reported_status(t));
    std::string text = curl_easy_strerror(code);
    const std::string_view detail = trim(t.error_buffer);
    // The buffer may be empty or repeat the general text; either way nothing is appended, so the
    // message does not say the same thing twice.
    if (!detail.empty() && detail != text) {
        text += ": ";
        text += detail;
    }
    return Error::with_payload(std::move(text),
                               TransferError{kind_of(code), static_cast<int>(code), Deadline::none,
                                             t.headers_reported, reported_status(t)});
}

// Records the status and tells on_headers, at most once per transfer. It is called at the first
// body piece, or from finish when there was none, so that followed redirects and 1xx answers are
// over and the status is the final one.
void report_headers(Transfer& t) {
    if (t.headers_reported)
        return;
    // Set before the callback runs, so on_headers is not called a second time if it throws or if a
    // paused piece is delivered again.
    t.headers_reported = true;
    long status = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    if (!t.request.on_headers)
        return;
    std::optional<std::uint64_t> length;
    curl_off_t declared = -1;
    curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    // An encoded body arrives decoded, so its declared length says nothing about the bytes delivered.
    const auto encoding = t.response.header("Content-Encoding");
    const bool encoded = encoding && !text::ascii_iequals(trim(*encoding), "identity");
    // libcurl gives -1 for an unknown length, which leaves the optional empty. "identity" means
    // the bytes are unchanged, so the declared length still holds there.
    if (declared >= 0 && !encoded)
        length = static_cast<std::uint64_t>(declared);
    t.request.on_headers(t.response.status, length);
}

std::string exception_text(const std::exception& e) {
    return fmt::format("HTTP callback failed: {}", e.what());
}

// libcurl calls this with one complete header line at a time. Any return value other than the size
// it passed ends the transfer. Exceptions are stored in the transfer, as they must not travel
// through libcurl's C code.
extern "C" size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    try {
        std::string_view line = trim(std::string_view(data, total));
        if (line.empty()) {
            // The end of a header block: the server has answered.
            t.last_activity = std::chrono::steady_clock::now();
            // The first block counts even if it belongs to a redirect or a 1xx answer: from then
            // on the stall limit replaces the answer limit.
            if (!t.answered)
                t.answered = t.last_activity;
            return total;
        }
        // Every response of the chain (1xx, redirects) starts with its status line: keep only the last.
        if (line.starts_with("HTTP/")) {
            t.response.headers.clear();
            return total;
        }
        const auto colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos || colon == 0)
            return total;
        t.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                        std::string(trim(line.substr(colon + 1))));
    } catch (const std::exception& e) {
        t.callback_error = Error(exception_text(e));
        return 0;
    }
    return total;
}

// Takes one piece of the body. The headers are reported first, then the cancel flag and the gate
// are checked, and only then is the piece delivered. Returning the full size accepts it; the
// special return values abort or pause the transfer.
extern "C" size_t on_body_data(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    try {
        report_headers(t);
        t.last_activity = std::chrono::steady_clock::now();
        if (!t.answered)
            t.answered = t.last_activity;
        if (t.cancel_requested()) {
            t.cancelled = true;
            return CURL_WRITEFUNC_ERROR;
        }
        // The piece stays with libcurl and comes again once the gate opens.
        if (t.request.gate && t.request.gate->closed()) {
            // Tells the loop to resume this transfer once the gate is open. Nothing has been
            // delivered or stored at this point, so the repeated piece does not arrive twice.
            t.held = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (t.request.on_data) {
            // A false answer from on_data cancels the transfer. With on_data set the response's
            // body is not filled and max_body_bytes does not apply.
            if (!t.request.on_data(std::as_bytes(std::span(data, total)))) {
                t.cancelled = true;
                return CURL_WRITEFUNC_ERROR;
            }
        } else {
            // Compares the piece with the room left. With a limit of 1000 and 900 bytes stored the
            // room is 100, so a piece of 150 is refused and one of 100 fits. The inner min keeps
            // the unsigned subtraction from wrapping below zero.
            if (total >
                t.request.max_body_bytes - std::min(t.request.max_body_bytes, t.response.body.size())) {
                t.callback_error = Error::with_payload(
                    fmt::format("response body larger than the limit of {} bytes", t.request.max_body_bytes),
                    TransferError{TransferErrorKind::Body, CURLE_WRITE_ERROR, Deadline::none, true,
                                  t.response.status});
                return CURL_WRITEFUNC_ERROR;
            }
            t.response.body.append(data, total);
        }
    } catch (const std::exception& e) {
        t.callback_error = Error(exception_text(e));
        return CURL_WRITEFUNC_ERROR;
    }
    return total;
}

// Checks method and header names: at least one character, and none outside letters, digits and the
// listed signs. A space, colon or line break could otherwise change the structure of the request
// head.
bool valid_token(std::string_view s) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !s.empty() && std::ranges::all_of(s, [](unsigned char c) {
        // The parameter is an unsigned char because isalnum is undefined for negative values,
        // which a plain char above 127 may have.
        return std::isalnum(c) != 0 || extra.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool valid_header_value(std::string_view s) {
    // The length 3 is spelled out because a view made from the bare literal would end before the
    // null byte. A line break in a value would start a new header line, and a null byte would cut
    // the text short once it is passed as a C string.
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Chooses the libcurl options for the method and body. Form parts take precedence: when there are
// any, the plain body is not looked at. The method must already be in upper case, since the
// comparisons are exact.
Result<void> set_body(Transfer& t, const std::string& method) {
    CURL* easy = t.easy.get();
    const Request& r = t.request;
    if (!r.form.empty()) {
        t.mime.reset(curl_mime_init(easy));
        if (!t.mime)
            return fail("curl_mime_init failed");
        for (const FormPart& part : r.form) {
            curl_mimepart* p = curl_mime_addpart(t.mime.get());
            if (p == nullptr)
                return fail("curl_mime_addpart failed");
            curl_mime_name(p, part.name.c_str());
            // The length is passed along, so a part may contain null bytes.
            curl_mime_data(p, part.data.data(), part.data.size());
            if (!part.filename.empty())
                curl_mime_filename(p, part.filename.c_str());
            if (!part.content_type.empty())
                curl_mime_type(p, part.content_type.c_str());
        }
        // A MIME body makes libcurl send a POST; for another method only the verb in the request
        // line is replaced.
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, t.mime.get());
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        return {};
    }
    // POST, PUT and PATCH send a body even when it is empty, so the server is told of a length of
    // 0. A DELETE with an empty body sends none.
    const bool sends_body = !r.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !sends_body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (sends_body) {
        // libcurl does not copy these bytes. They belong to the request inside the transfer, which
        // stays in place until the handle is gone. The size is set separately, so the body may
        // contain null bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
    // Setting the post fields turns the request into a POST, so other verbs have to be named
    // explicitly. This includes a GET with a body, which would otherwise go out as a POST.
    if (method != "GET" && method != "HEAD" && method != "POST") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET" && sends_body) {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
    }
    return {};
}

// Checks the request and builds a transfer that is ready to submit, without any network traffic.
// Errors found here go straight back to the caller, before a completion is attached.
Result<std::unique_ptr<Transfer>> prepare(const ClientOptions& options, Request request) {
    if (auto ok = global_init(); !ok)
        return std::unexpected(ok.error());
    std::string method = request.method;
    // Upper case lets set_body compare exactly: "post" becomes "POST". An empty method means GET.
    std::ranges::transform(method, method.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (method.empty())
        method = "GET";
    if (!valid_token(method))
        return fail("invalid HTTP method");
    if (!valid_header_value(request.url))
        return fail("invalid URL");

    // The request moves to its final place before any option is set, so the pointers libcurl
    // receives refer to the transfer's own copy and not to the parameter.
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->easy.reset(curl_easy_init());
    if (!t->easy)
        return fail("curl_easy_init failed");
    CURL* easy = t->easy.get();

    curl_easy_setopt(easy, CURLOPT_URL, t->request.url.c_str());
    // libcurl may support other schemes, such as file or ftp. Both the first URL and the redirects
    // are held to HTTP and HTTPS, so a server cannot send the client to another protocol.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which does not work well in a program
    // with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->error_buffer);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    if (!options.user_agent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // The request's own time-out replaces the client's. libcurl takes 0 as no limit, and a
    // negative value is raised to 0.
    const auto total = t->request.timeout.value_or(options.total_timeout);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(0, total.count())));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, t->request.follow_redirects ? 1L : 0L);
    // An eleventh redirect ends the transfer with CURLE_TOO_MANY_REDIRECTS, which kind_of reports
    // as a Request error.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    apply_proxy(easy, t->request.url);

    // These remember which headers the caller gave. An entry with nothing after the colon, like
    // the "Expect:" added below, tells libcurl to leave its own header out, and that must not be
    // done to a header the caller set.
    bool has_expect = false;
    bool has_content_type = false;
    for (const auto& [name, value] : t->request.headers) {
        // Header values are never echoed into the error: they are often secrets.
        if (!valid_token(name) || !valid_header_value(value))
            return failf("invalid HTTP header `{}`", name);
        has_expect = has_expect || text::ascii_iequals(name, "Expect");
        has_content_type = has_content_type || text::ascii_iequals(name, "Content-Type");
        // "Name;" is libcurl's spelling of a header sent with an empty value.
        if (!slist_append(t->header_list, value.empty() ? name + ";" : name + ": " + value))
            return fail("curl_slist_append failed");
    }
    // Waiting for "100 Continue" only costs a round trip (or a second with servers that never send it).
    if (!has_expect && !slist_append(t->header_list, "Expect:"))
        return fail("curl_slist_append failed");
    // A request without a body says nothing of a body's type: libcurl would call an empty POST a form.
    if (!has_content_type && t->request.body.empty() && t->request.form.empty() &&
        !slist_append(t->header_list, "Content-Type:"))
        return fail("curl_slist_append failed");
    // Set only after the last append, because the first append changes the head from null. libcurl
    // keeps the pointer without copying the list, so header_list must outlive the handle.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list.get());

    if (auto ok = set_body(*t, method); !ok)
        return std::unexpected(ok.error());
    return t;
}

// --- The transfer thread --------------------------------------------------------------------------

class Engine {
  public:
    static Engine& instance() {
        // Never destroyed: detached tasks may still send while static destructors run. The
        // thread is stopped at exit (or by http::shutdown) before libcurl's TLS layer goes away.
        static Engine* engine = [] {
            auto* e = new Engine();
            // Exit handlers run in reverse order of registration. The constructor has already run
            // global_init, so this stop comes before any handler registered during libcurl's
            // set-up.
            std::atexit([] { Engine::instance().stop(); });
            return e;
        }();
        return *engine;
    }

    // Queues a transfer, or fails it at once on the calling thread when the engine is stopped or
    // could not start. The flag is checked under the same lock that stop sets it under, so
    // whatever gets into the queue is still picked up by the loop's last round.
    void submit(std::unique_ptr<Transfer> t) {
        {
            std::lock_guard lock(mutex_);
            if (!stopping_ && multi_) {
                pending_.push_back(std::move(t));
                curl_multi_wakeup(multi_.get());
                return;
            }
        }
        // Called after the lock is released, so a completion may use the engine again without
        // blocking on the mutex.
        t->done(fail("HTTP client stopped"));
    }

    // Makes the transfer thread look at its transfers now (a gate opened).
    void wake() {
        std::lock_guard lock(mutex_);
        if (!stopping_ && multi_)
            curl_multi_wakeup(multi_.get());
    }

    // Only the first call waits for the thread; later ones return at once, even if the first is
    // still waiting.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            stopping_ = true;
            if (multi_)
                curl_multi_wakeup(multi_.get());
        }
        // A thread cannot join itself. When called from an HTTP callback, this only sets the flag,
        // and the loop ends after the callback has returned.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }

    [[nodiscard]] bool on_transfer_thread() const { return std::this_thread::get_id() == thread_id_; }

  private:
    // On failure there is neither a multi handle nor a thread. submit then rejects each transfer,
    // so callers get an error instead of waiting for a loop that does not run.
    Engine() {
        if (!global_init())
            return;
        multi_.reset(curl_multi_init());
        if (!multi_)
            return;
        thread_ = std::thread([this] { run(); });
        thread_id_ = thread_.get_id();
    }

    // Turns the end of a transfer into its result and passes it on. The transfer must already be
    // out of the multi handle, or never have been in it.
    void finish(std::unique_ptr<Transfer> t, CURLcode code) {
        Result<Response> result;
        if (code == CURLE_OK && !t->callback_error && !t->cancelled) {
            try {
                report_headers(*t);  // a body-less answer never reached the data callback
            } catch (const std::exception& e) {
                t->callback_error = Error(exception_text(e));
            }
        }
        // The same test again, because the on_headers call just above may have thrown and turned a
        // good transfer into a failed one.
        if (code == CURLE_OK && !t->callback_error && !t->cancelled) {
            // The URL after any redirects. The pointer belongs to the easy handle, so it is used
            // before the transfer is destroyed.
            char* effective = nullptr;
            curl_easy_getinfo(t->easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
            if (effective != nullptr)
                t->response.effective_url = effective;
            result = std::move(t->response);
        } else {
            result = std::unexpected(transfer_failure(*t, code));
        }
        // Moved out because the next step destroys the transfer and its request's callbacks. When
        // the waiter goes on, nothing is left that could still refer to its data.
        Completion done = std::move(t->done);
        t.reset();  // the handle goes before the waiter resumes
        done(std::move(result));
    }

    // Takes a transfer out of the map and the multi handle before finishing it. libcurl wants an
    // easy handle detached from its multi handle before cleanup. A handle that is not in the map
    // is ignored.
    void remove(CURL* easy, CURLcode code) {
        auto it = active_.find(easy);
        if (it == active_.end())
            return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        curl_multi_remove_handle(multi_.get(), easy);
        finish(std::move(t), code);
    }

    // The transfer thread's loop. Each round takes in new transfers, ends those cancelled or out
    // of time, lets libcurl work, finishes what is done and then sleeps until there is something
    // to do.
    void run() {
        CURLM* multi = multi_.get();
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> incoming;
            bool stopping = false;
            {
                std::lock_guard lock(mutex_);
                // The swap keeps the lock short: completions and libcurl's transfer work run
                // without it, so a callback can submit another request.
                incoming.swap(pending_);
                stopping = stopping_;
            }
            for (auto& t : incoming) {
                if (stopping) {
                    // This transfer was never added to the multi handle, so it goes straight to
                    // finish. The stored error takes precedence over the code, so the waiter reads
                    // this message and not one about an abort.
                    t->callback_error = Error("HTTP client stopped");
                    finish(std::move(t), CURLE_ABORTED_BY_CALLBACK);
                    continue;
                }
                // Read before the transfer moves into the map, where the handle serves as its key.
                CURL* easy = t->easy.get();
                if (const CURLMcode rc = curl_multi_add_handle(multi, easy); rc != CURLM_OK) {
                    Completion done = std::move(t->done);
                    t.reset();
                    done(failf("curl_multi_add_handle: {}", curl_multi_strerror(rc)));
                    continue;
                }
                active_.emplace(easy, std::move(t));
            }
            if (stopping) {
                // Starts from begin() each time because remove erases the entry and would
                // invalidate a kept iterator.
                while (!active_.empty()) {
                    active_.begin()->second->callback_error = Error("HTTP client stopped");
                    remove(active_.begin()->first, CURLE_ABORTED_BY_CALLBACK);
                }
                break;
            }

            // The flag is looked at here as well as in the data callback, so that a transfer that
            // is still connecting or waiting for its answer stops within one poll period.
            // The request's own limits are looked at here too, so a stalled transfer ends
            // within one poll period of its limit.
            std::vector<CURL*> cancelled;
            const auto now = std::chrono::steady_clock::now();
            // The longest sleep while transfers are active. deadline_passed lowers it to the
            // nearest limit.
            std::chrono::milliseconds until_deadline{100};
            for (auto& [easy, t] : active_) {
                if (t->held) {
                    // Time spent held back is not a stall.
                    t->last_activity = now;
                    if (!t->request.gate->closed()) {
                        // Cleared before resuming, because libcurl may deliver the kept piece from
                        // within curl_easy_pause. If the gate has closed again by then, the data
                        // callback sets held anew, and clearing it afterwards would leave the
                        // transfer paused for good.
                        t->held = false;
                        curl_easy_pause(easy, CURLPAUSE_CONT);
                    }
                }
                if (t->cancel_requested()) {
                    t->cancelled = true;
                    cancelled.push_back(easy);
                } else if (const Deadline d = t->deadline_passed(now, until_deadline); d != Deadline::none) {
                    t->expired = d;
                    // Collected here and removed after the loop, since remove erases from the map
                    // being walked.
                    cancelled.push_back(easy);
                }
            }
            for (CURL* easy : cancelled)
                remove(easy, CURLE_ABORTED_BY_CALLBACK);

            int running = 0;
            // The header and body callbacks run inside this call. How many transfers still run is
            // not used; the messages read below tell which ones have ended.
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg != CURLMSG_DONE)
                    continue;
                // Handle and code are copied out first, because the message is no longer valid
                // once remove has detached the handle.
                CURL* easy = msg->easy_handle;
                const CURLcode code = msg->data.result;
                remove(easy, code);
            }

            // Idle: sleep until a submit wakes us. Busy: wake often enough to see cancel flags.
            const int wait_ms = active_.empty()
                                    ? 10000
                                    : static_cast<int>(std::clamp<long long>(until_deadline.count(), 1, 100));
            // Returns early on socket activity or a wakeup. A wakeup sent before the call is not
            // lost: it makes the poll return at once, so a transfer queued since the swap does not
            // wait out the time. With 40 ms to the nearest limit the wait is at most 40 ms.
            curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
        }
        std::lock_guard lock(mutex_);
        // Done under the lock, because submit and wake use the handle from other threads;
        // afterwards they find it null and leave it alone.
        multi_.reset();  // closes the idle connections kept for reuse
    }

    // Guards pending_ and stopping_, and keeps multi_ alive while another thread wakes it.
    std::mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> pending_;
    bool stopping_ = false;
    MultiHandle multi_;
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // the transfer thread's alone
    std::thread thread_;
    std::thread::id thread_id_;
};

}  // namespace

// Only the call that really changes the gate from closed to open wakes the engine. The flag
// changes before the wakeup, so the loop finds the gate open when it looks.
void FlowGate::open() {
    if (closed_.exchange(false))
        Engine::instance().wake();
}

// Ignores the case of the name and returns the first match, so of a repeated header such as
// Set-Cookie only the first value is seen.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (text::ascii_iequals(key, name))
            return value;
    return std::nullopt;
}

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
    if (auto ok = global_init(); !ok)
        return std::unexpected(ok.error());
    // Zero passes: libcurl reads it as no limit for the whole transfer and as its built-in default
    // for connecting.
    if (options.connect_timeout.count() < 0 || options.total_timeout.count() < 0)
        return fail("negative HTTP time-out");
    return std::make_shared<Client>(std::move(options));
}

// Nothing is prepared or sent until the coroutine is awaited. A request that fails its checks
// returns its error without reaching the engine.
asio::awaitable<Result<Response>> Client::send(Request request) {
    auto prepared = prepare(options_, std::move(request));
    if (!prepared)
        co_return std::unexpected(prepared.error());
    auto initiate = [](auto handler, std::unique_ptr<Transfer> t) {
        // Keeps the waiter's execution context busy while the transfer runs on the other thread;
        // without it, the context's run could return for lack of work before the result arrives.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        t->done = [handler = std::move(handler), work = std::move(work)](Result<Response> result) mutable {
            auto executor = work.get_executor();
            // The completion is called on the engine's side. Posting resumes the coroutine on its
            // own executor, so its code does not run on the transfer thread.
            asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
        };
        Engine::instance().submit(std::move(t));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<Response>)>(
        initiate, asio::use_awaitable, std::move(*prepared));
}

Result<Response> Client::send_blocking(Request request) {
    Engine& engine = Engine::instance();
    // The callbacks run on the only thread that can finish a transfer, so waiting there would
    // never end.
    if (engine.on_transfer_thread())
        return fail("send_blocking called from an HTTP callback");
    auto prepared = prepare(options_, std::move(request));
    if (!prepared)
        return std::unexpected(prepared.error());
    // The completion refers to this local promise, which stays alive because the function waits on
    // the future before returning. A stopping engine fails its transfers rather than dropping
    // them, so the wait ends then too.
    std::promise<Result<Response>> promise;
    auto future = promise.get_future();
    (*prepared)->done = [&promise](Result<Response> result) { promise.set_value(std::move(result)); };
    engine.submit(std::move(*prepared));
    return future.get();
}

bool is_loopback_url(std::string_view url) {
    const auto parts = parse_url(url);
    return parts && is_loopback_host(parts->host);
}

// Transfers still queued or running fail with "HTTP client stopped", and so do requests sent
// afterwards.
void shutdown() {
    Engine::instance().stop();
}

}  // namespace vtx::http
