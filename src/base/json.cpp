/*
 * Reads JSON text and turns it into library values or positioned nodes, with errors that carry a
 * line and column. One recursive parser does the reading and reports each scalar, key, opening and
 * closing to a builder given as a template argument. The three builders make a tree of nodes, a
 * finished value, or a stream of separate members for a reader. Parser and builder keep separate
 * state: a syntax fault stops the parser, while a refusal by a member reader is remembered by its
 * builder and reported once the whole text has proved well formed. The record-reading functions at
 * the end work on nodes, whether these came from text or were converted from a value.
 */
#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/json_stream.hpp"
#include "base/text.hpp"

namespace vtx::json {

namespace {

using detail::Node;

// Deeper documents are refused rather than risking the stack of the recursive readers.
constexpr int kMaxDepth = 128;

// Line and column after `offset` bytes: the column is the number of bytes read on the current line,
// so it points at the last character consumed.
std::pair<std::size_t, std::size_t> position_of(std::string_view text, std::size_t offset) {
    // Clamping lets callers pass one past the last byte, as the "rest + 1" offsets can be, without
    // reading outside the text.
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t newline = before.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    const auto lines =
        static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    return {lines + 1, offset - line_start};
}

// Expects an offset that counts bytes up to and including the faulty one, not the index of that
// byte. Finding the place scans the text from its start, so this is for the failure path and not
// for work done per value.
std::string positioned(std::string_view message, std::string_view text, std::size_t offset) {
    const auto [line, column] = position_of(text, offset);
    return fmt::format("{} at line {} column {}", message, line, column);
}

// Exposes the vector underneath the insertion-ordered object so that members can be appended
// directly. An append made this way does not look for an equal key, so the caller must already
// know that the key is new. The value must be an object, since get_ref throws for another type.
Value::object_t::Container& members_of(Value& object) {
    return static_cast<Value::object_t::Container&>(object.get_ref<Value::object_t&>());
}

// Objects up to this size are searched member by member; larger ones get a hash index.
constexpr std::size_t kLinearLimit = 32;

// A message without its place in words; the offset counts the bytes consumed through the faulty
// character, as position_of expects.
struct SyntaxError {
    std::string message;
    std::size_t offset = 0;
};

// A strict recursive-descent reader that hands each value to a builder. Error places follow one
// rule: a fault found by looking at a character points at that character; a fault found after
// reading a token points at the token's last character; the end of the text points past it.
template <class Builder>
class Parser {
  public:
    // Keeps a view of the text and a reference to the builder, so both must outlive the parser.
    Parser(std::string_view text, Builder& builder) : s_(text), builder_(builder) {}

    // Parses one value; `rest` receives the offset just past it and the blanks after it.
    bool run(std::size_t& rest) {
        // Text left over after the value is no fault here. Callers compare `rest` with the size of
        // the text and decide what it means.
        if (!value())
            return false;
        skip_blanks();
        rest = i_;
        return true;
    }

    // Meaningful only after run() has returned false; until then it holds an empty message.
    [[nodiscard]] const SyntaxError& error() const { return error_; }

  private:
    // peek() does no bounds check of its own, so at_end() has to be ruled out before each look at
    // a character.
    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }

    void skip_blanks() {
        while (!at_end()) {
            const char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++i_;
        }
    }

    // A fault at the character about to be read (or the end of the text).
    bool fail_here(std::string_view message) {
        // Since i_ is the index of an unread character, one is added to turn it into a count that
        // includes it. In "[1 2]" the 2 has index 3, so the fault is at column 4. At the end of
        // the text the sum is cut back to the text's size.
        error_ = {std::string(message), std::min(i_ + 1, s_.size())};
        return false;
    }
    // A fault at the character just read.
    bool fail_read(std::string_view message) {
        // The character has been consumed already, so i_ itself is the count that includes it.
        error_ = {std::string(message), i_};
        return false;
    }

    // Dispatches on the first character after blanks. Scalars are reported to the builder once
    // their token is complete, while array() and object() report their own opening and closing. A
    // false result means error_ is set, and every level above returns at once without closing its
    // container in the builder.
    bool value() {
        skip_blanks();
        if (at_end())
            return fail_here("EOF while parsing a value");
        // Taken after the blanks, so a value's range covers its own characters and not the space
        // before it.
        const std::size_t begin = i_;
        switch (peek()) {
            case 'n':
                if (!word("null"))
                    return false;
                builder_.null(begin, i_);
                return true;
            case 't':
                if (!word("true"))
                    return false;
                builder_.boolean(true, begin, i_);
                return true;
            case 'f':
                if (!word("false"))
                    return false;
                builder_.boolean(false, begin, i_);
                return true;
            case '"': {
                std::string text;
                if (!string(text))
                    return false;
                builder_.string(std::move(text), begin, i_);
                return true;
            }
            case '[':
                return array();
            case '{':
                return object();
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                    return number();
                return fail_here("expected value");
        }
    }

    // Matches letter by letter so that the fault lands on the first wrong one: "nulx" fails at
    // column 4, and "nul" fails as an early end. What follows the word is not looked at, so in
    // "nullx" the x is left for the caller to refuse.
    bool word(std::string_view expected) {
        for (const char c : expected) {
            if (at_end())
                return fail_here("EOF while parsing a value");
            if (s_[i_++] != c)
                return fail_read("expected ident");
        }
        return true;
    }

    // Arrays and objects share the one depth count. With a limit of 128 the 128th nested container
    // is still read and the 129th is refused. The count is not restored on failure, because a
    // failure ends the whole parse.
    bool enter() {
        if (++depth_ > kMaxDepth)
            return fail_here("recursion limit exceeded");
        return true;
    }

    bool array() {
        if (!enter())
            return false;
        // The builder gets the index of the opening bracket here and the offset just past the
        // closing one in end(), which together make the container's range.
        builder_.begin_array(i_);
        ++i_;
        skip_blanks();
        if (at_end())
            return fail_here("EOF while parsing a list");
        if (peek() != ']') {
            for (;;) {
                if (!value())
                    return false;
                skip_blanks();
                if (at_end())
                    return fail_here("EOF while parsing a list");
                if (peek() == ']')
                    break;
                if (peek() != ',')
                    return fail_here("expected `,` or `]`");
                ++i_;
                skip_blanks();
                if (at_end())
                    return fail_here("EOF while parsing a list");
                // Checked before value() gets to run: otherwise "[1,]" would be reported as a
                // missing value at the bracket instead of as a trailing comma.
                if (peek() == ']')
                    return fail_here("trailing comma");
            }
        }
        ++i_;
        --depth_;
        builder_.end(i_);
        return true;
    }

    bool object() {
        if (!enter())
            return false;
        builder_.begin_object(i_);
        ++i_;
        skip_blanks();
        if (at_end())
            return fail_here("EOF while parsing an object");
        if (peek() != '}') {
            for (;;) {
                // No end check is needed at this point, because both ways into the loop body have
                // just made one.
                if (peek() != '"')
                    return fail_here("key must be a string");
                std::string key;
                if (!string(key))
                    return false;
                skip_blanks();
                // The key is offered before its value is read, so a builder that refuses it does
                // so ahead of any fault inside the value. The offset passed along lies after the
                // key and the blanks that follow it: for {"a" : 1} that is 5, the index of the
                // colon.
                if (!builder_.key(std::move(key), i_)) {
                    // The refusal is the builder's, so its message and offset replace the parser's
                    // own error, which has not been set.
                    error_ = builder_.error();
                    return false;
                }
                if (at_end())
                    return fail_here("EOF while parsing an object");
                if (peek() != ':')
                    return fail_here("expected `:`");
                ++i_;
                if (!value())
                    return false;
                skip_blanks();
                if (at_end())
                    return fail_here("EOF while parsing an object");
                if (peek() == '}')
                    break;
                if (peek() != ',')
                    return fail_here("expected `,` or `}`");
                ++i_;
                skip_blanks();
                if (at_end())
                    return fail_here("EOF while parsing an object");
                if (peek() == '}')
                    return fail_here("trailing comma");
            }
        }
        // Steps over the brace first, so that the end offset given to the builder lies just past
        // it, and leaves the depth as it was before enter().
        ++i_;
        --depth_;
        builder_.end(i_);
        return true;
    }

    // Reads exactly four hex digits, in either case, most significant first. For 00e9 the value
    // goes 0, 0, 14 and then 14 * 16 + 9 = 233. Anything else among the four is reported at that
    // character.
    bool hex4(std::uint32_t& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end())
                return fail_here("EOF while parsing a string");
            const char c = s_[i_++];
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return fail_read("invalid escape");
            }
            out = out * 16 + digit;
        }
        return true;
    }

    bool escape(std::string& out) {
        if (at_end())
            return fail_here("EOF while parsing a string");
        switch (s_[i_++]) {
            case '"':
                out += '"';
                return true;
            case '\\':
                out += '\\';
                return true;
            case '/':
                out += '/';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return fail_read("invalid escape");
        }
        std::uint32_t cp = 0;
        if (!hex4(cp))
            return false;
        // The second half of a surrogate pair cannot stand first. Refusing it here also keeps
        // surrogate values away from append_utf8.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail_read("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (at_end())
                return fail_here("EOF while parsing a string");
            if (s_[i_++] != '\\')
                return fail_read("unexpected end of hex escape");
            if (at_end())
                return fail_here("EOF while parsing a string");
            if (s_[i_++] != 'u')
                return fail_read("unexpected end of hex escape");
            std::uint32_t low = 0;
            if (!hex4(low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return fail_read("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(out, cp);
        return true;
    }

    // Expects i_ on the opening quote and leaves it past the closing one. Plain ASCII is copied in
    // whole runs; the loop stops only for a quote, an escape, a control character or a byte of a
    // longer UTF-8 sequence, and then starts the next run.
    bool string(std::string& out) {
        ++i_;  // the opening quote
        for (;;) {
            const std::size_t run = i_;
            while (!at_end()) {
                // The cast matters where char is signed: a byte such as 0xC3 would otherwise
                // compare as negative and be taken for a control character.
                const auto c = static_cast<unsigned char>(peek());
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++i_;
            }
            out.append(s_.substr(run, i_ - run));
            if (at_end())
                return fail_here("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c == '\\') {
                ++i_;
                if (!escape(out))
                    return false;
            } else if (c < 0x20) {
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            } else {
                // Multi-byte sequences are checked one by one and copied as they are, so the text
                // handed to the builder has had its raw non-ASCII bytes validated. The fault
                // points at the first byte of the bad sequence.
                const text::Utf8Step step = text::decode_utf8(s_, i_);
                if (!step.valid)
                    return fail_here("invalid unicode code point");
                out.append(s_.substr(i_, step.length));
                i_ += step.length;
            }
        }
    }

    // Accepts zero digits as well, so a caller that needs at least one has to check the first
    // itself, as number() does.
    bool digits() {
        while (!at_end() && peek() >= '0' && peek() <= '9')
            ++i_;
        return true;
    }

    // Checks the grammar by hand and only then converts the token, because from_chars accepts
    // forms that JSON does not, such as a leading zero. A fraction or an exponent makes the number
    // a double even when its value is whole: 5 is reported as unsigned, -5 as signed, and both 5.0
    // and 5e0 as floating.
    bool number() {
        const std::size_t begin = i_;
        const bool negative = peek() == '-';
        if (negative)
            ++i_;
        if (at_end())
            return fail_here("EOF while parsing a value");
        const char first = s_[i_++];
        if (first == '0') {
            // A zero may not be followed by another digit: "01" is refused at its second character
            // instead of being read as 0 with text after it.
            if (!at_end() && peek() >= '0' && peek() <= '9')
                return fail_here("invalid number");
        } else if (first >= '1' && first <= '9') {
            digits();
        } else {
            return fail_read("invalid number");
        }
        bool integral = true;
        if (!at_end() && peek() == '.') {
            integral = false;
            ++i_;
            if (at_end())
                return fail_here("EOF while parsing a value");
            if (peek() < '0' || peek() > '9')
                return fail_here("invalid number");
            digits();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++i_;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++i_;
            if (at_end())
                return fail_here("EOF while parsing a value");
            if (peek() < '0' || peek() > '9')
                return fail_read("invalid number");
            digits();
        }
        const char* first_char = s_.data() + begin;
        const char* last_char = s_.data() + i_;
        // Negative and non-negative tokens take different types so that the full range of each is
        // kept. 18446744073709551615 still fits the unsigned one, while 18446744073709551616 fails
        // the conversion and falls through to the double below.
        if (integral) {
            if (negative) {
                std::int64_t v = 0;
                if (std::from_chars(first_char, last_char, v).ec == std::errc{}) {
                    builder_.integer(v, begin, i_);
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (std::from_chars(first_char, last_char, v).ec == std::errc{}) {
                    builder_.unsigned_integer(v, begin, i_);
                    return true;
                }
            }
            // Past 64 bits: kept as a double, like any other number that is not a 64-bit integer.
        }
        double v = 0.0;
        const auto [end, ec] = std::from_chars(first_char, last_char, v);
        // from_chars gives the same code for too large and too small and leaves v unchanged, so
        // overflows() has to tell them apart. 1e400 becomes an error, while 1e-400 becomes zero
        // with its sign kept.
        if (ec == std::errc::result_out_of_range) {
            if (overflows(begin))
                return fail_read("number out of range");
            // Ends the underflow case: the number is accepted and reported as a floating zero.
            v = negative ? -0.0 : 0.0;  // too small to tell from zero
        } else if (ec != std::errc{} || end != last_char || !std::isfinite(v)) {
            return fail_read("number out of range");
        }
        builder_.floating(v, begin, i_);
        return true;
    }

    // For a number from_chars found out of range: true when it is too large rather than too small,
    // from the decimal exponent of its first significant digit.
    bool overflows(std::size_t begin) const {
        // Only the sign of the result matters, because the caller already knows the number does
        // not fit. For 1e400 the exponent found is 0 + 400, so it is too large; for 0.001e-400 it
        // is -3 - 400, so it is too small.
        std::string_view text = s_.substr(begin, i_ - begin);
        if (text.front() == '-')
            text.remove_prefix(1);
        const std::size_t exp_at = std::min(text.find_first_of("eE"), text.size());
        const std::string_view mantissa = text.substr(0, exp_at);
        // Without a point the whole mantissa is the integer part, so its length stands in for the
        // point's position. An integer of 400 digits therefore starts at magnitude 399.
        const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
        long magnitude = static_cast<long>(point) - 1;
        // Each leading zero moves the first significant digit one place down. In 0.001 the start
        // is 0 and three zeros bring it to -3, the exponent of 1e-3.
        for (const char c : mantissa) {
            if (c == '.')
                continue;
            if (c != '0')
                break;
            --magnitude;
        }
        if (exp_at < text.size()) {
            std::string_view e = text.substr(exp_at + 1);
            const bool negative = e.front() == '-';
            // Both signs are taken off by hand because from_chars does not accept a plus; the
            // minus has been remembered above.
            if (e.front() == '+' || e.front() == '-')
                e.remove_prefix(1);
            long exponent = 0;
            // An exponent too long for a long is huge either way.
            if (std::from_chars(e.data(), e.data() + e.size(), exponent).ec != std::errc{})
                exponent = 1L << 40;
            magnitude += negative ? -exponent : exponent;
        }
        return magnitude > 0;
    }

    std::string_view s_;
    Builder& builder_;
    std::size_t i_ = 0;
    int depth_ = 0;
    SyntaxError error_;
};

// The parser's scalar callbacks as positioned nodes, each handed to the builder's `add_scalar`.
template <class Builder>
class PositionedScalars {
  public:
    // The derived builder is reached by a static cast, so no virtual call is made per value. It
    // has to offer an add_scalar that this base can reach, and it must be the very type named as
    // the template argument.
    void null(std::size_t b, std::size_t e) { self().add_scalar(make(Node::Kind::Null, b, e)); }
    void boolean(bool v, std::size_t b, std::size_t e) {
        Node n = make(Node::Kind::Bool, b, e);
        n.boolean = v;
        self().add_scalar(std::move(n));
    }
    void integer(std::int64_t v, std::size_t b, std::size_t e) {
        Node n = make(Node::Kind::Int, b, e);
        n.integer = v;
        self().add_scalar(std::move(n));
    }
    void unsigned_integer(std::uint64_t v, std::size_t b, std::size_t e) {
        Node n = make(Node::Kind::UInt, b, e);
        n.unsigned_ = v;
        self().add_scalar(std::move(n));
    }
    void floating(double v, std::size_t b, std::size_t e) {
        Node n = make(Node::Kind::Float, b, e);
        n.floating = v;
        self().add_scalar(std::move(n));
    }
    void string(std::string v, std::size_t b, std::size_t e) {
        Node n = make(Node::Kind::String, b, e);
        n.text = std::move(v);
        self().add_scalar(std::move(n));
    }

  protected:
    static Node make(Node::Kind kind, std::size_t b, std::size_t e) {
        // Containers are made with begin and end equal; their real end is filled in when they
        // close.
        Node n;
        n.kind = kind;
        n.begin = b;
        n.end = e;
        return n;
    }

  private:
    Builder& self() { return static_cast<Builder&>(*this); }
};

// Builds the positioned tree; every member is kept, repeated keys included.
class TreeBuilder : public PositionedScalars<TreeBuilder> {
  public:
    // Scalars are complete when they arrive and go straight into the innermost open container, or
    // become the root when none is open.
    void add_scalar(Node n) { add(std::move(n)); }
    void begin_array(std::size_t b) { stack_.push_back(make(Node::Kind::Array, b, b)); }
    void begin_object(std::size_t b) { stack_.push_back(make(Node::Kind::Object, b, b)); }
    bool key(std::string name, std::size_t after) {
        // The name is pushed when the key is read and its value when that is complete, so keys[i]
        // belongs to children[i] once the object closes.
        stack_.back().keys.push_back({std::move(name), after});
        return true;
    }
    void end(std::size_t e) {
        // Moved out before the pop, because pop_back destroys the element. Once it is off the
        // stack, add() finds the parent on top, or no parent for the root.
        Node done = std::move(stack_.back());
        stack_.pop_back();
        done.end = e;
        add(std::move(done));
    }
    [[nodiscard]] SyntaxError error() const { return {}; }
    // Moves the tree out, so it is meant for one call after a successful run.
    Node take() { return std::move(root_); }

  private:
    void add(Node n) {
        if (stack_.empty()) {
            root_ = std::move(n);
        } else {
            stack_.back().children.push_back(std::move(n));
        }
    }

    std::vector<Node> stack_;
    Node root_;
};

// Builds a nlohmann value straight from the text and refuses a key repeated in one object.
class ValueBuilder {
  public:
    void null(std::size_t, std::size_t) { add(Value(nullptr)); }
    void boolean(bool v, std::size_t, std::size_t) { add(Value(v)); }
    void integer(std::int64_t v, std::size_t, std::size_t) { add(Value(v)); }
    void unsigned_integer(std::uint64_t v, std::size_t, std::size_t) { add(Value(v)); }
    void floating(double v, std::size_t, std::size_t) { add(Value(v)); }
    void string(std::string v, std::size_t, std::size_t) { add(Value(std::move(v))); }
    void begin_array(std::size_t) { stack_.push_back({Value::array(), {}, nullptr}); }
    void begin_object(std::size_t) { stack_.push_back({Value::object(), {}, nullptr}); }
    bool key(std::string name, std::size_t after) {
        // The name waits in the frame until its value is complete. Nested containers push frames
        // of their own meanwhile, and this may move the stack's storage, so a reference to a frame
        // must not be held from one callback to the next.
        Frame& frame = stack_.back();
        if (seen(frame, name)) {
            error_ = {fmt::format("duplicate key `{}`", name), after};
            return false;
        }
        frame.key = std::move(name);
        return true;
    }
    void end(std::size_t) {
        // Same order as in the tree builder: the finished value leaves its frame first, and add()
        // then finds the enclosing one on top.
        Value done = std::move(stack_.back().value);
        stack_.pop_back();
        add(std::move(done));
    }
    [[nodiscard]] SyntaxError error() const { return error_; }
    Value take() { return std::move(root_); }

  private:
    struct Frame {
        Value value;
        std::string key;
        // Null until seen() builds it. From then on it must contain each key of the object,
        // because seen() no longer looks at the object itself.
        std::unique_ptr<std::unordered_set<std::string>> keys;  // only for large objects
    };

    // Up to 31 members are searched directly. When the key after the 32nd member arrives, the set
    // is filled from those 32 and answers from then on, which keeps large objects from costing a
    // full search per key.
    static bool seen(Frame& frame, const std::string& name) {
        auto& object = frame.value.get_ref<Value::object_t&>();
        if (!frame.keys && object.size() < kLinearLimit)
            return object.find(name) != object.end();
        if (!frame.keys) {
            frame.keys = std::make_unique<std::unordered_set<std::string>>();
            for (const auto& [k, v] : object)
                frame.keys->insert(k);
        }
        return frame.keys->contains(name);
    }

    void add(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return;
        }
        Frame& frame = stack_.back();
        if (frame.value.is_array()) {
            frame.value.push_back(std::move(v));
        } else {
            // The key must be copied into the set before the next statement moves it into the
            // object; the other way round, the set would receive a moved-from string.
            if (frame.keys)
                frame.keys->insert(frame.key);
            // Appends without a search for an equal key, which is sound because key() has already
            // refused repeats.
            members_of(frame.value).emplace_back(std::move(frame.key), std::move(v));
        }
    }

    std::vector<Frame> stack_;
    Value root_;
    SyntaxError error_;
};

// Drives a MemberReader: the top-level value's members are handed over one by one, each as a tree of
// its own (a list member's elements one by one), and the members it skips are never built. After the
// first failure the rest of the text is only parsed, so that a fault in its syntax still comes first.
class StreamBuilder : public PositionedScalars<StreamBuilder> {
  public:
    // The reader and the context are held by reference and must outlive the builder. The two
    // bounds limit the values in a single tree and in all handed-over trees together; skipped
    // members do not count.
    StreamBuilder(detail::MemberReader& reader, detail::Context& ctx, std::size_t per_item, std::size_t total)
        : reader_(reader), ctx_(ctx), per_item_(per_item), total_(total) {}

    void add_scalar(Node n) { scalar(std::move(n)); }
    void begin_array(std::size_t b) { open(make(Node::Kind::Array, b, b)); }
    void begin_object(std::size_t b) { open(make(Node::Kind::Object, b, b)); }

    bool key(std::string name, std::size_t after) {
        // Returns true even after a failure or inside a skipped part: a false here would stop the
        // parser, and the rest of the text would go unchecked for syntax faults.
        if (failed_ || skip_depth_ != 0)
            return true;
        if (!stack_.empty()) {
            stack_.back().keys.push_back({std::move(name), after});
            return true;
        }
        if (depth_ == 1)  // a member of the top-level object
            check(reader_.member(name, after, take_, ctx_));
        return true;
    }

    void end(std::size_t e) {
        // Comes before the early returns because open() counts each container in every state, so
        // the depth stays right while skipping and after a failure.
        --depth_;
        if (failed_)
            return;
        if (skip_depth_ != 0) {
            // A container skipped at depth 2 sets skip_depth_ to 2. Closing something nested in it
            // brings the depth to 2, and skipping goes on; closing the container itself brings it
            // to 1 and ends the skip.
            if (depth_ < skip_depth_)
                skip_depth_ = 0;
            return;
        }
        if (!stack_.empty()) {
            Node done = std::move(stack_.back());
            stack_.pop_back();
            done.end = e;
            // An empty stack means the outermost node of the current tree has just closed, so it
            // goes to the reader. Otherwise the node joins its parent, which is still open.
            if (stack_.empty()) {
                hand_over(done);
            } else {
                stack_.back().children.push_back(std::move(done));
            }
            return;
        }
        // This closes the list whose elements were handed over one by one. There is no node for
        // it, and the reader gets no call for its end.
        if (in_list_ && depth_ == 1) {
            in_list_ = false;
            return;
        }
        if (depth_ == 0)
            check(reader_.close(e, ctx_));
    }

    [[nodiscard]] SyntaxError error() const { return {}; }
    [[nodiscard]] bool failed() const { return failed_; }

  private:

    // Each answer of the reader goes through here. The context already holds the message, so only
    // the flag is kept, and the half-built tree is dropped since nothing will complete it.
    void check(bool ok) {
        if (!ok) {
            failed_ = true;
            stack_.clear();
        }
    }

    // One more value in the tree being built; false (and the failure) past a bound.
    bool count(const Node& n) {
        ++item_values_;
        if (item_values_ > per_item_) {
            check(ctx_.fail(fmt::format("more than {} values in one member or element", per_item_),
                            n.begin + 1));
            return false;
        }
        // used_ covers the trees already handed over and item_values_ the one in progress, so the
        // document's bound can trip in the middle of a tree.
        if (used_ + item_values_ > total_) {
            check(ctx_.fail(fmt::format("more than {} values in the document", total_), n.begin + 1));
            return false;
        }
        return true;
    }

    // Where a value that starts now goes: true when it starts a tree to hand over.
    bool starts_tree(const Node& n) {
        // For a top-level array the position plays the part of the key: the reader is asked here,
        // once per element, and fills take_ as it does in key().
        if (depth_ == 1 && positional_)
            check(reader_.element_at(index_++, n.begin, take_, ctx_));
        if (failed_)
            return false;
        if (depth_ == 1) {
            if (take_ == detail::Take::Skip)
                return false;
            // The elements will become the trees, so the list itself does not start one. Where
            // elements were asked for but the value is no array, it goes to the reader whole
            // through value().
            if (take_ == detail::Take::Elements && n.kind == Node::Kind::Array)
                return false;
            in_list_ = false;
            return true;
        }
        return depth_ == 2 && in_list_;
    }

    void scalar(Node n) {
        if (failed_ || skip_depth_ != 0)
            return;
        // Inside a tree the scalar is one more child. The cases below are a document that is a
        // lone scalar, and a member or list element that forms a tree by itself.
        if (!stack_.empty()) {
            if (count(n))
                stack_.back().children.push_back(std::move(n));
            return;
        }
        if (depth_ == 0) {
            check(reader_.scalar(n, ctx_));
            return;
        }
        // A false result covers both a failure and a skipped scalar; neither leaves anything to
        // undo, since a scalar opens no container.
        if (!starts_tree(n))
            return;
        item_values_ = 0;
        if (count(n))
            hand_over(n);
    }

    // With elements asked for "a" and "c" skipped, {"a":[1,{"b":2}],"c":[3]} leads to open,
    // member, begin_list, element for 1, element for the inner object, member and close. The list
    // of "c" only sets skip_depth_, so its 3 is dropped in scalar().
    void open(Node n) {
        ++depth_;
        if (failed_ || skip_depth_ != 0)
            return;
        if (!stack_.empty()) {
            if (count(n))
                stack_.push_back(std::move(n));
            return;
        }
        --depth_;  // the value's own place
        // The top-level container never becomes a node. Its kind decides whether members are
        // chosen by key or by position.
        if (depth_ == 0) {
            positional_ = n.kind == Node::Kind::Array;
            ++depth_;
            check(reader_.open(positional_, n.begin, ctx_));
            return;
        }
        const bool tree = starts_tree(n);
        // Restored before the failure check, so that the matching end() finds the container
        // counted.
        ++depth_;
        if (failed_)
            return;
        if (tree) {
            item_values_ = 0;
            if (count(n))
                stack_.push_back(std::move(n));
            return;
        }
        // The depth is 2 because the list is now counted along with the top-level container. Its
        // elements see the same depth when they start, which is what starts_tree() tests together
        // with in_list_.
        if (depth_ == 2 && take_ == detail::Take::Elements && n.kind == Node::Kind::Array) {
            in_list_ = true;
            check(reader_.begin_list(n.begin, ctx_));
            return;
        }
        skip_depth_ = depth_;  // a member the record does not name
    }

    void hand_over(const Node& done) {
        // Moves the tree's count into the document's total before the reader runs. The node lives
        // only as long as this call chain, so the reader has to copy what it wants to keep.
        used_ += item_values_;
        item_values_ = 0;
        check(in_list_ ? reader_.element(done, ctx_) : reader_.value(done, ctx_));
    }

    detail::MemberReader& reader_;
    detail::Context& ctx_;
    std::size_t per_item_;
    std::size_t total_;
    std::vector<Node> stack_;  // the open values of the tree being built
    int depth_ = 0;            // open containers
    int skip_depth_ = 0;       // the depth of the skipped container, or 0
    bool positional_ = false;
    bool in_list_ = false;
    bool failed_ = false;
    detail::Take take_ = detail::Take::Skip;
    std::size_t index_ = 0;
    std::size_t item_values_ = 0;
    std::size_t used_ = 0;
};

// Shortest decimal digits of a finite double, written the way the record errors show floating
// points: "1.5", "10.0", "0.001", "1e20", "1.8446744073709552e19".
std::string format_float(double v) {
    // Parsed numbers are finite, so this serves doubles that come from values built in other ways.
    if (!std::isfinite(v))
        return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
    if (v == 0.0)
        return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double.
    // The longest such form takes 24 characters, so the buffer is large enough and the error code
    // needs no check.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    // Splits the form into bare digits and an exponent: 1.5e+00 gives "15" and 0, and 1e-03 gives
    // "1" and -3.
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e_at))
        if (c != '.')
            digits += c;
    int exp10 = 0;
    std::string_view e = sci.substr(e_at + 1);
    // from_chars refuses a plus sign but reads a minus itself.
    if (e.front() == '+')
        e.remove_prefix(1);
    std::from_chars(e.data(), e.data() + e.size(), exp10);
    // value = digits * 10^k, and 10^(kk-1) <= value < 10^kk
    const int length = static_cast<int>(digits.size());
    // For 1.5 there are two digits and exponent 0, so k = -1 and kk = 1, and the point goes after
    // the first digit. For 10.0 there is one digit and exponent 1, so k = 1 and kk = 2, and one
    // zero is added before ".0".
    const int k = exp10 - (length - 1);
    const int kk = length + k;
    // Whole numbers up to 16 digits are written out: 1e15 has kk = 16 and shows as
    // 1000000000000000.0, while 1e16 has kk = 17 and stays in exponent form.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits, as in 1.5.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Small fractions get -kk zeros after the point: 0.001 has kk = -2 and so two zeros. The
        // smallest power shown this way is 1e-5, with kk = -4; 1e-6 has kk = -5 and keeps its
        // exponent.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += fmt::format("e{}", kk - 1);
    } else {
        out += digits.front();
        out += '.';
        out += digits.substr(1);
        // With one digit before the point the exponent is kk - 1: 17 digits and kk = 20 give
        // 1.8446744073709552e19.
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

// A text quoted and escaped as in the reader's messages: string "a\"b\n".
std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const text::Utf8Step step = text::decode_utf8(text, i);
        if (!step.valid) {
            out += "\\u{fffd}";  // one for each byte
            // Steps over a single byte, so decoding is tried again at the very next one and valid
            // text after a bad byte is kept.
            ++i;
            continue;
        }
        const std::size_t length = step.length;
        const std::uint32_t cp = step.code_point;
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                    out += fmt::format("\\u{{{:x}}}", cp);
                } else {
                    out.append(text.substr(i, length));
                }
        }
        i += length;
    }
    out += '"';
    return out;
}

}  // namespace

// ---- public operations -------------------------------------------------------------------------------

Result<Value> parse(std::string_view text) {
    ValueBuilder builder;
    Parser parser(text, builder);
    std::size_t rest = 0;
    // A syntax fault or a repeated key ends up here; both have been left in the parser's error.
    if (!parser.run(rest))
        return fail(positioned(parser.error().message, text, parser.error().offset));
    // Blanks after the value are already skipped, so a difference means there is more text. In "1
    // 2" the rest is 2, and adding one points at the 2 in column 3.
    if (rest != text.size())
        return fail(positioned("trailing characters", text, rest + 1));
    return builder.take();
}

std::string to_pretty(const Value& v) {
    return v.dump(2, ' ', false, Value::error_handler_t::replace);
}

std::string to_compact(const Value& v) {
    // A negative indent puts everything on one line; broken UTF-8 is handled as in to_pretty.
    return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Uses the same wording for a value as detail::describe does for a node. A change made to one
// alone would make messages differ by where the data came from.
std::string describe_unexpected(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            return "null";
        case Value::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case Value::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Value::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Value::value_t::number_float:
            return fmt::format("floating point `{}`", format_float(v.get<double>()));
        case Value::value_t::string:
            return "string " + quote_text(v.get_ref<const std::string&>());
        case Value::value_t::array:
        case Value::value_t::binary:
            return "sequence";
        case Value::value_t::object:
            return "map";
    }
    return "null";
}

// ---- the record reader's inner parts -------------------------------------------------------------------

namespace detail {

// The result is false in every case, so a reader can record a fault and give up in one return
// statement. A second call replaces the first message.
bool Context::fail(std::string message, std::size_t offset) {
    message_ = std::move(message);
    offset_ = offset;
    return false;
}

bool Context::invalid_type(const Node& found, std::string_view expected) {
    // A scalar has been read whole when the reader sees it does not fit; a list or an object is
    // refused at its first character, before it is read.
    return fail(fmt::format("invalid type: {}, expected {}", describe(found), expected),
                found.is_container() ? found.begin : found.end);
}

bool Context::invalid_value(const Node& found, std::string_view expected) {
    // Placed at the end of the token, because the type was right and the value had to be read
    // whole before it could be judged.
    return fail(fmt::format("invalid value: {}, expected {}", describe(found), expected), found.end);
}

// `members` is the number of elements the reader has a use for and must be smaller than the
// array's size, as it indexes the first extra one. For [1,2,3] and 2 that element begins at index
// 5, so the fault is at column 6.
bool Context::too_many_elements(const Node& array, std::size_t members) {
    if (positioned_) {
        // In text the reader stops at the first element it has no member for.
        return fail("trailing characters", array.children[members].begin + 1);
    }
    // A node that came from no text has no place to name, so the message gives the array's length
    // instead.
    return fail(fmt::format("invalid length {}, expected fewer elements in array", array.children.size()), 0);
}

Error Context::error() const {
    // Without a text behind the nodes the offsets mean nothing, so the message goes out alone.
    if (!positioned_)
        return Error(message_);
    return Error(positioned(message_, text_, offset_));
}

// Text after the value is reported through the two outputs and does not fail the call. `trailing`
// is already a count that includes the first extra character, as positioned() expects, and matters
// only when has_trailing is true. On failure neither output is written.
Result<Node> parse_tree(std::string_view text, std::size_t& trailing, bool& has_trailing) {
    TreeBuilder builder;
    Parser parser(text, builder);
    std::size_t rest = 0;
    if (!parser.run(rest))
        return fail(positioned(parser.error().message, text, parser.error().offset));
    has_trailing = rest != text.size();
    trailing = rest + 1;
    return builder.take();
}

Result<void> read_members(std::string_view text,
                          MemberReader& reader,
                          std::size_t values_per_item,
                          std::size_t values) {
    Context ctx(text);
    StreamBuilder builder(reader, ctx, values_per_item, values);
    Parser parser(text, builder);
    std::size_t rest = 0;
    // The order of the three checks sets which fault is reported. With {"n":"x" and a reader that
    // refuses the string, the missing brace is named; if the brace is there, the reader's
    // complaint comes ahead of any trailing characters.
    if (!parser.run(rest))
        return fail(positioned(parser.error().message, text, parser.error().offset));
    if (builder.failed())
        return fail(ctx.error());
    if (rest != text.size())
        return fail(positioned("trailing characters", text, rest + 1));
    return {};
}

// Recurses once per level of nesting; for trees made by the parser its depth limit bounds this.
// Unlike parse(), it accepts repeated keys: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
Value to_json(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null:
            return Value(nullptr);
        case Node::Kind::Bool:
            return Value(node.boolean);
        case Node::Kind::Int:
            return Value(node.integer);
        case Node::Kind::UInt:
            return Value(node.unsigned_);
        case Node::Kind::Float:
            return Value(node.floating);
        case Node::Kind::String:
            return Value(node.text);
        case Node::Kind::Array: {
            Value out = Value::array();
            for (const Node& child : node.children)
                out.push_back(to_json(child));
            return out;
        }
        case Node::Kind::Object: {
            // A repeated key keeps the place of its first occurrence and the later value.
            Value out = Value::object();
            // Members are appended to the underlying vector, so the search for an earlier equal
            // key has to happen in this loop.
            auto& members = members_of(out);
            members.reserve(node.children.size());
            const bool indexed = node.children.size() > kLinearLimit;
            // The views point at the names inside the node, which stays unchanged during the loop,
            // and not at the copies in `members`.
            std::unordered_map<std::string_view, std::size_t> index;
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                const std::string& key = node.keys[i].name;
                std::size_t at = members.size();
                if (indexed) {
                    // try_emplace stores the next free position for a new key and leaves an
                    // existing entry alone, so the position returned is either the end or the
                    // first occurrence.
                    at = index.try_emplace(key, members.size()).first->second;
                } else {
                    for (std::size_t j = 0; j < members.size(); ++j) {
                        if (members[j].first == key)
                            at = j;
                    }
                }
                // A position equal to the size means no earlier member has this key, in the
                // indexed and the linear search alike.
                if (at == members.size()) {
                    members.emplace_back(key, to_json(node.children[i]));
                } else {
                    members[at].second = to_json(node.children[i]);
                }
            }
            return out;
        }
    }
    return Value(nullptr);
}

// Sets no text offsets: begin and end keep their defaults and keys get 0, so faults found in such
// nodes cannot be placed in a text. It recurses as deep as the value is nested, without a limit of
// its own.
Node from_json(const Value& value) {
    Node n;
    switch (value.type()) {
        case Value::value_t::null:
        case Value::value_t::discarded:
            n.kind = Node::Kind::Null;
            break;
        case Value::value_t::boolean:
            n.kind = Node::Kind::Bool;
            n.boolean = value.get<bool>();
            break;
        case Value::value_t::number_integer:
            n.kind = Node::Kind::Int;
            n.integer = value.get<std::int64_t>();
            break;
        case Value::value_t::number_unsigned:
            n.kind = Node::Kind::UInt;
            n.unsigned_ = value.get<std::uint64_t>();
            break;
        case Value::value_t::number_float:
            n.kind = Node::Kind::Float;
            n.floating = value.get<double>();
            break;
        case Value::value_t::string:
            n.kind = Node::Kind::String;
            n.text = value.get_ref<const std::string&>();
            break;
        case Value::value_t::binary:
            n.kind = Node::Kind::Array;
            // Binary data has no JSON form, so it is turned into an array with one unsigned number
            // per byte.
            for (const std::uint8_t byte : value.get_binary()) {
                Node element;
                element.kind = Node::Kind::UInt;
                element.unsigned_ = byte;
                n.children.push_back(std::move(element));
            }
            break;
        case Value::value_t::array:
            n.kind = Node::Kind::Array;
            n.children.reserve(value.size());
            for (const auto& element : value)
                n.children.push_back(from_json(element));
            break;
        case Value::value_t::object:
            n.kind = Node::Kind::Object;
            n.children.reserve(value.size());
            for (const auto& [key, element] : value.items()) {
                // Key and child are pushed together, which keeps the two lists parallel as to_json
                // and other readers of an object node need them.
                n.keys.push_back({key, 0});
                n.children.push_back(from_json(element));
            }
            break;
    }
    return n;
}

// Scalars show their value, while containers are named by kind alone, so a message does not grow
// with their content.
std::string describe(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null:
            return "null";
        case Node::Kind::Bool:
            return fmt::format("boolean `{}`", node.boolean);
        case Node::Kind::Int:
            return fmt::format("integer `{}`", node.integer);
        case Node::Kind::UInt:
            return fmt::format("integer `{}`", node.unsigned_);
        case Node::Kind::Float:
            return fmt::format("floating point `{}`", format_float(node.floating));
        case Node::Kind::String:
            return "string " + quote_text(node.text);
        case Node::Kind::Array:
            return "sequence";
        case Node::Kind::Object:
            return "map";
    }
    return "null";
}

// Takes strings only: a number or null is refused, not converted. As in the other scalar
// overloads, `out` is left as it was on failure.
bool read_node(const Node& node, std::string& out, Context& ctx) {
    if (node.kind != Node::Kind::String)
        return ctx.invalid_type(node, "a string");
    out = node.text;
    return true;
}

bool read_node(const Node& node, bool& out, Context& ctx) {
    if (node.kind != Node::Kind::Bool)
        return ctx.invalid_type(node, "a boolean");
    out = node.boolean;
    return true;
}

// Accepts each of the three number kinds, so a field of this type may be written as 1 as well as
// 1.0. Integers beyond 2^53 are rounded to a nearby double.
bool read_node(const Node& node, double& out, Context& ctx) {
    switch (node.kind) {
        case Node::Kind::Int:
            out = static_cast<double>(node.integer);
            return true;
        case Node::Kind::UInt:
            out = static_cast<double>(node.unsigned_);
            return true;
        case Node::Kind::Float:
            out = node.floating;
            return true;
        default:
            return ctx.invalid_type(node, "f64");
    }
}

// Works as the double overload but rounds sooner: 16777217 becomes 16777216, and a parsed double
// is narrowed a second time.
bool read_node(const Node& node, float& out, Context& ctx) {
    switch (node.kind) {
        case Node::Kind::Int:
            out = static_cast<float>(node.integer);
            return true;
        case Node::Kind::UInt:
            out = static_cast<float>(node.unsigned_);
            return true;
        case Node::Kind::Float:
            out = static_cast<float>(node.floating);
            return true;
        default:
            return ctx.invalid_type(node, "f32");
    }
}

// A Value can hold whatever was read, so this overload does not fail and leaves the context alone.
bool read_node(const Node& node, Value& out, Context&) {
    out = to_json(node);
    return true;
}

// One range check for the integer types: the caller passes the limits of its type and then takes
// whichever output matches its signedness. Both are set on success and neither on failure. Doubles
// are refused even when whole, so 1.0 does not pass for 1.
bool read_integer(const Node& node,
                  std::int64_t min,
                  std::uint64_t max,
                  std::string_view expected,
                  std::int64_t& signed_out,
                  std::uint64_t& unsigned_out,
                  Context& ctx) {
    if (node.kind == Node::Kind::Int) {
        const std::int64_t v = node.integer;
        // The sign is tested before the cast, because a negative number would turn into a huge
        // unsigned one and fail against max. With limits -128 and 127, -5 passes and -129 fails on
        // min.
        const bool fits = v >= min && (v < 0 || static_cast<std::uint64_t>(v) <= max);
        if (!fits)
            return ctx.invalid_value(node, expected);
        signed_out = v;
        unsigned_out = static_cast<std::uint64_t>(v);
        return true;
    }
    if (node.kind == Node::Kind::UInt) {
        const std::uint64_t v = node.unsigned_;
        // Only the upper limit is compared, so this branch relies on min being zero or below.
        if (v > max)
            return ctx.invalid_value(node, expected);
        // A number above the signed 64-bit range wraps to a negative one here, so a caller whose
        // max is that large has to use unsigned_out.
        signed_out = static_cast<std::int64_t>(v);
        unsigned_out = v;
        return true;
    }
    return ctx.invalid_type(node, expected);
}

}  // namespace detail

}  // namespace vtx::json
