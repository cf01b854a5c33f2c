/*
 * Checks a JSON layer from both ends: text or ready-made values go in, and results, failure texts
 * or written JSON are compared with exact strings. Four plain structs and the field tables
 * specialised for them feed the record tests, where reading takes either text, so that failures
 * carry a line and column, or a parsed value, where they carry none. Most refusals sit in tables
 * of label, input and expected text, and a shared helper turns success into an empty string so
 * that accepted and refused inputs fit in one table. The writing tests build a sample, turn it
 * into a value and then into text, and the round trip feeds both forms back to the readers.
 * Wording and columns are compared literally, so changing a message or a position in the reader
 * breaks these tests.
 */
#include "base/json.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace json = vtx::json;
using json::Value;

// Covers three ways a member can behave when absent: id must be present, n falls back to 0, and
// tag becomes nullopt. The defaulted comparison is what allows whole records to be checked with
// EXPECT_EQ, here and inside Sample.
struct Inner {
    std::string id;
    std::int64_t n = 0;
    std::optional<std::string> tag;
    bool operator==(const Inner&) const = default;
};

// With a single member, this record brings out the singular wording "with 1 element" in the length
// failure, which a record of three members cannot show.
struct One {
    std::string only;
};

// One member of every kind the reader knows.
struct Sample {
    std::string name;
    bool flag = false;
    std::int64_t i64 = 0;
    std::int32_t i32 = 0;
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    // The default is deliberately distinguishable from zero, as is the 0.5 of ratio, so a reader
    // that zeroed missing members would be caught.
    std::uint32_t u32 = 7;
    std::uint64_t u64 = 0;
    double ratio = 0.5;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    // Read from and written as a list of numbers such as [0,255], not as text. Elements outside 0
    // to 255 are refused.
    std::vector<std::uint8_t> bytes;
    std::map<std::string, bool> features;
    // Takes JSON of any shape and holds null until set, which is why an untouched Sample is
    // written with "extra":null.
    Value extra;
    std::optional<Inner> inner;
    std::vector<Inner> items;
    bool operator==(const Sample&) const = default;
};

// A request body: members that are none left out, but for the one sent as null.
struct Body {
    // Declared exactly like sent, so the two differ just in the field table, and any difference in
    // the written body comes from the option given there.
    std::optional<std::string> left;
    std::optional<std::string> sent;
    Value extra;
    std::optional<Inner> inner;
};

}  // namespace

// The specialisations stand outside the unnamed namespace because an explicit specialisation must
// be declared in a namespace that encloses its template. They must also come before the first use
// that would instantiate Record for these types.
template <>
struct vtx::json::Record<Inner> {
    static constexpr std::string_view name = "Inner";
    // Allows the record to be read from an array as well as an object. Elements are matched to
    // fields by their place in the tuple below, so reordering the tuple changes what ["a", 5, "t"]
    // means.
    static constexpr bool positional = true;
    // Neither id nor tag is given a Presence, yet they differ: a missing id is refused, while a
    // missing tag is accepted because its type is optional.
    static constexpr auto fields = std::make_tuple(json::field("id", &Inner::id),
                                                   json::field("n", &Inner::n, json::Presence::Default),
                                                   json::field("tag", &Inner::tag));
};

template <>
struct vtx::json::Record<Body> {
    static constexpr std::string_view name = "Body";
    // WhenNone::Null makes a body carry "sent":null where left would vanish. It makes no
    // difference to json::to_value, which writes every member of Body either way.
    static constexpr auto fields = std::make_tuple(json::field("left", &Body::left),
                                                   json::field("sent", &Body::sent, json::WhenNone::Null),
                                                   json::field("extra", &Body::extra),
                                                   json::field("inner", &Body::inner));
};

template <>
struct vtx::json::Record<One> {
    static constexpr std::string_view name = "One";
    static constexpr bool positional = true;
    static constexpr auto fields = std::make_tuple(json::field("only", &One::only));
};

template <>
struct vtx::json::Record<Sample> {
    using T = Sample;
    static constexpr std::string_view name = "Sample";
    // Marks the members that may be missing from the input and then keep the initialiser from the
    // struct.
    static constexpr auto D = json::Presence::Default;
    // Only name is required: it has neither D nor an optional type, so {} fails with "missing
    // field `name`". The record has no positional flag, and a top-level [] is therefore refused as
    // a sequence. The written members follow the order of this tuple, which the exact layout tests
    // rely on.
    static constexpr auto fields = std::make_tuple(json::field("name", &T::name),
                                                   json::field("flag", &T::flag, D),
                                                   json::field("i64", &T::i64, D),
                                                   json::field("i32", &T::i32, D),
                                                   json::field("u8", &T::u8, D),
                                                   json::field("u16", &T::u16, D),
                                                   json::field("u32", &T::u32, D),
                                                   json::field("u64", &T::u64, D),
                                                   json::field("ratio", &T::ratio, D),
                                                   json::field("note", &T::note),
                                                   json::field("tags", &T::tags, D),
                                                   json::field("bytes", &T::bytes, D),
                                                   json::field("features", &T::features, D),
                                                   json::field("extra", &T::extra, D),
                                                   json::field("inner", &T::inner),
                                                   json::field("items", &T::items, D));
};

namespace {

// The failure text of a result, or "" when it succeeded.
template <class T>
std::string failure(const vtx::Result<T>& r) {
    // The empty string doubles as the mark of success, so a case whose expected error is ""
    // asserts that the input was accepted. Failure texts are compared as rendered, including any
    // position.
    return r ? std::string() : r.error().render();
}

// ---- parse: strictness ---------------------------------------------------------------------------

struct ParseCase {
    const char* label;
    // Held as std::string rather than a literal pointer because the nesting cases are built at run
    // time from repeated brackets.
    std::string text;
    std::string error;  // "" when the text is accepted
};

// Lines and columns count from 1, and columns count bytes. In {"a":1,"a":2} the second key closes
// at byte 10, so the duplicate is reported at column 10. When the text ends too early, the column
// is that of the last byte: 6 for {"a":1, and 0 for empty text.
TEST(JsonParse, StrictnessTable) {
    // Several cases come in pairs that fix a boundary. 128 nested lists pass, while the 129th
    // opening bracket fails at column 129. 1e400 overflows and is refused, but 1e-400 is accepted.
    // "1." ends too early, whereas "[1.]" has a wrong character after the point, at column 4.
    // Malformed UTF-8 is reported at the first byte of the bad sequence, column 2 after the
    // opening quote.
    const std::vector<ParseCase> cases = {
        {"object", R"({"a":1})", ""},
        {"blanks around", " \t\r\n{} \n", ""},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"trailing word", "{} x", "trailing characters at line 1 column 4"},
        {"second value", "{}{}", "trailing characters at line 1 column 3"},
        {"other blank", "{}\f", "trailing characters at line 1 column 3"},
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"duplicate key", R"({"a":1,"a":2})", "duplicate key `a` at line 1 column 10"},
        {"nested duplicate", R"({"o":[{"b":1,"b":2}]})", "duplicate key `b` at line 1 column 16"},
        {"duplicate on line 3", "{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate key `a` at line 3 column 5"},
        {"same key in two objects", R"([{"a":1},{"a":2}])", ""},
        {"trailing comma in list", "[1,2,]", "trailing comma at line 1 column 6"},
        {"trailing comma in object", R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"open object", R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {"open list", "[1", "EOF while parsing a list at line 1 column 2"},
        {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        {"bad word", "{\"a\":\n  tru}", "expected ident at line 2 column 6"},
        {"single quotes", "{'a':1}", "key must be a string at line 1 column 2"},
        {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"bare word", "nope", "expected ident at line 1 column 2"},
        {"invalid UTF-8", "\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"UTF-8 surrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"overlong UTF-8", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        {"byte outside a string", "[\xC3\xA9]", "expected value at line 1 column 2"},
        {"control character", "\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"bad escape", R"("\x")", "invalid escape at line 1 column 3"},
        {"lone high surrogate", R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {"lone low surrogate", R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"surrogate pair", R"("\ud83d\ude00")", ""},
        {"leading zero", "01", "invalid number at line 1 column 2"},
        {"bare point", "1.", "EOF while parsing a value at line 1 column 2"},
        {"point without digits", "[1.]", "invalid number at line 1 column 4"},
        {"bare minus", "-", "EOF while parsing a value at line 1 column 1"},
        {"plus sign", "+1", "expected value at line 1 column 1"},
        {"huge number", "1e400", "number out of range at line 1 column 5"},
        {"tiny number", "1e-400", ""},
        {"too deep", std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
        {"deep enough", std::string(128, '[') + std::string(128, ']'), ""},
    };
    for (const auto& c : cases) {
        // The label identifies the failing row, since the loop gives all rows the same source
        // location.
        EXPECT_EQ(failure(json::parse(c.text)), c.error) << c.label;
    }
}

// Integers stay exact as long as they fit in 64 bits, signed or unsigned, and beyond that become
// floating point instead of failing. 18446744073709551615 is still an integer, while
// 18446744073709551616 is a float, and so is a value one below the signed minimum.
TEST(JsonParse, KeepsIntegersExactAndTextsAsUtf8) {
    auto v = json::parse(R"([9223372036854775807, -9223372036854775808, 18446744073709551615,
                             18446744073709551616, -9223372036854775809, -0, 1.5, 1e-400,
                             "\u00e9\ud83d\ude00\n", "Zé"])");
    // Stops the test here on failure, because the lines below dereference the result and index
    // into it.
    ASSERT_TRUE(v) << v.error().render();
    const Value& a = *v;
    // A non-negative integer is stored as unsigned even when it would fit in a signed type.
    // Reading it as int64_t still gives the exact maximum.
    EXPECT_TRUE(a[0].is_number_unsigned());
    EXPECT_EQ(a[0].get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(a[1].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(a[2].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(a[3].is_number_float());
    EXPECT_TRUE(a[4].is_number_float());
    // -0 written without a point remains an integer, so its sign is lost. Compare the float -0.0,
    // which is described with its sign further down.
    EXPECT_TRUE(a[5].is_number_integer());
    EXPECT_EQ(a[5].get<std::int64_t>(), 0);
    EXPECT_EQ(a[6].get<double>(), 1.5);
    // Underflow is not an error: 1e-400 is too small for a double and becomes 0.0.
    EXPECT_EQ(a[7].get<double>(), 0.0);
    EXPECT_EQ(a[8].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80\n");
    EXPECT_EQ(a[9].get<std::string>(), "Zé");
}

TEST(JsonParse, KeepsMemberOrder) {
    // The keys are not in alphabetical order, so an object type that sorted them would give a, m,
    // z and fail.
    auto v = json::parse(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(v);
    EXPECT_EQ(json::to_compact(*v), R"({"z":1,"a":2,"m":3})");
}

// ---- values that do not fit: the causes the command arguments report -----------------------------

struct FitCase {
    const char* label;
    Value value;
    // Hides the target type behind one signature, which lets rows for std::string, bool and
    // vectors share a table.
    std::function<std::string(const Value&)> read;
    std::string error;
};

template <class T>
std::function<std::string(const Value&)> reader() {
    // Drops the value that was read and keeps just the failure text, so an accepted row proves
    // that reading succeeded, not what it produced.
    return [](const Value& v) { return failure(json::from_value<T>(v)); };
}

// The wording separates two causes. A value of the wrong kind gives "invalid type", and an integer
// outside the target's range gives "invalid value", so for u32 the text "abc" is a wrong type but
// -1 a wrong value. Floats are refused for integers even when whole, as 10.0 shows, whereas the
// integer 3 is accepted for a double. A bad list element is described by itself, with no mention
// of the list or its index.
TEST(JsonFromValue, PlainTypesTable) {
    const std::vector<FitCase> cases = {
        {"text", "abc", reader<std::string>(), ""},
        {"number for text", 5, reader<std::string>(), "invalid type: integer `5`, expected a string"},
        {"null for text", nullptr, reader<std::string>(), "invalid type: null, expected a string"},
        {"text for flag", "true", reader<bool>(), "invalid type: string \"true\", expected a boolean"},
        {"i64 negative", -1, reader<std::int64_t>(), ""},
        {"i64 fraction", 2.5, reader<std::int64_t>(), "invalid type: floating point `2.5`, expected i64"},
        {"i64 too large", 9223372036854775808ULL, reader<std::int64_t>(),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"u16 max", 65535, reader<std::uint16_t>(), ""},
        {"u16 too large", 65536, reader<std::uint16_t>(), "invalid value: integer `65536`, expected u16"},
        {"u32 text", "abc", reader<std::uint32_t>(), "invalid type: string \"abc\", expected u32"},
        {"u32 negative", -1, reader<std::uint32_t>(), "invalid value: integer `-1`, expected u32"},
        {"u32 whole float", 10.0, reader<std::uint32_t>(),
         "invalid type: floating point `10.0`, expected u32"},
        {"u32 list", Value::array(), reader<std::uint32_t>(), "invalid type: sequence, expected u32"},
        {"number any", 3, reader<double>(), ""},
        {"number text", "x", reader<double>(), "invalid type: string \"x\", expected f64"},
        {"i64 list", Value::parse("[1,-2]"), reader<std::vector<std::int64_t>>(), ""},
        {"i64 list of object", Value::object(), reader<std::vector<std::int64_t>>(),
         "invalid type: map, expected a sequence"},
        {"i64 list bad element", Value::parse(R"([1,"a"])"), reader<std::vector<std::int64_t>>(),
         "invalid type: string \"a\", expected i64"},
        {"bytes", Value::parse("[0,255]"), reader<std::vector<std::uint8_t>>(), ""},
        {"bytes 256", Value::parse("[256]"), reader<std::vector<std::uint8_t>>(),
         "invalid value: integer `256`, expected u8"},
        {"bytes -1", Value::parse("[-1]"), reader<std::vector<std::uint8_t>>(),
         "invalid value: integer `-1`, expected u8"},
        {"optional null", nullptr, reader<std::optional<std::int64_t>>(), ""},
        {"optional wrong", "a", reader<std::optional<std::int64_t>>(),
         "invalid type: string \"a\", expected i64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(c.value), c.error) << c.label;
    }
    // The table above shows that [0,255] is accepted; this also checks that both ends of the byte
    // range arrive unchanged.
    EXPECT_EQ(*json::from_value<std::vector<std::uint8_t>>(Value::parse("[0,255]")),
              (std::vector<std::uint8_t>{0, 255}));
}

TEST(JsonFromValue, DescribesValuesLikeTheReader) {
    // Floats keep a point so that they cannot be mistaken for integers: 100.0 does not shrink to
    // 100. Small values stay in plain notation down to 0.00001 and switch to an exponent at 1e-6,
    // and 1e20 has one too. In strings, quotes, backslashes and control characters are escaped,
    // but é is left as it is.
    const std::vector<std::pair<Value, std::string>> cases = {
        {"abc", "string \"abc\""},
        {"a\"b\n\t\\", R"(string "a\"b\n\t\\")"},
        {"\x01", "string \"\\u{1}\""},
        {"Zé", "string \"Zé\""},
        {5, "integer `5`"},
        {-5, "integer `-5`"},
        {1.5, "floating point `1.5`"},
        {100.0, "floating point `100.0`"},
        {-0.0, "floating point `-0.0`"},
        {0.001, "floating point `0.001`"},
        {0.00001, "floating point `0.00001`"},
        {0.000001, "floating point `1e-6`"},
        {1e20, "floating point `1e20`"},
        {18446744073709551616.0, "floating point `1.8446744073709552e19`"},
        {1234567.25, "floating point `1234567.25`"},
        {true, "boolean `true`"},
        {nullptr, "null"},
        {Value::object(), "map"},
        {Value::array(), "sequence"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(json::describe_unexpected(value), text) << value.dump();
    }
}

// ---- records -------------------------------------------------------------------------------------

constexpr const char* kFullSample = R"({
  "name": "Zé",
  "flag": true,
  "i64": -9223372036854775808,
  "i32": -2147483648,
  "u8": 255,
  "u16": 65535,
  "u32": 4294967295,
  "u64": 18446744073709551615,
  "ratio": 3,
  "note": "n",
  "tags": ["a", "b"],
  "bytes": [0, 255],
  "features": {"x": true, "y": false},
  "extra": {"any": [1, "two", null]},
  "inner": {"id": "i", "n": 2, "tag": null},
  "items": [{"id": "a"}, ["b", 3, "t"]],
  "unknown": {"skipped": [1, 2]}
})";

// The input puts the integer members at a limit of their type and also uses the looser forms a
// record accepts: the integer 3 for the double ratio, null for an optional, and an unknown member
// that is skipped.
TEST(JsonRecord, ReadsEveryMemberKind) {
    auto r = json::read<Sample>(kFullSample);
    ASSERT_TRUE(r) << r.error().render();
    Sample expected;
    expected.name = "Zé";
    expected.flag = true;
    expected.i64 = std::numeric_limits<std::int64_t>::min();
    expected.i32 = std::numeric_limits<std::int32_t>::min();
    expected.u8 = 255;
    expected.u16 = 65535;
    expected.u32 = 4294967295U;
    expected.u64 = std::numeric_limits<std::uint64_t>::max();
    expected.ratio = 3.0;
    expected.note = "n";
    expected.tags = {"a", "b"};
    expected.bytes = {0, 255};
    expected.features = {{"x", true}, {"y", false}};
    expected.extra = Value::parse(R"({"any":[1,"two",null]})");
    expected.inner = Inner{"i", 2, std::nullopt};
    // The first item was an object without n and tag, the second an array; both forms may be mixed
    // in one list.
    expected.items = {Inner{"a", 0, std::nullopt}, Inner{"b", 3, "t"}};
    EXPECT_EQ(*r, expected);
}

TEST(JsonRecord, MissingMembersKeepTheirDefaults) {
    // For an optional member, null has the same effect as leaving it out, so note and inner end as
    // nullopt.
    auto r = json::read<Sample>(R"({"name":"x","note":null,"inner":null})");
    ASSERT_TRUE(r) << r.error().render();
    Sample expected;
    expected.name = "x";
    EXPECT_EQ(*r, expected);
    // The comparison above takes its defaults from the same struct, so it would still pass if
    // these were changed to zero. The literals keep the defaults non-zero and the test meaningful.
    EXPECT_EQ(r->u32, 7U);
    EXPECT_EQ(r->ratio, 0.5);
}

// The leniency stops at known members: a second name is refused as a duplicate field. It also
// differs from json::parse, which refuses a repeated key in any object.
TEST(JsonRecord, AcceptsWhatTheRulesAllow) {
    // A repeated unknown member, and a repeated key inside a map or a free value: the later pair wins.
    auto r = json::read<Sample>(
        R"({"name":"a","zz":1,"zz":2,"features":{"k":true,"k":false},"extra":{"q":1,"q":2}})");
    ASSERT_TRUE(r) << r.error().render();
    EXPECT_EQ(r->features, (std::map<std::string, bool>{{"k", false}}));
    EXPECT_EQ(json::to_compact(r->extra), R"({"q":2})");
}

struct RecordCase {
    const char* label;
    std::string text;
    std::string error;
};

// A refused scalar is reported at its last byte: in {"name":null} that is column 12. A repeated
// field is reported at the closing quote of its second key, and a missing one at the brace that
// ends the object. A list where none is allowed is reported one column before its bracket, so []
// at the top level gives column 0. Past the u64 range the number has already become a float, which
// is why that row says "invalid type" where 4294967296 for u32 says "invalid value".
TEST(JsonRecord, RefusalTable) {
    const std::vector<RecordCase> cases = {
        {"missing required", "{}", "missing field `name` at line 1 column 2"},
        {"duplicate field", R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {"null for text", R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {"negative u32", R"({"name":"a","u32":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 20"},
        {"fraction u32", R"({"name":"a","u32":1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 21"},
        {"large u32", R"({"name":"a","u32":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
        {"large i32", R"({"name":"a","i32":2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 28"},
        {"large u8", R"({"name":"a","u8":256})",
         "invalid value: integer `256`, expected u8 at line 1 column 20"},
        {"past u64", R"({"name":"a","u64":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 38"},
        {"null for flag", R"({"name":"a","flag":null})",
         "invalid type: null, expected a boolean at line 1 column 23"},
        {"text for list", R"({"name":"a","tags":"x"})",
         "invalid type: string \"x\", expected a sequence at line 1 column 22"},
        {"null in list", R"({"name":"a","tags":[null]})",
         "invalid type: null, expected a string at line 1 column 24"},
        {"number in map", R"({"name":"a","features":{"k":1}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 29"},
        {"list for map", R"({"name":"a","features":[]})",
         "invalid type: sequence, expected a map at line 1 column 23"},
        {"nested missing", R"({"name":"a","inner":{"n":1}})", "missing field `id` at line 1 column 27"},
        {"nested duplicate", R"({"name":"a","inner":{"id":"x","id":"y"}})",
         "duplicate field `id` at line 1 column 34"},
        {"nested wrong type", R"({"name":"a","inner":"x"})",
         "invalid type: string \"x\", expected struct Inner at line 1 column 23"},
        {"short positional", R"({"name":"a","items":[[]]})",
         "invalid length 0, expected struct Inner with 3 elements at line 1 column 23"},
        {"long positional", R"({"name":"a","items":[["a",1,null,4]]})",
         "trailing characters at line 1 column 34"},
        {"top-level text", R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        {"top-level list", "[]", "invalid type: sequence, expected struct Sample at line 1 column 0"},
        {"trailing data", R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
        {"record fault before trailing data", R"({"name":5} x)",
         "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"syntax", R"({"name":"a",)", "EOF while parsing an object at line 1 column 12"},
        {"byte-order mark", "\xEF\xBB\xBF{\"name\":\"a\"}", "expected value at line 1 column 1"},
        {"on line 3", "{\n  \"name\": \"a\",\n  \"u32\": \"abc\"\n}",
         "invalid type: string \"abc\", expected u32 at line 3 column 14"},
    };
    for (const auto& c : cases) {
        // The first fault met wins: in the row with both a wrong name and trailing text, the
        // record's fault is reported.
        EXPECT_EQ(failure(json::read<Sample>(c.text)), c.error) << c.label;
    }
}

TEST(JsonRecord, FromValueFailsWithoutPosition) {
    EXPECT_EQ(failure(json::from_value<Sample>(Value::parse(R"({"name":"a","u32":-1})"))),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(failure(json::from_value<Sample>(Value::object())), "missing field `name`");
    EXPECT_EQ(failure(json::from_value<Sample>("x")), "invalid type: string \"x\", expected struct Sample");
    auto ok = json::from_value<Sample>(Value::parse(R"({"name":"a","bytes":[1,2]})"));
    ASSERT_TRUE(ok) << ok.error().render();
    EXPECT_EQ(ok->bytes, (std::vector<std::uint8_t>{1, 2}));
}

TEST(JsonRecord, PositionalArrays) {
    auto full = json::read<Inner>(R"(["a", 5, "t"])");
    ASSERT_TRUE(full) << full.error().render();
    EXPECT_EQ(*full, (Inner{"a", 5, "t"}));

    // Members left out at the end take their defaults; required ones may not be left out.
    auto shorter = json::read<Inner>(R"(["a"])");
    ASSERT_TRUE(shorter) << shorter.error().render();
    EXPECT_EQ(*shorter, (Inner{"a", 0, std::nullopt}));

    // The length named is the full number of fields, 3, although one element would have been
    // enough.
    EXPECT_EQ(failure(json::read<Inner>("[]")),
              "invalid length 0, expected struct Inner with 3 elements at line 1 column 2");
    EXPECT_EQ(failure(json::read<One>("[]")),
              "invalid length 0, expected struct One with 1 element at line 1 column 2");
    // The fourth element begins at byte 13. From text, the surplus is met as trailing characters,
    // while from a value the array's size is known and the failure names it, as the next check
    // shows.
    EXPECT_EQ(failure(json::read<Inner>(R"(["a",1,null,4])")), "trailing characters at line 1 column 13");
    EXPECT_EQ(failure(json::from_value<Inner>(Value::parse(R"(["a",1,null,4])"))),
              "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(failure(json::read<Inner>(R"([5])")),
              "invalid type: integer `5`, expected a string at line 1 column 2");
}

// ---- writing -------------------------------------------------------------------------------------

Sample written_sample() {
    // Shared by the layout and round-trip tests. The members not set here keep their defaults and
    // appear in the exact layout as zeros, nulls or empty lists, so a change here needs the same
    // change in that expected text.
    Sample s;
    s.name = "Zé \"q\"";
    s.flag = true;
    s.i64 = -3;
    s.u32 = 4608;
    s.ratio = 0.25;
    s.tags = {"-Xss1M", "b"};
    s.features = {{"beta", true}};
    s.items = {Inner{"x", 1, std::nullopt}};
    return s;
}

TEST(JsonWrite, PrettyLayoutIsExact) {
    // Being a raw string, this makes every space and line break count: two spaces per level, one
    // list element per line, and no line break at the end. Empty lists stay on one line as [], and
    // é is written unescaped.
    const std::string expected = R"({
  "name": "Zé \"q\"",
  "flag": true,
  "i64": -3,
  "i32": 0,
  "u8": 0,
  "u16": 0,
  "u32": 4608,
  "u64": 0,
  "ratio": 0.25,
  "note": null,
  "tags": [
    "-Xss1M",
    "b"
  ],
  "bytes": [],
  "features": {
    "beta": true
  },
  "extra": null,
  "inner": null,
  "items": [
    {
      "id": "x",
      "n": 1,
      "tag": null
    }
  ]
})";
    EXPECT_EQ(json::to_pretty(json::to_value(written_sample())), expected);

    Sample empty;
    // A default record is written whole, with its nulls and defaults included. The adjacent
    // literals join into one string without any break.
    EXPECT_EQ(json::to_compact(json::to_value(empty)),
              R"({"name":"","flag":false,"i64":0,"i32":0,"u8":0,"u16":0,"u32":7,"u64":0,"ratio":0.5,)"
              R"("note":null,"tags":[],"bytes":[],"features":{},"extra":null,"inner":null,"items":[]})");
    EXPECT_EQ(json::to_pretty(Value::object()), "{}");
    EXPECT_EQ(json::to_pretty(Value::array()), "[]");
}

// Only the body's own members that are none are left out; the records inside are written whole.
TEST(JsonWrite, BodiesLeaveOutWhatIsNoneUnlessSentAsNull) {
    // Of four empty members just sent remains. The free value extra is dropped as well, since its
    // default null counts as none.
    EXPECT_EQ(json::to_compact(json::to_body(Body{})), R"({"sent":null})");
    // An empty array is a value and not none, so extra is kept as []. The empty tag is there to
    // show that leaving out does not reach into nested records.
    const Body full{"a", "b", Value::array(), Inner{.id = "x", .n = 1, .tag = std::nullopt}};
    EXPECT_EQ(json::to_compact(json::to_body(full)),
              R"({"left":"a","sent":"b","extra":[],"inner":{"id":"x","n":1,"tag":null}})");
    EXPECT_EQ(json::to_compact(json::to_value(Body{})),
              R"({"left":null,"sent":null,"extra":null,"inner":null})");
}

TEST(JsonWrite, RoundTrip) {
    Sample s = written_sample();
    s.i64 = std::numeric_limits<std::int64_t>::min();
    s.u64 = std::numeric_limits<std::uint64_t>::max();
    // 0.1 has no exact binary form, so the exact comparison below holds only if the writer gives
    // enough digits to recover the same double.
    s.ratio = 0.1;
    // The newline, tab and \x01 have to be written as escapes, because raw control characters
    // inside a string are refused when parsing.
    s.note = "line\nbreak\ttab \x01 😀";
    s.bytes = {0, 127, 255};
    s.extra = Value::parse(R"({"k":[1,2.5,null,{"z":"é"}]})");
    s.inner = Inner{"in", -7, "tag"};
    // This path goes through text and so covers writing, escaping and parsing together.
    auto back = json::read<Sample>(json::to_pretty(json::to_value(s)));
    ASSERT_TRUE(back) << back.error().render();
    EXPECT_EQ(*back, s);
    // The second path skips the text. If just the first fails, the fault lies in writing or
    // reading text and not in the conversion between record and value.
    auto again = json::from_value<Sample>(json::to_value(s));
    ASSERT_TRUE(again) << again.error().render();
    EXPECT_EQ(*again, s);
}

TEST(JsonWrite, TextsThatAreNotUtf8DoNotThrow) {
    // The byte FF cannot occur in UTF-8. It is replaced by EF BF BD, the encoding of U+FFFD, while
    // the valid "a" before it is kept.
    EXPECT_EQ(json::to_compact(Value("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
