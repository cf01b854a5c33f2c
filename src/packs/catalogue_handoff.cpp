/*
 * Keeps one receiver for the whole process behind a mutex and passes catalogue text to it, either
 * the caller's or that of the cache file. Each hand-over copies the receiver under the lock and
 * calls the copy after releasing it. A receiver may therefore install another one without a
 * deadlock.
 */
#include "packs/catalogue_handoff.hpp"

#include <mutex>
#include <utility>

#include "base/atomic_file.hpp"
#include "packs/catalogue.hpp"
#include "packs/manifest_fetch.hpp"

namespace vtx::packs {
namespace {

struct ReceiverSlot {
    std::mutex mutex;
    CatalogueTextReceiver receiver;
};

ReceiverSlot& receiver_slot() {
    // Never deleted, so the slot stays usable while other statics are destroyed at exit.
    static auto* slot = new ReceiverSlot();
    return *slot;
}

CatalogueTextReceiver installed_receiver() {
    auto& slot = receiver_slot();
    std::lock_guard lock(slot.mutex);
    return slot.receiver;
}

}  // namespace

void set_catalogue_text_receiver(CatalogueTextReceiver receiver) {
    auto& slot = receiver_slot();
    std::lock_guard lock(slot.mutex);
    slot.receiver = std::move(receiver);
}

void hand_over_catalogue_text(std::string_view catalogue_text) {
    if (CatalogueTextReceiver receiver = installed_receiver())
        receiver(catalogue_text);
}

void hand_over_cached_catalogue_text() {
    CatalogueTextReceiver receiver = installed_receiver();
    if (!receiver)
        return;
    // The receiver's view points into `text`, so it holds only during the call.
    if (auto text = atomic_file::read_file(manifest_cache_path(), kMaxManifestBytes))
        receiver(*text);
}

}  // namespace vtx::packs
