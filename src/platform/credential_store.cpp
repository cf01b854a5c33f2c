#include "platform/credential_store.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
Result<void> ensure_service(GCancellable* cancel) {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancel, &raw);
    if (service == nullptr)
        return store_failure(ErrorPtr(raw));
    g_object_unref(service);  // libsecret keeps its own reference to the shared instance
    return {};
}

// ---- the bound on every call ---------------------------------------------------------------------

// How long a caller waits for the store. A bus that never answers, or a keyring daemon that is
// stuck, would otherwise hold the caller for good (or for the bus's own 25 s per call).
constexpr std::chrono::seconds kCallBound{3};

// One call handed to the store's thread. Its caller waits up to kCallBound; a caller that gave up
// marks it abandoned and cancels it, so a call still queued never runs late (a write landing after
// its caller fell back to the file, or after a sign-out), and one in progress is asked to stop.
struct Call {
    std::function<void(GCancellable*)> run;
    GCancellable* cancel = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool abandoned = false;

    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() { g_object_unref(cancel); }
};

// libsecret keeps one service connection per process and its synchronous calls are not meant to
// overlap, so one thread of its own makes every call in turn. It is never stopped: a call stuck in
// the bus cannot be joined, and the thread ends with the process.
class StoreThread {
  public:
    static StoreThread& instance() {
        static StoreThread* t = new StoreThread();
        return *t;
    }

    // Queues the call unless one that a caller gave up on is still running: the store is stuck, and
    // a new call would only wait behind it. Answers whether it was queued.
    bool submit(const std::shared_ptr<Call>& call) {
        std::lock_guard lock(mutex_);
        if (stuck_)
            return false;
        queue_.push_back(call);
        changed_.notify_one();
        return true;
    }

    // Tells that the caller of the running call gave up on it.
    void gave_up(const std::shared_ptr<Call>& call) {
        std::lock_guard lock(mutex_);
        if (running_ == call)
            stuck_ = true;
    }

  private:
    StoreThread() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        for (;;) {
            std::shared_ptr<Call> call;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !queue_.empty(); });
                call = std::move(queue_.front());
                queue_.pop_front();
                running_ = call;
            }
            bool skip = false;
            {
                std::lock_guard lock(call->mutex);
                skip = call->abandoned;
            }
            if (!skip)
                call->run(call->cancel);
            {
                std::lock_guard lock(mutex_);
                running_.reset();
                stuck_ = false;
            }
            std::lock_guard lock(call->mutex);
            call->done = true;
            call->changed.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Call>> queue_;
    std::shared_ptr<Call> running_;
    bool stuck_ = false;
};

std::unexpected<Error> no_answer() {
    return fail(Error::with_payload(
        fmt::format("Secret Service indisponível (sem resposta em {} s)", kCallBound.count()),
        CredentialFailure{CredentialFailureKind::Unavailable}));
}

// Runs `work` (which takes the call's cancellable) on the store's thread and answers its result, or
// the Unavailable failure when the store has not answered within the bound.
template <class T, class F>
Result<T> bounded(F work) {
    auto result = std::make_shared<std::optional<Result<T>>>();
    auto call = std::make_shared<Call>();
    call->run = [result, work = std::move(work)](GCancellable* cancel) { result->emplace(work(cancel)); };
    StoreThread& thread = StoreThread::instance();
    if (!thread.submit(call))
        return no_answer();
    std::unique_lock lock(call->mutex);
    if (!call->changed.wait_for(lock, kCallBound, [&call] { return call->done; })) {
        call->abandoned = true;
        lock.unlock();
        g_cancellable_cancel(call->cancel);
        thread.gave_up(call);
        return no_answer();
    }
    return std::move(**result);
}

}  // namespace

Result<CredentialEntry> credential_entry(std::string_view service, std::string_view user) {
    if (service.empty() || user.empty())
        return fail("entrada do keyring sem serviço ou usuário");
    return CredentialEntry{std::string(service), std::string(user)};
}

Result<std::optional<std::string>> read_credential(const CredentialEntry& entry) {
    auto work = [entry](GCancellable* cancel) -> Result<std::optional<std::string>> {
        if (auto ok = ensure_service(cancel); !ok)
            return std::unexpected(std::move(ok.error()));
        GError* raw = nullptr;
        ValuePtr value(secret_password_lookup_binary_sync(schema(), cancel, &raw, "service",
                                                          entry.service.c_str(), "username",
                                                          entry.user.c_str(), nullptr));
        if (raw != nullptr)
            return store_failure(ErrorPtr(raw));
        if (!value)
            return std::optional<std::string>();
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(data, length));
    };
    return bounded<std::optional<std::string>>(std::move(work));
}

Result<void> write_credential(const CredentialEntry& entry, std::string_view secret) {
    auto work = [entry, secret = std::string(secret)](GCancellable* cancel) -> Result<void> {
        if (auto ok = ensure_service(cancel); !ok)
            return ok;
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        const std::string label = fmt::format("{} ({})", entry.service, entry.user);
        GError* raw = nullptr;
        const gboolean stored = secret_password_store_binary_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), cancel, &raw, "service",
            entry.service.c_str(), "username", entry.user.c_str(), nullptr);
        if (!stored)
            return store_failure(ErrorPtr(raw));
        return {};
    };
    return bounded<void>(std::move(work));
}

Result<bool> delete_credential(const CredentialEntry& entry) {
    auto work = [entry](GCancellable* cancel) -> Result<bool> {
        if (auto ok = ensure_service(cancel); !ok)
            return std::unexpected(std::move(ok.error()));
        GError* raw = nullptr;
        const gboolean removed =
            secret_password_clear_sync(schema(), cancel, &raw, "service", entry.service.c_str(), "username",
                                       entry.user.c_str(), nullptr);
        if (raw != nullptr)
            return store_failure(ErrorPtr(raw));
        return removed != FALSE;
    };
    return bounded<bool>(std::move(work));
}

}  // namespace vtx::platform
