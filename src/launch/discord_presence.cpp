#include "launch/discord_presence.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/json_stream.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"
#include "packs/catalogue.hpp"

namespace vtx::launch {
namespace {

// The catalogue as the presence reads it: its "discord_presence" member alone.
struct PartialManifest {
    ManifestDiscordPresence discord_presence;
};

}  // namespace
}  // namespace vtx::launch

template <>
struct vtx::json::Record<vtx::launch::PartialManifest> {
    using T = vtx::launch::PartialManifest;
    static constexpr std::string_view name = "PartialManifest";
    static constexpr bool positional = true;
    static constexpr auto fields =
        std::make_tuple(json::field("discord_presence", &T::discord_presence, json::Presence::Default));
};

namespace vtx::launch {
namespace {

constexpr std::chrono::milliseconds kDiscordRefreshPeriod{90000};
// How long shutdown lets the worker take to deliver its clear before the games and the program end.
constexpr std::chrono::milliseconds kShutdownClearWait{1000};

// DISCORD_STATE: none while the presence is off.
struct PresenceState {
    std::mutex mutex;
    std::optional<PresenceSnapshot> snapshot;
};

PresenceState& presence_state() {
    static auto* state = new PresenceState();
    return *state;
}

// DISCORD_REFRESH_STARTED, and which started loop is the current one.
std::atomic<bool> refresh_started{false};
std::atomic<std::uint64_t> refresh_generation{0};

// Two applications of settings (two catalogue fetches close together, the cache at start-up) never
// interleave, so the cache written last is the one applied last.
std::mutex& settings_order() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::optional<PresenceSnapshot> take_presence_state() {
    auto& state = presence_state();
    std::lock_guard lock(state.mutex);
    return std::exchange(state.snapshot, std::nullopt);
}

// A timer on the runtime; it ends with the runtime at shutdown.
boost::asio::awaitable<void> discord_refresh_loop(std::uint64_t generation) {
    for (;;) {
        co_await runtime::sleep_for(runtime::scaled(kDiscordRefreshPeriod));
        // A loop left from before a shutdown gives way to the one a later start began.
        if (refresh_generation.load() != generation)
            co_return;
        std::optional<PresenceSnapshot> snapshot = discord_presence_snapshot();
        if (snapshot)
            send_discord_command(discord_command::Update{std::move(*snapshot)});
    }
}

void start_refresh_loop_once() {
    if (refresh_started.exchange(true))
        return;
    const std::uint64_t generation = ++refresh_generation;
    runtime::spawn(discord_refresh_loop(generation));
}

void turn_presence_off() {
    std::optional<PresenceSnapshot> old = take_presence_state();
    if (!old)
        return;
    forget_discord_last_applied();
    send_discord_command(discord_command::Clear{old->application_id});
}

void write_presence_cache(const ManifestDiscordPresence& settings) {
    const std::string text = json::to_pretty(json::to_value(settings));
    if (auto written = atomic_file::write_atomic(discord_presence_cache_path(), text); !written)
        log::warn(kDiscordTarget, "Discord Rich Presence: falha ao salvar cache local ({})",
                  written.error().render());
}

// start_discord_presence with the order lock held.
void apply_presence_settings(const ManifestDiscordPresence& settings) {
    write_presence_cache(settings);
    if (!settings.enabled) {
        log::debug(kDiscordTarget, "Discord Rich Presence desligado");
        turn_presence_off();
        return;
    }
    const std::string_view id = text::trim_unicode(settings.application_id);
    if (!is_accepted_application_id(id)) {
        log::warn(kDiscordTarget, "Discord Rich Presence: Application ID inválido no formato ({})", id);
        turn_presence_off();
        return;
    }
    const std::string_view key = text::trim_unicode(settings.large_image);
    const std::string large_image(key.empty() ? kDefaultLargeImage : key);

    PresenceSnapshot copy;
    {
        auto& state = presence_state();
        std::lock_guard lock(state.mutex);
        if (state.snapshot && state.snapshot->application_id == id &&
            state.snapshot->large_image == large_image)
            return;
        PresenceSnapshot next = state.snapshot.value_or(PresenceSnapshot{});
        next.application_id = std::string(id);
        next.large_image = large_image;
        state.snapshot = next;
        copy = std::move(next);
    }
    start_refresh_loop_once();
    send_discord_command(discord_command::Update{std::move(copy)});
}

std::optional<ManifestDiscordPresence> read_presence_cache() {
    auto text = atomic_file::read_file(discord_presence_cache_path());
    if (!text)
        return std::nullopt;
    auto settings = json::read<ManifestDiscordPresence>(*text);
    if (!settings)
        return std::nullopt;
    return std::move(*settings);
}

}  // namespace

std::filesystem::path discord_presence_cache_path() {
    return config::data_root() / "discord_presence.json";
}

bool is_accepted_application_id(std::string_view trimmed) {
    if (trimmed.size() < 17 || trimmed.size() > 20)
        return false;
    for (char c : trimmed) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

void load_discord_presence_cache() {
    std::lock_guard order(settings_order());
    auto text = atomic_file::read_file(discord_presence_cache_path());
    if (!text)
        return;
    auto settings = json::read<ManifestDiscordPresence>(*text);
    if (!settings) {
        log::warn(kDiscordTarget, "Discord Rich Presence: cache local inválido ({})",
                  settings.error().render());
        return;
    }
    apply_presence_settings(*settings);
}

void start_discord_presence(const ManifestDiscordPresence& settings) {
    std::lock_guard order(settings_order());
    apply_presence_settings(settings);
}

void apply_manifest_discord_presence(std::string_view catalogue_text) {
    // Only its own member is read, streamed: the rest of the catalogue is skipped unbuilt, so a
    // catalogue of many small values costs no tree of its own here either.
    const json::StreamBounds bounds{.values_per_item = packs::kMaxManifestEntryValues,
                                    .values = packs::kMaxManifestValues};
    auto manifest = json::read_streamed<PartialManifest>(catalogue_text, bounds);
    if (!manifest) {
        log::debug(kDiscordTarget, "Manifest sem discord_presence válido: {}", manifest.error().render());
        return;
    }
    std::lock_guard order(settings_order());
    const ManifestDiscordPresence& offered = manifest->discord_presence;
    if (!offered.enabled) {
        std::optional<ManifestDiscordPresence> cached = read_presence_cache();
        if (cached && cached->enabled) {
            log::info(kDiscordTarget, "Discord Rich Presence: manifest desligado — mantendo cache local");
            apply_presence_settings(*cached);
            return;
        }
    }
    apply_presence_settings(offered);
}

void start_discord_presence_update(std::string_view catalogue_text) {
    runtime::post_blocking(runtime::blocking_pool().get_executor(), [text = std::string(catalogue_text)] {
        try {
            apply_manifest_discord_presence(text);
        } catch (const std::exception& e) {
            log::warn(kDiscordTarget, "Discord Rich Presence: {}", e.what());
        }
    });
}

void set_discord_playing(std::string_view pack_name) {
    const std::string_view name = text::trim_unicode(pack_name);
    if (name.empty())
        return;
    PresenceSnapshot copy;
    {
        auto& state = presence_state();
        std::lock_guard lock(state.mutex);
        if (!state.snapshot)
            return;  // a launch while the presence is off is not remembered
        if (state.snapshot->playing && state.snapshot->game_name == name)
            return;
        state.snapshot->playing = true;
        state.snapshot->game_name = std::string(name);
        copy = *state.snapshot;
    }
    push_discord_update(copy);
}

void clear_discord_activity() {
    {
        auto& state = presence_state();
        std::lock_guard lock(state.mutex);
        if (!state.snapshot || (!state.snapshot->playing && state.snapshot->game_name.empty()))
            return;
        state.snapshot->playing = false;
        state.snapshot->game_name.clear();
    }
    // The activity stays on Discord with the idle text.
    if (std::optional<PresenceSnapshot> snapshot = discord_presence_snapshot())
        push_discord_update(*snapshot);
}

std::optional<PresenceSnapshot> discord_presence_snapshot() {
    auto& state = presence_state();
    std::lock_guard lock(state.mutex);
    return state.snapshot;
}

void push_discord_update(const PresenceSnapshot& snapshot) {
    std::optional<PresenceSnapshot> last = discord_last_applied();
    if (last && *last == snapshot)
        return;
    send_discord_command(discord_command::Update{snapshot});
}

void shutdown_discord_presence() {
    std::optional<PresenceSnapshot> old = take_presence_state();
    forget_discord_last_applied();
    refresh_started = false;
    if (!old)
        return;
    send_discord_command(discord_command::Clear{old->application_id});
    // The program ends soon after: without this wait the clear could die with it.
    (void)wait_for_discord_worker(kShutdownClearWait);
}

}  // namespace vtx::launch
