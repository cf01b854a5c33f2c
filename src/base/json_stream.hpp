// Reading a large record straight from its text, without a tree of the whole document.
//
// `read` (json.hpp) parses the whole text into a positioned tree first and then reads the record
// from it: right for small documents, but the tree costs well over a hundred bytes for every value, so
// a document of many small values would take many times its own size. `read_streamed` reads the
// members of the top-level record as the parser meets them: a list member element by element, each
// element (and each other member) as a small tree of its own that is read into the record and
// dropped at once; the members the record does not name are skipped without being kept.
//
// The rules and the messages are those of `read`, place included: faults in the syntax are found
// before any record rule, and text after the value is reported only when the value reads well. On
// top of them the reading is bounded: how many elements each list member may hold, how many values one
// element (or one other member) may hold, and how many values the whole record may hold, so that what
// the record costs stays within a fixed amount beyond the text's own size.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vtx::json {

// The bound of one list member of the top-level record, by its name.
struct ListBound {
    std::string_view field;
    std::size_t elements = 0;
};

struct StreamBounds {
    std::size_t values_per_item = 0;  // values in one list element or one other member
    std::size_t values = 0;           // values in all the members read
    std::span<const ListBound> lists;
};

namespace detail {

// How the streamed reader hands a member's value over.
enum class Take { Skip, Whole, Elements };

// What the streamed parse drives: the top-level record's reader.
class MemberReader {
  public:
    virtual ~MemberReader() = default;
    // The top-level value opens: an object, or an array (the positional form).
    virtual bool open(bool positional, std::size_t begin, Context& ctx) = 0;
    // The top-level value is a scalar: its tree.
    virtual bool scalar(const Node& value, Context& ctx) = 0;
    // A member of the object form, by name; `after` as in Node::Key. `take` receives how its value comes.
    virtual bool member(std::string_view name, std::size_t after, Take& take, Context& ctx) = 0;
    // The element at `index` of the positional form, beginning at `begin`.
    virtual bool element_at(std::size_t index, std::size_t begin, Take& take, Context& ctx) = 0;
    // The whole value of the member just named (also a member taken by elements whose value is no list).
    virtual bool value(const Node& value, Context& ctx) = 0;
    // A list member opens, at `begin`; then each of its elements.
    virtual bool begin_list(std::size_t begin, Context& ctx) = 0;
    virtual bool element(const Node& element, Context& ctx) = 0;
    // The top-level value closes; `end` is the offset just past it.
    virtual bool close(std::size_t end, Context& ctx) = 0;
};

// Parses `text` and drives `reader`; bounds the values of each tree it hands over and their sum.
Result<void> read_members(std::string_view text,
                          MemberReader& reader,
                          std::size_t values_per_item,
                          std::size_t values);

template <class P>
struct member_pointer;
template <class C, class M>
struct member_pointer<M C::*> {
    using type = M;
};
// The type of the member a field names.
template <class P>
using member_type = typename member_pointer<std::remove_cvref_t<P>>::type;

template <class M>
concept ListMember = !std::same_as<M, std::string> && requires(M & m, typename M::value_type v) {
    m.push_back(std::move(v));
    m.clear();
};

template <Described T>
class RecordMembers final : public MemberReader {
  public:
    RecordMembers(T& out, std::span<const ListBound> lists) : out_(out), lists_(lists) {}

    bool open(bool positional, std::size_t begin, Context& ctx) override {
        positional_ = positional;
        if (positional && !is_positional<T>()) {
            Node found;
            found.kind = Node::Kind::Array;
            found.begin = begin;
            return ctx.invalid_type(found, record_expectation<T>());
        }
        return true;
    }

    bool scalar(const Node& value, Context& ctx) override { return read_node(value, out_, ctx); }

    bool member(std::string_view name, std::size_t after, Take& take, Context& ctx) override {
        current_ = kNone;
        each_field<T>([&](auto index, const auto& f) {
            if (f.name != name)
                return true;
            current_ = index;
            return false;
        });
        if (current_ == kNone) {
            take = Take::Skip;
            return true;
        }
        if (seen_[current_])
            return ctx.fail(fmt::format("duplicate field `{}`", name), after);
        seen_[current_] = true;
        take = take_of(current_);
        return true;
    }

    bool element_at(std::size_t index, std::size_t begin, Take& take, Context& ctx) override {
        if (index >= field_count<T>())
            return ctx.fail("trailing characters", begin + 1);  // as the tree reader places it
        current_ = index;
        seen_[index] = true;
        take = take_of(index);
        return true;
    }

    bool value(const Node& value, Context& ctx) override {
        return with_current([&](auto& member) { return read_node(value, member, ctx); });
    }

    bool begin_list(std::size_t, Context&) override {
        count_ = 0;
        return with_current([&](auto& member) {
            if constexpr (ListMember<std::remove_cvref_t<decltype(member)>>)
                member.clear();
            return true;
        });
    }

    bool element(const Node& element, Context& ctx) override {
        return with_current([&](auto& member) {
            using M = std::remove_cvref_t<decltype(member)>;
            if constexpr (ListMember<M>) {
                if (++count_ > limit_) {
                    return ctx.fail(
                        fmt::format("more than {} elements in `{}`", limit_, field_name(current_)),
                        element.begin + 1);
                }
                typename M::value_type item{};
                if (!read_node(element, item, ctx))
                    return false;
                member.push_back(std::move(item));
                return true;
            } else {
                return ctx.fail("unexpected list", element.begin);
            }
        });
    }

    bool close(std::size_t end, Context& ctx) override {
        constexpr std::size_t count = field_count<T>();
        return each_field<T>([&](auto index, const auto& f) {
            using M = member_type<decltype(f.member)>;
            if (seen_[index])
                return true;
            if (!may_be_left_out<M>(f.presence)) {
                if (positional_) {
                    return ctx.fail(
                        fmt::format("invalid length {}, expected {} with {} element{}", index.value,
                                    record_expectation<T>(), count, count == 1 ? "" : "s"),
                        end);
                }
                return ctx.fail(fmt::format("missing field `{}`", f.name), end);
            }
            leave_out(out_.*(f.member), f.presence);
            return true;
        });
    }

  private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    static std::string_view field_name(std::size_t wanted) {
        std::string_view name;
        each_field<T>([&](auto index, const auto& f) {
            if (index != wanted)
                return true;
            name = f.name;
            return false;
        });
        return name;
    }

    // Calls f with the member of the current field.
    template <class F>
    bool with_current(F&& f) {
        bool ok = true;
        each_field<T>([&](auto index, const auto& field) {
            if (index != current_)
                return true;
            ok = f(out_.*(field.member));
            return false;
        });
        return ok;
    }

    Take take_of(std::size_t field) {
        bool list = false;
        each_field<T>([&](auto index, const auto& f) {
            if (index != field)
                return true;
            list = ListMember<member_type<decltype(f.member)>>;
            return false;
        });
        if (!list)
            return Take::Whole;
        limit_ = std::numeric_limits<std::size_t>::max();
        const std::string_view name = field_name(field);
        for (const ListBound& bound : lists_) {
            if (bound.field == name)
                limit_ = bound.elements;
        }
        return Take::Elements;
    }

    T& out_;
    std::span<const ListBound> lists_;
    std::array<bool, field_count<T>()> seen_{};
    std::size_t current_ = kNone;
    std::size_t count_ = 0;
    std::size_t limit_ = 0;
    bool positional_ = false;
};

}  // namespace detail

template <Described T>
[[nodiscard]] Result<T> read_streamed(std::string_view text, const StreamBounds& bounds) {
    T value{};
    detail::RecordMembers<T> reader(value, bounds.lists);
    auto read = detail::read_members(text, reader, bounds.values_per_item, bounds.values);
    if (!read)
        return fail(std::move(read.error()));
    return value;
}

}  // namespace vtx::json
