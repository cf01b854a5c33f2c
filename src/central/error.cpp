/*
 * Builds each failure as an Error with a CentralError payload and reads that payload back.
 * Failures without a source go through make; those with one add context to the source, through
 * wrap or directly when more than the kind must be set. The look-ups at the end go through
 * find_central_error, so they judge by the payload and never by the text.
 */
#include "central/error.hpp"

#include <utility>

#include <fmt/format.h>

namespace vtx::central {
namespace {

Error make(CentralErrorKind kind, std::string text) {
    return Error::with_payload(std::move(text), CentralError{kind});
}

// The source stays the cause, so the text reads "{context}: {source}" and a caller can still
// reach the source's own payload (a transfer error, say).
Error wrap(CentralErrorKind kind, std::string context, const Error& source) {
    return source.context(std::move(context), CentralError{kind});
}

}  // namespace

Error message_error(std::string text) {
    return make(CentralErrorKind::Message, std::move(text));
}
Error not_logged_in_error() {
    return make(CentralErrorKind::NotLoggedIn, std::string(kNotLoggedInText));
}
Error not_logged_in_error(std::string_view text) {
    return make(CentralErrorKind::NotLoggedIn, std::string(text));
}
// Bypasses make, which sets only the kind: the flag is what tells a refusal worth retrying from a
// plain message_error, as both have kind Message.
Error refusal_error(std::string text, bool transient) {
    return Error::with_payload(std::move(text), CentralError{CentralErrorKind::Message, transient});
}
Error session_expired_error() {
    return make(CentralErrorKind::SessionExpired, std::string(kSessionExpiredText));
}
Error network_error(std::string_view url, Error source) {
    return wrap(CentralErrorKind::Network, fmt::format("Falha de rede ({})", url), source);
}
Error response_read_error(Error source) {
    return wrap(CentralErrorKind::ResponseRead, "Falha ao ler resposta", source);
}
Error network_error(std::string_view words, std::string_view url, Error source) {
    // The empty context still attaches the payload; without it is_transient would find no Network
    // kind here.
    if (words.empty())
        return source.context("", CentralError{CentralErrorKind::Network});
    return wrap(CentralErrorKind::Network, fmt::format("{} ({})", words, url), source);
}
Error response_read_error(std::string_view words, Error source, int status) {
    const CentralError payload{.kind = CentralErrorKind::ResponseRead, .status = status};
    if (words.empty())
        return source.context("", payload);
    return source.context(std::string(words), payload);
}
Error json_error(Error source) {
    return wrap(CentralErrorKind::Json, "JSON invalido", source);
}
Error auth_dir_error(Error source) {
    return wrap(CentralErrorKind::AuthDir, "Falha ao criar pasta auth", source);
}
Error session_write_error(Error source) {
    return wrap(CentralErrorKind::SessionWrite, "Gravar session.json", source);
}
Error keyring_error(std::string_view store_text) {
    return make(CentralErrorKind::Keyring, fmt::format("Keyring indisponivel: {}", store_text));
}
// Both stores share the kind SessionJson, so is_central_error cannot tell them apart; only the
// text names the store.
Error session_json_error(std::string_view kind, Error source) {
    return wrap(CentralErrorKind::SessionJson, fmt::format("JSON sessao ({}) invalido", kind), source);
}

const CentralError* find_central_error(const Error& e) noexcept {
    return e.find<CentralError>();
}

// Only the payload that find_central_error returns counts, not a further CentralError in the
// chain.
bool is_central_error(const Error& e, CentralErrorKind kind) noexcept {
    const CentralError* found = find_central_error(e);
    return found != nullptr && found->kind == kind;
}

bool is_transient(const Error& e) noexcept {
    const CentralError* found = find_central_error(e);
    if (found == nullptr)
        return false;
    // Network and ResponseRead qualify by kind alone, with their flag left false;
    // refusal_error(text, true) qualifies by the flag.
    return found->kind == CentralErrorKind::Network || found->kind == CentralErrorKind::ResponseRead ||
           found->transient;
}

}  // namespace vtx::central
