/*
 * Puts the C library's environment calls behind one mutex, held for the whole of each access.
 * Names and values given as string views are first copied into strings, because the C calls need a
 * terminating null byte that a view need not have.
 */
#include "base/env.hpp"

#include <cstdlib>
#include <mutex>

#include "base/text.hpp"

extern char** environ;

namespace vtx::env {
namespace {

std::mutex& environment_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
    const std::string key(name);
    std::lock_guard guard(environment_lock());
    const char* value = std::getenv(key.c_str());
    if (value == nullptr)
        return std::nullopt;
    // Copied while the guard is still held: a later setenv or unsetenv may invalidate the pointer
    // getenv returned.
    return std::string(value);
}

std::optional<std::string> text(std::string_view name) {
    auto value = get(name);
    if (value && !vtx::text::is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

std::vector<std::string> snapshot() {
    std::lock_guard guard(environment_lock());
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

void set(std::string_view name, std::string_view value, bool replace) {
    const std::string key(name);
    const std::string text_value(value);
    std::lock_guard guard(environment_lock());
    ::setenv(key.c_str(), text_value.c_str(), replace ? 1 : 0);
}

void unset(std::string_view name) {
    const std::string key(name);
    std::lock_guard guard(environment_lock());
    ::unsetenv(key.c_str());
}

}  // namespace vtx::env
