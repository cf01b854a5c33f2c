// Errors as values: a message, an optional cause (so a chain of contexts) and an optional typed
// payload that callers can look for anywhere along the chain.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace vtx {

class Error {
  public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // An error that carries a typed payload; the message is what the error renders as.
    template <class Payload>
    static Error with_payload(std::string message, Payload payload) {
        Error e(std::move(message));
        e.payload_ = std::make_shared<std::any>(std::move(payload));
        return e;
    }

    // Wraps this error as the cause of a new one: "context: cause" when rendered.
    [[nodiscard]] Error context(std::string context) const& {
        Error outer(std::move(context));
        outer.cause_ = std::make_shared<const Error>(*this);
        return outer;
    }
    [[nodiscard]] Error context(std::string context) && {
        Error outer(std::move(context));
        outer.cause_ = std::make_shared<const Error>(std::move(*this));
        return outer;
    }
    // The same, with a typed payload on the new outer link.
    template <class Payload>
    [[nodiscard]] Error context(std::string context, Payload payload) const {
        Error outer = this->context(std::move(context));
        outer.payload_ = std::make_shared<std::any>(std::move(payload));
        return outer;
    }

    // The message of this link alone.
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] const Error* cause() const noexcept { return cause_.get(); }

    // The whole chain joined as "outer: inner: innermost".
    [[nodiscard]] std::string render() const {
        std::string out = message_;
        for (const Error* e = cause_.get(); e != nullptr; e = e->cause_.get()) {
            if (!out.empty() && !e->message_.empty())
                out += ": ";
            out += e->message_;
        }
        return out;
    }

    // The first payload of type T along the chain, outermost first.
    template <class T>
    [[nodiscard]] const T* find() const noexcept {
        for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
            if (e->payload_) {
                if (const T* p = std::any_cast<T>(e->payload_.get()))
                    return p;
            }
        }
        return nullptr;
    }

    friend bool operator==(const Error& a, const Error& b) { return a.render() == b.render(); }

  private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    std::shared_ptr<std::any> payload_;
};

template <class T>
using Result = std::expected<T, Error>;

// `return fail("...")` from a function answering Result<T>.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
    return fail(fmt::format(f, std::forward<Args>(args)...));
}

// The number of a failed system call, carried by the errors made from one so that callers can
// read it back (for a result code, say) without parsing the text.
struct OsError {
    int code = 0;
};

// "message (os error N)": how a system error reads wherever the program reports one.
inline std::string os_error_text(int code) {
    return fmt::format("{} (os error {})", std::generic_category().message(code), code);
}

// The same for an error code of the standard library or of Asio: system errors read as above,
// errors of other categories (a resolver's, say) keep their own message.
inline std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return os_error_text(ec.value());
    return ec.message();
}

// A failure made from a system error number: its text, with the number as an OsError payload.
inline std::unexpected<Error> fail_os(int code) {
    return fail(Error::with_payload(os_error_text(code), OsError{code}));
}

}  // namespace vtx

template <>
struct fmt::formatter<vtx::Error> : fmt::formatter<std::string_view> {
    auto format(const vtx::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.render(), ctx);
    }
};
