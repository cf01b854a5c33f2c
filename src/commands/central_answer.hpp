// Where a central result becomes the page's answer: the error's rendered text is the one rejection
// text, the same for every kind of failure.
#pragma once

#include "base/error.hpp"
#include "base/json.hpp"
#include "commands/dispatch.hpp"

namespace vtx::commands {

template <class T>
[[nodiscard]] Answer rejected(const Result<T>& result) {
    return reject(result.error());
}

// A value the service answered, passed on as it came, or the rejection.
[[nodiscard]] inline Answer value_or_rejected(const Result<json::Value>& result) {
    if (!result)
        return rejected(result);
    return *result;
}

// null for a success without a value.
[[nodiscard]] inline Answer null_or_rejected(const Result<void>& result) {
    if (!result)
        return rejected(result);
    return Json(nullptr);
}

// A record written with its field table, or the rejection.
template <class T>
[[nodiscard]] Answer record_or_rejected(const Result<T>& result) {
    if (!result)
        return rejected(result);
    return json::to_value(*result);
}

}  // namespace vtx::commands
