// The catalogue's text handed on after each fetch to whoever start-up installs (the Discord
// presence reads its own member of it). Nothing is handed on until a receiver is installed.
#pragma once

#include <functional>
#include <string_view>

namespace vtx::packs {

using CatalogueTextReceiver = std::function<void(std::string_view catalogue_text)>;

// Installs the receiver (an empty one removes it); start-up calls it once.
void set_catalogue_text_receiver(CatalogueTextReceiver receiver);

// Hands the text to the receiver, when one is installed; the receiver must not block.
void hand_over_catalogue_text(std::string_view catalogue_text);

// The same with the text of the cached manifest.json, when it can be read.
void hand_over_cached_catalogue_text();

}  // namespace vtx::packs
