// JSON values, their two written layouts, and strict typed records.
//
// A record is a plain struct described once by a `Record<T>` specialisation; that description drives
// both reading and writing. Reading is strict: valid UTF-8 only, nothing but blanks around the value,
// a field given twice is refused, integers must be whole and in range, null only where the member is
// optional. Failures read like "missing field `nick` at line 3 column 1" or
// "invalid type: string \"abc\", expected u32".
//
// Numbers in text: integers are kept exact as signed or unsigned 64-bit values; an integer outside
// both ranges, and any number with a fraction or an exponent, becomes a double ("1e400" is refused as
// "number out of range"). Such a double is then refused by every integer member.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json_detail.hpp"

namespace vtx::json {

using Value = nlohmann::ordered_json;

// Strict parse of a whole text into a value. Besides the record rules above, a key repeated in any
// object is refused ("duplicate key `x`"): the one rule on repeated keys, for records and values
// alike, since every JSON text the program reads comes through here. Never use Value::parse, which
// keeps the last of two equal keys, throws, and, for ordered values, slows down quadratically with
// the number of members of one object.
[[nodiscard]] Result<Value> parse(std::string_view text);

// Two spaces per level as nlohmann's dump(2), UTF-8 kept as is, no final line break. Bytes in a text
// that are not UTF-8 are written as U+FFFD, since JSON cannot carry them.
[[nodiscard]] std::string to_pretty(const Value& v);
[[nodiscard]] std::string to_compact(const Value& v);

// How a value is named when it does not fit: `string "abc"`, `integer `5``, `floating point `1.5``,
// `boolean `true``, `null`, `map`, `sequence`.
[[nodiscard]] std::string describe_unexpected(const Value& v);

// ---- record descriptions ---------------------------------------------------------------------------

// Default: a missing member keeps the value the struct initialises it with.
// DefaultNotNull: as Default, and a null is refused even in an optional member, as in a plain one:
// for an optional whose none stands for a default that is filled in when the record is written.
// DefaultOrNull: as Default, and a null keeps that value too: for a member the other side may send
// as null that is written with its default.
enum class Presence { Required, Default, DefaultNotNull, DefaultOrNull };

template <class T>
struct Record;  // specialised per record: `name`, `fields`, and optionally `positional`

// A positional record may also set `positional_members`: only its first so many fields make up the
// array form, and the fields after them are read by name only (members a document's object form
// carries beyond its published array layout). They must be members that may be left out.

// How `to_body` writes a member that is none (an empty optional, or a null value): left out of the
// body, or sent as null.
enum class WhenNone { LeftOut, Null };

template <class T, class M>
struct Field {
    std::string_view name;
    M T::*member;
    Presence presence;
    WhenNone when_none = WhenNone::LeftOut;
    std::string_view written_name = {};  // empty: written under `name`

    // The same field written under another name: for a record read in one side's spelling and
    // sent on in the other's.
    [[nodiscard]] constexpr Field written_as(std::string_view written) const {
        Field renamed = *this;
        renamed.written_name = written;
        return renamed;
    }
    [[nodiscard]] constexpr std::string_view name_written() const {
        return written_name.empty() ? name : written_name;
    }
};

template <class T, class M>
constexpr auto field(std::string_view name, M T::*member, Presence p = Presence::Required) {
    return Field<T, M>{name, member, p};
}

template <class T, class M>
constexpr auto field(std::string_view name, M T::*member, WhenNone when_none) {
    return Field<T, M>{name, member, Presence::Required, when_none};
}

template <class T>
concept Described = requires {
    { Record<T>::name } -> std::convertible_to<std::string_view>;
    Record<T>::fields;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};

template <class T>
concept Integer =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
    !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

template <Described T>
constexpr bool is_positional() {
    if constexpr (requires { Record<T>::positional; }) {
        return static_cast<bool>(Record<T>::positional);
    } else {
        return false;
    }
}

template <Described T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <Described T>
constexpr std::size_t positional_count() {
    if constexpr (requires { Record<T>::positional_members; }) {
        static_assert(Record<T>::positional_members <= field_count<T>());
        return Record<T>::positional_members;
    } else {
        return field_count<T>();
    }
}

// Calls f(index constant, field) for each field in order while f answers true.
template <Described T, class F>
constexpr bool each_field(F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (f(std::integral_constant<std::size_t, I>{}, std::get<I>(Record<T>::fields)) && ...);
    }
    (std::make_index_sequence<field_count<T>()>{});
}

// Two fields under one name would make reading ambiguous and writing repeat a key.
template <Described T>
constexpr bool field_names_unique() {
    std::array<std::string_view, field_count<T>()> read{};
    std::array<std::string_view, field_count<T>()> written{};
    std::size_t k = 0;
    each_field<T>([&](auto, const auto& f) {
        read[k] = f.name;
        written[k++] = f.name_written();
        return true;
    });
    for (std::size_t i = 0; i < read.size(); ++i) {
        for (std::size_t j = i + 1; j < read.size(); ++j) {
            if (read[i] == read[j] || written[i] == written[j])
                return false;
        }
    }
    return true;
}

template <Integer T>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1:
            return s ? "i8" : "u8";
        case 2:
            return s ? "i16" : "u16";
        case 4:
            return s ? "i32" : "u32";
        default:
            return s ? "i64" : "u64";
    }
}

template <Integer T>
bool read_node(const Node& node, T& out, Context& ctx) {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    constexpr auto min = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (!read_integer(node, min, max, integer_name<T>(), s, u, ctx))
        return false;
    if constexpr (std::is_signed_v<T>) {
        out = static_cast<T>(s);
    } else {
        out = static_cast<T>(u);
    }
    return true;
}

template <class U>
bool read_node(const Node& node, std::optional<U>& out, Context& ctx);
template <class U>
bool read_node(const Node& node, std::vector<U>& out, Context& ctx);
template <class U>
bool read_node(const Node& node, std::map<std::string, U>& out, Context& ctx);
template <Described T>
bool read_node(const Node& node, T& out, Context& ctx);

template <class U>
bool read_node(const Node& node, std::optional<U>& out, Context& ctx) {
    if (node.kind == Node::Kind::Null) {
        out.reset();
        return true;
    }
    U value{};
    if (!read_node(node, value, ctx))
        return false;
    out = std::move(value);
    return true;
}

template <class U>
bool read_node(const Node& node, std::vector<U>& out, Context& ctx) {
    if (node.kind != Node::Kind::Array)
        return ctx.invalid_type(node, "a sequence");
    std::vector<U> result;
    result.reserve(node.children.size());
    for (const Node& element : node.children) {
        U value{};
        if (!read_node(element, value, ctx))
            return false;
        result.push_back(std::move(value));
    }
    out = std::move(result);
    return true;
}

template <class U>
bool read_node(const Node& node, std::map<std::string, U>& out, Context& ctx) {
    if (node.kind != Node::Kind::Object)
        return ctx.invalid_type(node, "a map");
    std::map<std::string, U> result;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        U value{};
        if (!read_node(node.children[i], value, ctx))
            return false;
        result.insert_or_assign(node.keys[i].name, std::move(value));  // a repeated key: the later wins
    }
    out = std::move(result);
    return true;
}

template <Described T>
std::string record_expectation() {
    return fmt::format("struct {}", std::string_view(Record<T>::name));
}

// A member that is not given: optional members become none, defaulted ones keep their initialiser.
template <class M>
bool may_be_left_out(Presence presence) {
    return presence != Presence::Required || is_optional<M>::value;
}

// A member that is given. Where the presence refuses null, a null reaches the reader of the value
// inside the optional, which refuses it in its own words.
template <class M>
bool read_member(const Node& node, M& member, Presence presence, Context& ctx) {
    if (presence == Presence::DefaultOrNull && node.kind == Node::Kind::Null)
        return true;
    if constexpr (is_optional<M>::value) {
        if (presence == Presence::DefaultNotNull && node.kind == Node::Kind::Null) {
            typename M::value_type refused{};
            return read_node(node, refused, ctx);
        }
    }
    return read_node(node, member, ctx);
}

template <class M>
void leave_out(M& member, Presence presence) {
    if constexpr (is_optional<M>::value) {
        if (presence == Presence::Required)
            member.reset();
    }
}

template <Described T>
bool read_node(const Node& node, T& out, Context& ctx) {
    static_assert(field_names_unique<T>(), "a record names two fields alike");
    constexpr std::size_t count = field_count<T>();
    if (node.kind == Node::Kind::Object) {
        std::array<bool, count> seen{};
        for (std::size_t m = 0; m < node.children.size(); ++m) {
            const Node::Key& key = node.keys[m];
            bool ok = true;
            each_field<T>([&](auto index, const auto& f) {
                if (f.name != key.name)
                    return true;
                if (seen[index]) {
                    ok = ctx.fail(fmt::format("duplicate field `{}`", f.name), key.after);
                } else {
                    seen[index] = true;
                    ok = read_member(node.children[m], out.*(f.member), f.presence, ctx);
                }
                return false;
            });
            if (!ok)
                return false;
        }
        return each_field<T>([&](auto index, const auto& f) {
            using M = std::remove_cvref_t<decltype(out.*(f.member))>;
            if (seen[index])
                return true;
            if (!may_be_left_out<M>(f.presence))
                return ctx.fail(fmt::format("missing field `{}`", f.name), node.end);
            leave_out(out.*(f.member), f.presence);
            return true;
        });
    }
    if constexpr (is_positional<T>()) {
        constexpr std::size_t members = positional_count<T>();
        if (node.kind == Node::Kind::Array) {
            const std::size_t given = node.children.size();
            const bool ok = each_field<T>([&](auto index, const auto& f) {
                using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                if (index < members && index < given)
                    return read_member(node.children[index], out.*(f.member), f.presence, ctx);
                if (!may_be_left_out<M>(f.presence)) {
                    // The length named is the array's, as long as the reader got before it ran out.
                    return ctx.fail(
                        fmt::format("invalid length {}, expected {} with {} element{}", given,
                                    record_expectation<T>(), members, members == 1 ? "" : "s"),
                        node.end);
                }
                leave_out(out.*(f.member), f.presence);
                return true;
            });
            if (!ok)
                return false;
            if (given > members)
                return ctx.too_many_elements(node, members);
            return true;
        }
    }
    return ctx.invalid_type(node, record_expectation<T>());
}

// ---- writing ---------------------------------------------------------------------------------------

// Adds a member whose key the caller knows to be new: ordered_json's own insertion looks through every
// member first, which makes writing a large map quadratic.
inline void append_member(Value& object, std::string key, Value v) {
    static_cast<Value::object_t::Container&>(object.get_ref<Value::object_t&>())
        .emplace_back(std::move(key), std::move(v));
}

inline Value write_value(const std::string& v) {
    return Value(v);
}
inline Value write_value(bool v) {
    return Value(v);
}
inline Value write_value(double v) {
    return Value(v);
}
inline Value write_value(float v) {
    return Value(static_cast<double>(v));
}
inline Value write_value(const Value& v) {
    return v;
}

template <Integer T>
Value write_value(T v) {
    if constexpr (std::is_signed_v<T>) {
        return Value(static_cast<std::int64_t>(v));
    } else {
        return Value(static_cast<std::uint64_t>(v));
    }
}

template <class U>
Value write_value(const std::optional<U>& v);
template <class U>
Value write_value(const std::vector<U>& v);
template <class U>
Value write_value(const std::map<std::string, U>& v);
template <Described T>
Value write_value(const T& v);

template <class U>
Value write_value(const std::optional<U>& v) {
    return v ? write_value(*v) : Value(nullptr);
}

template <class U>
Value write_value(const std::vector<U>& v) {
    Value out = Value::array();
    for (const auto& element : v)
        out.push_back(write_value(static_cast<const U&>(element)));
    return out;
}

template <class U>
Value write_value(const std::map<std::string, U>& v) {
    Value out = Value::object();
    for (const auto& [key, element] : v)
        append_member(out, key, write_value(element));
    return out;
}

template <Described T>
Value write_value(const T& v) {
    static_assert(field_names_unique<T>(), "a record names two fields alike");
    Value out = Value::object();
    each_field<T>([&](auto, const auto& f) {
        append_member(out, std::string(f.name_written()), write_value(v.*(f.member)));
        return true;
    });
    return out;
}

template <Described T>
Value write_body(const T& v) {
    static_assert(field_names_unique<T>(), "a record names two fields alike");
    Value out = Value::object();
    each_field<T>([&](auto, const auto& f) {
        Value member = write_value(v.*(f.member));
        if (!member.is_null() || f.when_none == WhenNone::Null)
            append_member(out, std::string(f.name_written()), std::move(member));
        return true;
    });
    return out;
}

template <class T>
Result<T> read_tree(const Node& root, Context& ctx) {
    if constexpr (std::same_as<T, Value>) {
        return to_json(root);
    } else {
        T value{};
        if (!read_node(root, value, ctx))
            return fail(ctx.error());
        return value;
    }
}

}  // namespace detail

// ---- reading and writing records ---------------------------------------------------------------------

// Strict parse and read; failures name the line and column where the reading stopped. A fault in
// the syntax is found before any record rule is applied; text after the value is reported only when
// the value itself reads well. A repeated key is refused for a record's fields only: inside a map or
// a free-form `Value` member (and for `read<Value>`) the later pair wins.
template <class T>
[[nodiscard]] Result<T> read(std::string_view text) {
    std::size_t trailing = 0;
    bool has_trailing = false;
    auto tree = detail::parse_tree(text, trailing, has_trailing);
    if (!tree)
        return fail(std::move(tree.error()));
    detail::Context ctx(text);
    auto value = detail::read_tree<T>(*tree, ctx);
    if (value && has_trailing) {
        ctx.fail("trailing characters", trailing);
        return fail(ctx.error());
    }
    return value;
}

// Reads a value already parsed; failures carry no position.
template <class T>
[[nodiscard]] Result<T> from_value(const Value& v) {
    if constexpr (std::same_as<T, Value>) {
        return v;
    } else {
        detail::Context ctx;
        return detail::read_tree<T>(detail::from_json(v), ctx);
    }
}

// Every member present, in declaration order; none written as null.
template <class T>
[[nodiscard]] Value to_value(const T& v) {
    return detail::write_value(v);
}

// A record as a request body: as to_value, but a member that is none is left out unless its field
// sends it as null (WhenNone::Null). Members of the records inside are written as to_value writes
// them.
template <Described T>
[[nodiscard]] Value to_body(const T& v) {
    return detail::write_body(v);
}

}  // namespace vtx::json
