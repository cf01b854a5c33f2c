// The own referral and the ranking, read tolerantly: the service wraps its documents in a "data"
// envelope or not, sends the ranking as a list or inside an object, and leaves counts out.
#include "social/referrals.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "central/door.hpp"
#include "central/error.hpp"

namespace vtx::social {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kMeUnreadable = "JSON de indicações inválido: {}";
constexpr std::string_view kTopUnreadable = "JSON do ranking de indicações inválido: {}";

struct ReferralPlayer {
    std::string uuid;
    std::string username;
};

struct ReferralRecord {
    std::string status;  // written as "pending", "validated" or "unknown"
    ReferralPlayer referrer;
    std::optional<std::string> created_at;
    std::optional<std::string> validated_at;
};

struct ReferralMeAnswer {
    std::optional<ReferralRecord> referral;
    std::uint64_t validated_referral_count = 0;
    std::uint64_t pending_referral_count = 0;
};

struct ReferralTopEntry {
    std::uint64_t rank = 0;
    ReferralPlayer player;
    std::uint64_t validated_referral_count = 0;
};

struct ReferralTopAnswer {
    std::vector<ReferralTopEntry> entries;
};

// A document whose record is its "data" member.
template <class T>
struct ReferralEnvelope {
    T data;
};

}  // namespace
}  // namespace vtx::social

using vtx::json::Presence;

template <>
struct vtx::json::Record<vtx::social::ReferralPlayer> {
    using T = vtx::social::ReferralPlayer;
    static constexpr std::string_view name = "ReferralPlayer";
    static constexpr auto fields = std::make_tuple(json::field("uuid", &T::uuid, Presence::Default),
                                                   json::field("username", &T::username, Presence::Default));
};
template <>
struct vtx::json::Record<vtx::social::ReferralRecord> {
    using T = vtx::social::ReferralRecord;
    static constexpr std::string_view name = "ReferralRecord";
    static constexpr auto fields = std::make_tuple(json::field("status", &T::status),
                                                   json::field("referrer", &T::referrer, Presence::Default),
                                                   json::field("created_at", &T::created_at),
                                                   json::field("validated_at", &T::validated_at));
};
// A count left out or sent as null is 0.
template <>
struct vtx::json::Record<vtx::social::ReferralMeAnswer> {
    using T = vtx::social::ReferralMeAnswer;
    static constexpr std::string_view name = "ReferralMeAnswer";
    static constexpr auto fields = std::make_tuple(
        json::field("referral", &T::referral),
        json::field("validated_referral_count", &T::validated_referral_count, Presence::DefaultOrNull),
        json::field("pending_referral_count", &T::pending_referral_count, Presence::DefaultOrNull));
};
template <>
struct vtx::json::Record<vtx::social::ReferralTopEntry> {
    using T = vtx::social::ReferralTopEntry;
    static constexpr std::string_view name = "ReferralTopEntry";
    static constexpr auto fields = std::make_tuple(
        json::field("rank", &T::rank, Presence::Default),
        json::field("player", &T::player, Presence::Default),
        json::field("validated_referral_count", &T::validated_referral_count, Presence::Default));
};
template <>
struct vtx::json::Record<vtx::social::ReferralTopAnswer> {
    using T = vtx::social::ReferralTopAnswer;
    static constexpr std::string_view name = "ReferralTopAnswer";
    static constexpr auto fields =
        std::make_tuple(json::field("entries", &T::entries, Presence::DefaultOrNull));
};
template <class U>
struct vtx::json::Record<vtx::social::ReferralEnvelope<U>> {
    using T = vtx::social::ReferralEnvelope<U>;
    static constexpr std::string_view name = "ReferralEnvelope";
    static constexpr auto fields = std::make_tuple(json::field("data", &T::data));
};

namespace vtx::social {
namespace {

// The document as parsed, where of a key given twice the later value is kept, and its text.
struct ReferralDocument {
    json::Value value;
    std::string text;
};

bool enveloped(const json::Value& document) {
    return document.is_object() && document.contains("data");
}

// The document itself, or what its "data" member holds.
const json::Value& unwrapped(const json::Value& document) {
    return enveloped(document) ? document.at("data") : document;
}

// The record `T` that `unwrapped` finds, read from the document's text and not from its parsed
// value: a member the record lists given twice is refused, while any other key repeated, which the
// record does not read, is left alone.
template <class T>
Result<T> read_record(const json::Value& document, std::string_view text) {
    if (!enveloped(document))
        return json::read<T>(text);
    auto envelope = json::read<ReferralEnvelope<T>>(text);
    if (!envelope)
        return fail(std::move(envelope.error()));
    return std::move(envelope->data);
}

Error unreadable(std::string_view words, const Error& cause) {
    return central::message_error(fmt::format(fmt::runtime(words), cause.render()));
}

Error unreadable(std::string_view words, const json::Value& value) {
    return central::message_error(
        fmt::format(fmt::runtime(words), fmt::format("invalid type: {}", json::describe_unexpected(value))));
}

std::string status_name(std::string_view status) {
    if (status == "pending" || status == "validated")
        return std::string(status);
    return "unknown";
}

// An authenticated GET read as JSON, kept with its text for the records to be read from.
asio::awaitable<Result<ReferralDocument>> referrals_get_json(std::string path) {
    central::CentralRequest request{.path = std::move(path)};
    auto sent = co_await central::send(std::move(request));
    if (!sent)
        co_return fail(std::move(sent.error()));
    auto value = central::parse_central_json(*sent);
    if (!value)
        co_return fail(std::move(value.error()));
    co_return ReferralDocument{.value = std::move(*value), .text = std::move(sent->body)};
}

Result<json::Value> referral_me_answer(const json::Value& document, std::string_view text) {
    const json::Value& value = unwrapped(document);
    if (value.is_null())
        return json::to_value(ReferralMeAnswer{});
    if (!value.is_object())
        return fail(unreadable(kMeUnreadable, value));
    auto answer = read_record<ReferralMeAnswer>(document, text);
    if (!answer)
        return fail(unreadable(kMeUnreadable, answer.error()));
    if (answer->referral)
        answer->referral->status = status_name(answer->referral->status);
    return json::to_value(*answer);
}

Result<json::Value> referral_top_answer(const json::Value& document, std::string_view text) {
    const json::Value& value = unwrapped(document);
    ReferralTopAnswer answer;
    if (value.is_array()) {
        auto entries = read_record<std::vector<ReferralTopEntry>>(document, text);
        if (!entries)
            return fail(unreadable(kTopUnreadable, entries.error()));
        answer.entries = std::move(*entries);
    } else if (value.is_object()) {
        auto read = read_record<ReferralTopAnswer>(document, text);
        if (!read)
            return fail(unreadable(kTopUnreadable, read.error()));
        answer = std::move(*read);
    } else if (!value.is_null()) {
        return fail(unreadable(kTopUnreadable, value));
    }
    return json::to_value(answer);
}

}  // namespace

// A parsed value has no key twice, so its own compact text reads the same way.
Result<json::Value> parse_referral_me(const json::Value& document) {
    return referral_me_answer(document, json::to_compact(document));
}

Result<json::Value> parse_referral_top(const json::Value& document) {
    return referral_top_answer(document, json::to_compact(document));
}

asio::awaitable<Result<json::Value>> referrals_get_me() {
    auto document = co_await referrals_get_json("/api/referrals/me");
    if (!document)
        co_return fail(std::move(document.error()));
    co_return referral_me_answer(document->value, document->text);
}

asio::awaitable<Result<json::Value>> referrals_get_top() {
    auto document = co_await referrals_get_json("/api/referrals/top");
    if (!document)
        co_return fail(std::move(document.error()));
    co_return referral_top_answer(document->value, document->text);
}

}  // namespace vtx::social
