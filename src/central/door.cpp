/*
 * Sends a described request to the central service and, where its access mode asks for it, renews
 * the session after a 401 and sends again. send picks a shared client, loads the session unless
 * the request is public, resolves the address and judges the first answer. Renewals and edits of
 * the stored session take the same process-wide lock, and save only if the session's generation is
 * still the one they loaded. The renewal request goes back through send as a public one, which
 * keeps it from renewing in turn. The clients are built once and shared by the process.
 */
#include "central/door.hpp"

#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/env.hpp"
#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "config/paths.hpp"

namespace vtx::central {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kRenewalAttempts = 3;

// ---- the renewal lock ---------------------------------------------------------------------------

// One permit, handed on in arrival order. A waiting task is a suspended coroutine: no thread of
// the runtime blocks while another task renews. The channel's one buffer slot is the permit:
// taking it is a send, giving it back a receive.
class RenewalLock {
  public:
    explicit RenewalLock(asio::any_io_executor executor) : slot_(std::move(executor), 1) {}

    asio::awaitable<void> acquire() {
        co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
    }
    void release() {
        (void)slot_.try_receive([](boost::system::error_code) {});
    }

  private:
    asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

RenewalLock& renewal_lock() {
    // Built on first use; a function static is initialised once even when several threads arrive
    // together. It is never deleted, so a Permit that ends during shutdown still finds the lock.
    static RenewalLock* lock = new RenewalLock(runtime::executor());  // lives as long as the process
    return *lock;
}

// Gives the permit back however the renewal ends.
struct Permit {
    // Declare one only after acquire() has completed: construction does not take the permit, yet
    // destruction gives it back.
    Permit() = default;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { renewal_lock().release(); }
};

// The stored session and its generation, read on the blocking pool.
asio::awaitable<Result<StoredSession>> load_stored_async() {
    auto load = [] { return load_stored_session(); };
    co_return co_await runtime::blocking(std::move(load));
}

// ---- sending ------------------------------------------------------------------------------------

http::Request build_request(const CentralRequest& description, std::string url, const std::string* token) {
    // The description is copied from, not moved, since send builds the retry from it as well. A
    // null token leaves out the Authorization header, which is how public requests go out.
    http::Request request;
    request.method = description.method;
    request.url = std::move(url);
    if (token != nullptr)
        request.headers.emplace_back("Authorization", fmt::format("Bearer {}", *token));
    if (description.body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = json::to_compact(*description.body);
    }
    request.form = description.form;
    request.cancel = description.cancel;
    request.timeout = description.timeout;
    return request;
}

// Sorts a failed send into read error or network error. A Body failure with status 200 reported is
// a read error carrying 200. One without a status is a read error carrying 0, unless
// unreadable_needs_status is set, which makes it a network error. Other kinds are network errors.
// With plain set, the caller's wording is passed on in neither case.
Error transfer_failure(const std::string& url, const Error& e, const TransferWords& words) {
    const http::TransferError* transfer = http::transfer_error(e);
    // The status of an answer that had begun, as the engine reported it.
    const std::optional<int> status =
        http::answer_started(e) ? std::optional<int>(transfer->status) : std::nullopt;
    const bool broke_off = transfer != nullptr && transfer->kind == http::TransferErrorKind::Body &&
                           (status || !words.unreadable_needs_status);
    if (broke_off)
        return response_read_error(words.plain ? std::string_view() : words.unreadable, e,
                                   status.value_or(0));
    return network_error(words.plain ? std::string_view() : words.network, url, e);
}

asio::awaitable<Result<http::Response>> send_once(const std::shared_ptr<http::Client>& client,
                                                  http::Request request,
                                                  const TransferWords& words) {
    // Copied before request is moved away, because the error text needs it. client and words are
    // references into the caller's frame, so the call must be awaited while those live.
    const std::string url = request.url;
    auto sent = co_await client->send(std::move(request));
    if (!sent)
        co_return fail(transfer_failure(url, sent.error(), words));
    co_return std::move(*sent);
}

AuthSession renewed_session(AuthApiResponse answer, const AuthSession& previous) {
    // An answer without game credentials keeps the ones the session had.
    const bool keep_game_session = !answer.yggdrasil;
    AuthSession session = session_from_answer(std::move(answer));
    if (keep_game_session)
        session.yggdrasil = previous.yggdrasil;
    return session;
}

// A refusal of the renewal whose body names a transfer failure on the service's side is worth
// another attempt.
bool names_transfer_failure(std::string_view body) {
    for (std::string_view word : {"Falha de rede", "HTTP client", "timeout", "Resposta invalida"}) {
        if (body.find(word) != std::string_view::npos)
            return true;
    }
    return false;
}

struct RenewalBody {
    std::string refresh_token;
};

}  // namespace
}  // namespace vtx::central

// Stands outside the unnamed namespace because a specialisation belongs to its template's own
// namespace, and comes before refresh_api_tokens, which writes the body with it.
template <>
struct vtx::json::Record<vtx::central::RenewalBody> {
    using T = vtx::central::RenewalBody;
    static constexpr std::string_view name = "RenewalBody";
    static constexpr auto fields = std::make_tuple(json::field("refresh_token", &T::refresh_token));
};

namespace vtx::central {

// ---- the shared clients -------------------------------------------------------------------------

std::string user_agent() {
    return fmt::format("Vantorix/{}", VTX_VERSION);
}

Result<std::shared_ptr<http::Client>> build_central_client(std::string_view agent,
                                                           std::chrono::seconds total_timeout) {
    auto client = http::Client::create(http::ClientOptions{
        .user_agent = std::string(agent),
        .connect_timeout = std::chrono::seconds(30),
        .total_timeout = total_timeout,
    });
    if (!client)
        return failf("Falha ao criar o cliente HTTP da Central: {}", client.error().render());
    return *client;
}

Result<CentralClients> build_central_clients() {
    const std::string agent = user_agent();
    using std::chrono::seconds;
    CentralClients clients;
    // In the record's order; the first failure is the answer.
    const std::pair<std::shared_ptr<http::Client>*, seconds> slots[] = {
        {&clients.general, kGeneralClientTimeout},
        {&clients.quick, seconds(10)},
        {&clients.upload, seconds(30)},
        {&clients.update_check, seconds(20)},
        {&clients.update_download, seconds(600)},
    };
    // slots holds pointers to members of clients, so this loop fills the record in place. On a
    // failure the clients built so far are dropped with it.
    for (const auto& [slot, timeout] : slots) {
        auto client = build_central_client(agent, timeout);
        if (!client)
            return fail(client.error());
        *slot = std::move(*client);
    }
    return clients;
}

Result<CentralClients> central_clients() {
    // The outcome is kept for the life of the process, failure included: a failed build is not
    // tried again. Callers get copies of the record, whose shared pointers lead to the same
    // clients.
    static const Result<CentralClients> clients = build_central_clients();
    return clients;
}

Result<std::shared_ptr<http::Client>> central_client(CentralClient which) {
    auto clients = central_clients();
    if (!clients)
        return fail(message_error(clients.error().render()));
    switch (which) {
        case CentralClient::General:
            return clients->general;
        case CentralClient::Quick:
            return clients->quick;
        case CentralClient::Upload:
            return clients->upload;
        case CentralClient::UpdateCheck:
            return clients->update_check;
        case CentralClient::UpdateDownload:
            return clients->update_download;
    }
    return clients->general;
}

// ---- the address --------------------------------------------------------------------------------

asio::awaitable<CentralAddress> central_address() {
    if (auto current = config::central_url_if_current())
        co_return CentralAddress{std::move(current->url), current->source};
    // config.json may be read (and a retired address in it rewritten), so off the runtime threads.
    auto work = [] { return config::cached_central_url(); };
    config::ResolvedCentralUrl resolved = co_await runtime::blocking(std::move(work));
    co_return CentralAddress{std::move(resolved.url), resolved.source};
}

// Takes path by value so that it survives the suspension, even when the caller passes a temporary
// such as path + query.
asio::awaitable<std::string> central_url_async(std::string path) {
    CentralAddress address = co_await central_address();
    co_return address.base + path;
}

// ---- the one send -------------------------------------------------------------------------------

asio::awaitable<Result<http::Response>> send(CentralRequest request) {
    auto client = central_client(request.client);
    if (!client)
        co_return fail(std::move(client.error()));

    std::optional<AuthSession> session;
    if (request.access != Access::Public) {
        auto loaded = co_await load_signed_in(request.not_signed_in);
        if (!loaded)
            co_return fail(std::move(loaded.error()));
        session = std::move(*loaded);
    }
    const std::string url = co_await central_url_async(request.path + request.query);

    const std::string* token = session ? &session->access_token : nullptr;
    auto first = co_await send_once(*client, build_request(request, url, token), request.words);
    // A transport failure, any status but 401, and a 401 outside Renewing mode go back as they
    // are.
    if (!first || first->status != 401 || request.access != Access::Renewing)
        co_return std::move(first);

    log::info(request.log_target, "{}", request.renewal_note);
    std::string renewed_token;
    auto renewed = co_await refresh_session_locked(*session);
    if (renewed) {
        renewed_token = renewed->access_token;
    } else if (request.after_renewal == AfterRenewal::AsItIs) {
        // In this mode the caller sees why the renewal failed instead of the general expiry error.
        co_return fail(std::move(renewed.error()));
    } else {
        // The renewal's own failure is not reported: the player only needs to sign in again,
        // unless a session stored meanwhile (a new login) has a token worth one more try.
        auto stored = co_await load_session_async();
        // The token that just met the 401 is not worth a retry, so an unchanged session ends as
        // expired, as does one that is gone or cannot be read.
        if (!stored || !*stored || (*stored)->access_token == session->access_token)
            co_return fail(session_expired_error());
        renewed_token = (*stored)->access_token;
    }

    // Same description and address; only the token and the words for a failure differ. A second
    // 401 is not renewed again: it becomes the expiry error with AfterRenewal::Expired and is
    // otherwise answered as a response.
    auto second =
        co_await send_once(*client, build_request(request, url, &renewed_token), request.retry_words);
    if (second && second->status == 401 && request.after_renewal == AfterRenewal::Expired)
        co_return fail(session_expired_error());
    co_return std::move(second);
}

// ---- the session and its renewal ----------------------------------------------------------------

AuthSession session_from_answer(AuthApiResponse answer) {
    // expires_in is unsigned: a lifetime past the end of the clock's range ends with the range.
    const std::int64_t now = unix_now();
    // If now is 100 below the maximum, room is 100: an expires_in of 99 gives the maximum minus 1,
    // and 100 or more gives the maximum. Comparing while unsigned keeps the later cast in range.
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - now);
    AuthSession session;
    session.access_token = std::move(answer.access_token);
    session.refresh_token = std::move(answer.refresh_token);
    session.expires_in = answer.expires_in;
    session.token_type = std::move(answer.token_type);
    session.player = std::move(answer.player);
    session.yggdrasil = std::move(answer.yggdrasil);
    session.expires_at = answer.expires_in >= room ? std::numeric_limits<std::int64_t>::max()
                                                   : now + static_cast<std::int64_t>(answer.expires_in);
    return session;
}

asio::awaitable<Result<std::optional<AuthSession>>> load_session_async() {
    auto work = [] { return load_session(); };
    co_return co_await runtime::blocking(std::move(work));
}

asio::awaitable<Result<AuthSession>> load_signed_in(std::string_view not_signed_in) {
    // Copied before the first suspension: the caller's text may not outlive it.
    std::string text(not_signed_in);
    auto loaded = co_await load_session_async();
    if (!loaded)
        co_return fail(std::move(loaded.error()));
    if (!*loaded)
        co_return fail(not_logged_in_error(text));
    co_return std::move(**loaded);
}

asio::awaitable<Result<AuthSession>> refresh_session_locked(AuthSession refused) {
    // Waiting tasks look at the stored session only after the holder has finished. Two requests
    // refused with token A thus cost one renewal: the first stores B, the second finds B in place
    // of A and returns it.
    co_await renewal_lock().acquire();
    const Permit permit;

    auto loaded = co_await load_stored_async();
    if (!loaded)
        co_return fail(std::move(loaded.error()));
    // Signed out since the refused request was sent: there is nothing left to renew.
    if (!loaded->session)
        co_return fail(not_logged_in_error(kNotSignedInText));
    if (loaded->session->refresh_token != refused.refresh_token ||
        loaded->session->access_token != refused.access_token) {
        co_return std::move(*loaded->session);
    }

    auto renewed = co_await refresh_api_tokens(std::move(refused));
    if (!renewed)
        co_return fail(std::move(renewed.error()));
    // Stored only while no sign-out or sign-in came during the renewal: a sign-out holds, and a
    // sign-in's session is the answer.
    auto save = [generation = loaded->generation, session = *renewed] {
        return save_session_if_generation(generation, session);
    };
    auto saved = co_await runtime::blocking(std::move(save));
    if (!saved)
        co_return fail(std::move(saved.error()));
    // False is no error: the generation had moved on since the load, so the renewed tokens were
    // not stored. After a sign-out the second load finds nothing and the call fails; after a
    // sign-in it finds the new session and returns that.
    if (!*saved) {
        auto stored = co_await load_session_async();
        if (!stored)
            co_return fail(std::move(stored.error()));
        if (!*stored)
            co_return fail(not_logged_in_error(kNotSignedInText));
        co_return std::move(**stored);
    }
    co_return std::move(*renewed);
}

// Applies change to the stored session under the renewal lock, so it cannot interleave with a
// renewal's load and save. False means nothing was stored: there was no session, change declined,
// or the generation moved on before the save. change works on a loaded copy, so edits it makes
// before returning false are lost.
asio::awaitable<Result<bool>> change_stored_session(std::function<bool(AuthSession&)> change) {
    co_await renewal_lock().acquire();
    const Permit permit;

    auto loaded = co_await load_stored_async();
    if (!loaded)
        co_return fail(std::move(loaded.error()));
    if (!loaded->session || !change(*loaded->session))
        co_return false;
    auto save = [generation = loaded->generation, session = std::move(*loaded->session)] {
        return save_session_if_generation(generation, session);
    };
    co_return co_await runtime::blocking(std::move(save));
}

asio::awaitable<Result<AuthSession>> refresh_api_tokens(AuthSession session) {
    // Public access matters here: refresh_session_locked calls this while holding the renewal
    // lock, and a request that renewed on a 401 would wait for that same lock without end.
    CentralRequest request{
        .method = "POST",
        .path = "/api/auth/refresh",
        .body = json::to_body(RenewalBody{session.refresh_token}),
        .access = Access::Public,
    };
    Error last;
    for (int attempt = 0; attempt < kRenewalAttempts; ++attempt) {
        // The waits before the second and third attempts are 1000 ms and 2000 ms before scaling,
        // so 3 seconds at most in all.
        if (attempt > 0)
            co_await runtime::sleep_for(runtime::scaled(attempt == 1 ? 1000ms : 2000ms));
        auto sent = co_await send(request);
        if (!sent) {
            last = std::move(sent.error());
        } else if (!sent->success()) {
            last = refusal_error(
                fmt::format("Refresh API HTTP {}: {}", http::status_text(sent->status), sent->body),
                names_transfer_failure(sent->body));
        } else {
            auto answer = json::read<AuthApiResponse>(sent->body);
            if (answer)
                co_return renewed_session(std::move(*answer), session);
            last = json_error(std::move(answer.error()));
        }
        // Each failing branch has set last, so an early break and a used-up loop both report the
        // latest failure.
        if (!is_transient(last))
            break;
    }
    co_return fail(std::move(last));
}

}  // namespace vtx::central
