/*
 * Runs one background thread that turns queued commands into frames on Discord's local connection.
 * A sender finds or starts the thread under the slot's lock, appends to the channel's queue under
 * the channel's lock and returns. The thread takes one command at a time, opens or reuses its
 * connection, sends the frame and, for an update, reads the reply before the next command. The
 * channel is held through shared pointers, so it lives as long as the slot, the worker or a waiter
 * needs it. The last applied snapshot has its own lock, so reading it never waits for an exchange
 * with Discord.
 */
#include "launch/discord_worker.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "platform/discord_ipc.hpp"

namespace vtx::launch {

namespace {

using Value = json::Value;
constexpr std::string_view kProductName = "Vantorix";
constexpr std::uint32_t kOpHandshake = 0;
constexpr std::uint32_t kOpFrame = 1;
constexpr std::uint32_t kOpClose = 2;

// The channel between the senders and the worker.
struct WorkerChannel {
    // Guards every other field here, including both counters.
    std::mutex mutex;
    // Signals in both directions: to the worker when a command or the stop arrives, and to waiters
    // when a command has been handled. That is why it is notified with notify_all.
    std::condition_variable changed;
    std::deque<DiscordCommand> queue;
    // Goes up with each push and never down; a waiter compares handled with the value it read
    // here.
    std::uint64_t sent = 0;
    std::uint64_t handled = 0;
    bool stopping = false;
};

// DISCORD_WORKER: the sending end and the thread, made with the first command; stop_discord_worker
// ends and joins the thread, and the next command starts a new one.
struct WorkerSlot {
    // Held while the thread is being started, so two first senders at once cannot start two
    // workers.
    std::mutex mutex;
    std::shared_ptr<WorkerChannel> channel;
    std::thread thread;
};

WorkerSlot& worker_slot() {
    // Allocated once and never destroyed: destroying a joinable std::thread at exit would
    // terminate the program, and late callers still find a valid slot.
    static auto* slot = new WorkerSlot();
    return *slot;
}

// Written by the worker and read or reset from other threads, hence the lock of its own.
struct LastApplied {
    std::mutex mutex;
    std::optional<PresenceSnapshot> snapshot;
};

LastApplied& last_applied() {
    static auto* record = new LastApplied();
    return *record;
}

void record_applied(const PresenceSnapshot& snapshot) {
    auto& record = last_applied();
    std::lock_guard lock(record.mutex);
    record.snapshot = snapshot;
}

struct DiscordConnection {
    platform::DiscordIpc ipc;
    std::string application_id;
};

// A random version 4 UUID in hyphenated lower-case text.
std::string random_uuid_v4() {
    std::array<std::byte, 16> bytes{};
    if (!random::fill(bytes)) {
        // The generator failing leaves a nonce of the clock; Discord only echoes it back.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        // The clock has only eight bytes, so each is used twice; the XOR with the index keeps the
        // halves apart. Bytes 0 and 8 take the same clock byte, one XORed with 0 and the other
        // with 8.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::byte>((static_cast<std::uint64_t>(now) >> ((i % 8) * 8)) ^ i);
    }
    // The high half of byte 6 carries the version: 0xAB becomes 0x4B.
    bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};
    // The top two bits of byte 8 carry the variant and must be binary 10: 0xFF becomes 0xBF.
    bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
        // hyphens, the 36 characters reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += fmt::format("{:02x}", std::to_integer<unsigned>(bytes[i]));
    }
    return out;
}

// A null activity is valid here and is how handle_clear removes what Discord shows. Each frame
// gets a fresh nonce.
Value set_activity_frame(Value activity) {
    Value args = Value::object();
    args["pid"] = static_cast<std::int64_t>(::getpid());
    args["activity"] = std::move(activity);
    Value frame = Value::object();
    frame["cmd"] = "SET_ACTIVITY";
    frame["args"] = std::move(args);
    frame["nonce"] = random_uuid_v4();
    return frame;
}

Value activity_of(const PresenceSnapshot& snapshot, const std::string& state) {
    Value assets = Value::object();
    assets["large_image"] = snapshot.large_image;
    assets["large_text"] = kProductName;
    Value activity = Value::object();
    activity["name"] = kProductName;
    activity["state"] = state;
    activity["details"] = kProductName;
    activity["assets"] = std::move(assets);
    activity["type"] = 0;
    return activity;
}

// The open connection for `id`, reusing one opened for the same id (without testing it); any other is
// dropped first without clearing its activity. Nothing when Discord cannot be reached or refuses.
DiscordConnection* ensure_discord_connection(std::optional<DiscordConnection>& slot, const std::string& id) {
    // The pointer refers into the slot and is good only until the slot is reset. A connection that
    // has died since its last use shows up at the caller's next send.
    if (slot && slot->application_id == id)
        return &*slot;
    slot.reset();
    auto opened = platform::DiscordIpc::open();
    if (!opened) {
        log::warn(kDiscordTarget,
                  "Discord Rich Presence: pipe indisponível (Discord desktop aberto?): app_id={}", id);
        return nullptr;
    }
    platform::DiscordIpc ipc = std::move(*opened);
    Value handshake = Value::object();
    handshake["v"] = 1;
    handshake["client_id"] = id;
    // The handshake has to be the first frame on a new connection and be answered before any
    // activity is sent.
    if (auto sent = ipc.send(kOpHandshake, handshake); !sent) {
        log::warn(kDiscordTarget, "Discord Rich Presence: falha ao enviar handshake: {}",
                  sent.error().render());
        ipc.close();
        return nullptr;
    }
    auto reply = ipc.receive();
    if (!reply) {
        log::warn(kDiscordTarget,
                  "Discord Rich Presence: handshake sem resposta ({}). Discord desktop aberto?",
                  reply.error().render());
        ipc.close();
        return nullptr;
    }
    // The slot is filled only once Discord answers with an ordinary frame. Every other outcome
    // leaves it empty, so the next command opens a connection from scratch.
    if (reply->opcode == kOpFrame) {
        slot.emplace(DiscordConnection{std::move(ipc), id});
        return &*slot;
    }
    if (reply->opcode == kOpClose) {
        // The payload comes from another process, so its shape is checked before the lookup;
        // without a text message the log says "rejeitado".
        const Value* message = reply->payload.is_object() && reply->payload.contains("message")
                                   ? &reply->payload["message"]
                                   : nullptr;
        const std::string text = message != nullptr && message->is_string() ? message->get<std::string>()
                                                                            : std::string("rejeitado");
        log::warn(
            kDiscordTarget,
            "Discord Rich Presence: Application ID inválido ({}) — {}. Copie o ID em Developer Portal → "
            "Informações gerais.",
            id, text);
        ipc.close();
        return nullptr;
    }
    log::warn(kDiscordTarget, "Discord Rich Presence: handshake inesperado (op={}): {}", reply->opcode,
              json::to_compact(reply->payload));
    ipc.close();
    return nullptr;
}

// Connects if needed, sends the activity and reads one reply. A failed connection, a failed send
// or a refusal with a numeric code returns early and leaves the last applied record as it was.
void handle_update(std::optional<DiscordConnection>& slot, const PresenceSnapshot& snapshot) {
    DiscordConnection* connection = ensure_discord_connection(slot, snapshot.application_id);
    if (connection == nullptr)
        return;
    const std::string state = discord_state_text(snapshot);
    if (auto sent = connection->ipc.send(kOpFrame, set_activity_frame(activity_of(snapshot, state))); !sent) {
        log::warn(kDiscordTarget, "Discord Rich Presence: falha ao definir atividade: {}",
                  sent.error().render());
        slot.reset();
        return;
    }
    // Read even though little depends on it: an answer left in the stream would be taken for the
    // reply to the next command.
    auto reply = connection->ipc.receive();
    if (!reply) {
        log::debug(kDiscordTarget, "Discord Rich Presence: sem resposta do set_activity ({})",
                   reply.error().render());
        // A reply cut off by the size or time bound leaves the stream out of step: start afresh.
        if (!connection->ipc.is_open())
            slot.reset();
    } else if (reply->opcode != kOpFrame) {
        log::debug(kDiscordTarget, "Discord Rich Presence: resposta set_activity op={}: {}", reply->opcode,
                   json::to_compact(reply->payload));
    } else if (const Value::json_pointer code_at("/data/code"); reply->payload.contains(code_at)) {
        log::warn(kDiscordTarget, "Discord Rich Presence: Discord recusou atividade: {}",
                  json::to_compact(reply->payload));
        // A numeric code, as in {"data":{"code":4000}}, means the activity was refused: the
        // connection is dropped and nothing is recorded. A code of another type is only logged and
        // the update still counts as applied.
        if (reply->payload.at(code_at).is_number()) {
            slot.reset();
            return;
        }
    }
    log::info(kDiscordTarget, "Discord Rich Presence: ativo — {} (app_id={})", state,
              snapshot.application_id);
    // Also reached when no reply came or its opcode was unexpected: a frame that was sent counts
    // as applied unless it was refused above.
    record_applied(snapshot);
}

// May open a connection just to clear the activity, when none is open or the open one belongs to
// another id. The answer is not read, since the connection closes right after the send.
void handle_clear(std::optional<DiscordConnection>& slot, const std::string& application_id) {
    if (DiscordConnection* connection = ensure_discord_connection(slot, application_id)) {
        (void)connection->ipc.send(kOpFrame, set_activity_frame(Value(nullptr)));
        connection->ipc.close();
        log::info(kDiscordTarget, "Discord Rich Presence: atividade limpa");
    }
    // Done even when Discord could not be reached; otherwise showing the same activity again later
    // would look like no change and be skipped.
    forget_discord_last_applied();
    slot.reset();
}

// Takes the pointer by value, so the channel stays alive after stop_discord_worker has emptied the
// slot. The connection is a local of this thread and needs no lock.
void discord_presence_worker(std::shared_ptr<WorkerChannel> channel) {
    pthread_setname_np(pthread_self(), "discord-presence");
    std::optional<DiscordConnection> connection;
    for (;;) {
        DiscordCommand command;
        {
            // Held only while a command is taken; the exchange with Discord runs unlocked, so
            // senders do not wait for it.
            std::unique_lock lock(channel->mutex);
            channel->changed.wait(lock, [&] { return channel->stopping || !channel->queue.empty(); });
            // The commands still queued at the stop go with the worker, as they went with the program.
            if (channel->stopping)
                return;
            command = std::move(channel->queue.front());
            channel->queue.pop_front();
        }
        try {
            if (auto* update = std::get_if<discord_command::Update>(&command))
                handle_update(connection, update->snapshot);
            else
                handle_clear(connection, std::get<discord_command::Clear>(command).application_id);
        } catch (const std::exception& e) {
            // A library fault on one command never ends the worker or discards the next one.
            log::warn(kDiscordTarget, "Discord Rich Presence: {}", e.what());
            // An exception may have struck halfway through an exchange, so the connection is not
            // reused.
            connection.reset();
        }
        std::lock_guard lock(channel->mutex);
        // Counted after failures too, or a waiter would sit out its whole bound for a command that
        // is already over.
        ++channel->handled;
        channel->changed.notify_all();
    }
}

std::shared_ptr<WorkerChannel> current_channel() {
    auto& slot = worker_slot();
    std::lock_guard lock(slot.mutex);
    return slot.channel;
}

}  // namespace

std::string discord_state_text(const PresenceSnapshot& snapshot) {
    // Playing with an empty name still reads as idle, so the text never ends in a bare "Jogando ".
    if (snapshot.playing && !snapshot.game_name.empty())
        return fmt::format("Jogando {}", snapshot.game_name);
    return "No launcher";
}

void send_discord_command(DiscordCommand command) {
    std::shared_ptr<WorkerChannel> channel;
    {
        auto& slot = worker_slot();
        std::lock_guard lock(slot.mutex);
        if (slot.channel == nullptr) {
            auto fresh = std::make_shared<WorkerChannel>();
            try {
                // The slot gets its channel only after the thread has started; if the start
                // throws, the slot stays empty.
                slot.thread = std::thread(discord_presence_worker, fresh);
            } catch (const std::system_error&) {
                return;  // nothing logged: the next command tries again
            }
            slot.channel = std::move(fresh);
        }
        channel = slot.channel;
    }
    // No failure leaves the worker's loop, only the stop: until then the channel takes the command.
    std::lock_guard lock(channel->mutex);
    channel->queue.push_back(std::move(command));
    // Raised under the same lock as the push, so a waiter never sees a queued command that is not
    // yet counted.
    ++channel->sent;
    channel->changed.notify_all();
}

std::optional<PresenceSnapshot> discord_last_applied() {
    auto& record = last_applied();
    std::lock_guard lock(record.mutex);
    return record.snapshot;
}

void forget_discord_last_applied() {
    auto& record = last_applied();
    std::lock_guard lock(record.mutex);
    record.snapshot.reset();
}

bool wait_for_discord_worker(std::chrono::milliseconds bound) {
    std::shared_ptr<WorkerChannel> channel = current_channel();
    if (channel == nullptr)
        return true;
    std::unique_lock lock(channel->mutex);
    // Fixed at the call: with 5 sent and 3 handled it waits for the fifth, and a sixth sent
    // meanwhile does not prolong the wait.
    const std::uint64_t target = channel->sent;
    return channel->changed.wait_for(lock, bound, [&] { return channel->handled >= target; });
}

// Must not run on the worker's own thread, which cannot join itself. The join lasts as long as the
// command in hand.
void stop_discord_worker() {
    std::shared_ptr<WorkerChannel> channel;
    std::thread thread;
    {
        auto& slot = worker_slot();
        std::lock_guard lock(slot.mutex);
        // Emptying the slot under its lock makes a second call return at once and lets the next
        // sender start a new worker; the join below happens without that lock.
        channel = std::move(slot.channel);
        thread = std::move(slot.thread);
    }
    if (channel == nullptr)
        return;
    {
        std::lock_guard lock(channel->mutex);
        // Set under the channel's lock, so the worker cannot miss it between testing its condition
        // and going to sleep.
        channel->stopping = true;
    }
    channel->changed.notify_all();
    if (thread.joinable())
        thread.join();
}

}  // namespace vtx::launch
