// Reading the central service's answers, and the small pieces the requests share.
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/http_status.hpp"
#include "base/text.hpp"
#include "central/door.hpp"

namespace vtx::central {
namespace {

// A 405 reads as this text when the body's `detail` is a text or nothing usable is found; a `msg`
// in a `detail` list or a `message` still goes before it.
constexpr std::string_view kUnavailableResource = "Recurso indisponivel no servidor. Atualize a Central.";
constexpr std::string_view kServerFailure = "Erro no servidor. Tente novamente.";

}  // namespace

namespace detail {

// `words` is held by reference across the suspension, so the caller must keep it alive until the
// awaitable finishes; send_reading does so by holding it in its own coroutine frame.
boost::asio::awaitable<Result<Answered>> send_answered(CentralRequest request, const AnswerWords& words) {
    auto sent = co_await send(std::move(request));
    if (!sent) {
        const CentralError* found = find_central_error(sent.error());
        // 0 stands for "no status came": any failure but a ResponseRead one gets it and is passed
        // on unchanged below.
        const int status =
            found != nullptr && found->kind == CentralErrorKind::ResponseRead ? found->status : 0;
        const bool after_success = status >= 200 && status <= 299;
        // A 200 whose body broke off becomes an answer with an empty body plus the failure. For
        // `void`, send_reading ignores that failure and succeeds; for other types it turns it into
        // an unreadable answer.
        if (status != 0 && after_success && words.broken_off != BrokenOff::Failure)
            co_return Answered{.response = {.status = status}, .broken_off = std::move(sent.error())};
        // With a broken-off 502, Failure and AfterSuccess end here with the transfer error; only
        // AfterAnyStatus goes on to the refusal below.
        if (status == 0 || after_success || words.broken_off != BrokenOff::AfterAnyStatus)
            co_return fail(std::move(sent.error()));
        // Refused as if the body had been empty.
        sent = http::Response{.status = status};
    }
    if (!sent->success()) {
        if (words.refused)
            co_return fail(words.refused(*sent));
        co_return fail(message_error(central_response_error(*sent)));
    }
    co_return Answered{.response = std::move(*sent), .broken_off = std::nullopt};
}

}  // namespace detail

Error unreadable_answer(const AnswerWords& words, const Error& account) {
    // The account is either the reader's error or the transfer failure kept in `broken_off`; the
    // kind attached is Json in both cases.
    const Error source = words.short_account ? Error(std::string(kUndecodableBody)) : account;
    return source.context(words.unreadable, CentralError{CentralErrorKind::Json});
}

Result<json::Value> parse_central_json(const http::Response& response) {
    if (!response.success())
        return fail(message_error(central_response_error(response)));
    auto value = json::read<json::Value>(response.body);
    if (!value)
        return fail(json_error(std::move(value.error())));
    return std::move(*value);
}

std::string central_response_error(const http::Response& response) {
    return central_error_text(static_cast<std::uint16_t>(response.status), response.body);
}

std::string central_error_text(std::uint16_t status, std::string_view body) {
    const bool unavailable = status == 405;
    auto fallback = [&] {
        return unavailable ? std::string(kUnavailableResource)
                           : fmt::format("HTTP {}: {}", http::status_text(status), body);
    };
    // A repeated key keeps the later value, as the service's own JSON reader would.
    auto parsed = json::read<json::Value>(body);
    // A body that is no JSON object, such as an HTML page or an empty one, is quoted raw after its
    // status, unless the status is 405.
    if (!parsed || !parsed->is_object())
        return fallback();
    const json::Value& object = *parsed;

    // A `detail` of another shape (a number, an empty list, a first element without a text `msg`)
    // does not end the search: `message` is tried next.
    if (auto detail = object.find("detail"); detail != object.end()) {
        if (detail->is_string()) {
            if (unavailable)
                return std::string(kUnavailableResource);
            const auto& text = detail->get_ref<const std::string&>();
            // Only this exact text is replaced; a 503 with any other `detail` text shows that
            // text.
            if (status >= 500 && status <= 599 && text == "Internal Server Error")
                return std::string(kServerFailure);
            return text;
        }
        if (detail->is_array() && !detail->empty()) {
            const json::Value& first = detail->front();
            if (first.is_object()) {
                if (auto msg = first.find("msg"); msg != first.end() && msg->is_string())
                    return msg->get<std::string>();
            }
        }
    }
    if (auto message = object.find("message"); message != object.end() && message->is_string())
        return message->get<std::string>();
    return fallback();
}

std::string http_failure_text(const http::Response& response) {
    return fmt::format("HTTP {}: {}", http::status_text(response.status), response.body);
}

// A member holding an empty text still gives a value, so callers can tell it from a missing one.
std::optional<std::string> json_text_member(std::string_view body, std::string_view name) {
    auto parsed = json::read<json::Value>(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto it = parsed->find(std::string(name));
    if (it == parsed->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool is_web_url(std::string_view url) noexcept {
    for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
        if (text::ascii_istarts_with(url, scheme))
            return url.size() > scheme.size();
    }
    return false;
}

std::int64_t unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::string> trimmed_referrer(const std::optional<std::string>& nickname) {
    if (!nickname)
        return std::nullopt;
    // This is a view into the caller's string, hence the copy on return.
    const std::string_view trimmed = text::trim_unicode(*nickname);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

}  // namespace vtx::central
