// Inner workings of the record reader: the positioned document tree that text is parsed into, and
// the reading context that collects the first failure with the place where it happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace vtx::json::detail {

// One JSON value with its place in the text. Unlike a nlohmann value it keeps every member of an
// object, repeated keys included, so that the record reader can refuse a repeated field while a map
// or a free-form value keeps the later pair.
struct Node {
    enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

    struct Key {
        std::string name;
        std::size_t after = 0;  // offset just past the key and the blanks after it
    };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;     // Int: always negative when parsed from text
    std::uint64_t unsigned_ = 0;  // UInt
    double floating = 0.0;        // Float
    std::string text;             // String
    std::vector<Node> children;   // Array elements, or Object member values
    std::vector<Key> keys;        // Object member keys, parallel to children
    std::size_t begin = 0;        // offset of the value's first character
    std::size_t end = 0;          // offset just past its last character

    [[nodiscard]] bool is_container() const noexcept { return kind == Kind::Array || kind == Kind::Object; }
};

// Collects the first failure while a value is read. Offsets are byte offsets into the text the tree
// came from; a tree built from a nlohmann value has no text and its failures carry no position.
class Context {
  public:
    Context() = default;
    explicit Context(std::string_view text) : text_(text), positioned_(true) {}

    // Always answers false, so that readers can `return ctx.fail(...)`.
    bool fail(std::string message, std::size_t offset);
    // "invalid type: {found}, expected {expected}", placed where the reader stops on `found`.
    bool invalid_type(const Node& found, std::string_view expected);
    // "invalid value: {found}, expected {expected}".
    bool invalid_value(const Node& found, std::string_view expected);
    // A positional record with more elements than members.
    bool too_many_elements(const Node& array, std::size_t members);

    [[nodiscard]] Error error() const;

  private:
    std::string_view text_;
    bool positioned_ = false;
    std::string message_;
    std::size_t offset_ = 0;
};

// Parses text into a tree: the same strictness as `parse`, except that repeated keys are kept.
// Text after the value does not stop the parse: `trailing` receives the offset of the failure (the
// record reader reports its own faults first, as the value is read before the rest of the text).
Result<Node> parse_tree(std::string_view text, std::size_t& trailing, bool& has_trailing);

// Conversions between the tree and nlohmann values. A repeated key keeps the later value.
[[nodiscard]] nlohmann::ordered_json to_json(const Node& node);
[[nodiscard]] Node from_json(const nlohmann::ordered_json& value);

// How a value is named in "invalid type" texts: `string "abc"`, `integer `5``, `map`, ...
[[nodiscard]] std::string describe(const Node& node);

// Readers of the plain types; the containers and records are templates in json.hpp.
bool read_node(const Node& node, std::string& out, Context& ctx);
bool read_node(const Node& node, bool& out, Context& ctx);
bool read_node(const Node& node, double& out, Context& ctx);
bool read_node(const Node& node, float& out, Context& ctx);
bool read_node(const Node& node, nlohmann::ordered_json& out, Context& ctx);
// Integers of any width: `min`/`max` bound the accepted range and `expected` names the type ("u32").
bool read_integer(const Node& node,
                  std::int64_t min,
                  std::uint64_t max,
                  std::string_view expected,
                  std::int64_t& signed_out,
                  std::uint64_t& unsigned_out,
                  Context& ctx);

}  // namespace vtx::json::detail
