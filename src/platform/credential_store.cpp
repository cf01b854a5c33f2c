#include "platform/credential_store.hpp"

#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <libsecret/secret.h>

namespace vtx::platform {
namespace {

// Entries are found by their two attributes alone, whatever schema name wrote them.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "br.com.vantorix.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &s;
}

// libsecret keeps one service connection per process; its synchronous calls are not meant to
// overlap from several threads.
std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// No bus to reach, or nobody on it who answers for the Secret Service.
bool is_unavailable(const GError& e) {
    if (e.domain == G_IO_ERROR)
        return e.code != G_IO_ERROR_CANCELLED;
    if (e.domain == G_DBUS_ERROR) {
        switch (e.code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
                return true;
            default:
                return false;
        }
    }
    return false;
}

std::unexpected<Error> store_failure(ErrorPtr e) {
    const std::string message = e ? e->message : "falha sem descrição";
    if (e && is_unavailable(*e)) {
        return fail(Error::with_payload(fmt::format("Secret Service indisponível ({})", message),
                                        CredentialFailure{CredentialFailureKind::Unavailable}));
    }
    return fail(Error::with_payload(message, CredentialFailure{CredentialFailureKind::Other}));
}

// Connects on first use; a failure here means there is no store to talk to at all.
Result<void> ensure_service() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    if (service == nullptr)
        return store_failure(ErrorPtr(raw));
    g_object_unref(service);  // libsecret keeps its own reference to the shared instance
    return {};
}

}  // namespace

Result<CredentialEntry> credential_entry(std::string_view service, std::string_view user) {
    if (service.empty() || user.empty())
        return fail("entrada do keyring sem serviço ou usuário");
    return CredentialEntry{std::string(service), std::string(user)};
}

Result<std::optional<std::string>> read_credential(const CredentialEntry& entry) {
    std::lock_guard lock(store_mutex());
    if (auto ok = ensure_service(); !ok)
        return std::unexpected(std::move(ok.error()));
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(
        schema(), nullptr, &raw, "service", entry.service.c_str(), "username", entry.user.c_str(), nullptr));
    if (raw != nullptr)
        return store_failure(ErrorPtr(raw));
    if (!value)
        return std::optional<std::string>();
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(data, length));
}

Result<void> write_credential(const CredentialEntry& entry, std::string_view secret) {
    std::lock_guard lock(store_mutex());
    if (auto ok = ensure_service(); !ok)
        return ok;
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = fmt::format("{} ({})", entry.service, entry.user);
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw, "service",
        entry.service.c_str(), "username", entry.user.c_str(), nullptr);
    if (!stored)
        return store_failure(ErrorPtr(raw));
    return {};
}

Result<bool> delete_credential(const CredentialEntry& entry) {
    std::lock_guard lock(store_mutex());
    if (auto ok = ensure_service(); !ok)
        return std::unexpected(std::move(ok.error()));
    GError* raw = nullptr;
    const gboolean removed = secret_password_clear_sync(
        schema(), nullptr, &raw, "service", entry.service.c_str(), "username", entry.user.c_str(), nullptr);
    if (raw != nullptr)
        return store_failure(ErrorPtr(raw));
    return removed != FALSE;
}

}  // namespace vtx::platform
